#pragma once
// DjVuLibre's own reading of a document (djvudump's listing), and the facts
// the tests and benchmarks take from it. The tools count pages with their own reader
// (morvex::pageCountFromDump).

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <utility>

// The listing; empty when djvudump fails or cannot read the file.
inline QString djvuDump(const QString &djvu)
{
    QProcess p;
    p.start(QStringLiteral("djvudump"), {djvu});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Pages as single-page forms ("FORM:DJVU").
inline int dumpPageForms(const QString &dump)
{
    return int(dump.count(QStringLiteral("FORM:DJVU ")));
}

// The page images' sizes, in order.
inline QList<QSize> dumpPageSizes(const QString &dump)
{
    static const QRegularExpression info(QStringLiteral("INFO .*DjVu (\\d+)x(\\d+)"));
    QList<QSize> sizes;
    for (auto it = info.globalMatch(dump); it.hasNext();) {
        const auto m = it.next();
        sizes << QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return sizes;
}

// The first page's declared resolution; 0 when there is none.
inline int dumpDpi(const QString &dump)
{
    static const QRegularExpression re(QStringLiteral("v\\d+, (\\d+) dpi"));
    return re.match(dump).captured(1).toInt();
}

// Which of the given chunk ids occur, sorted.
inline QStringList dumpChunkIds(const QString &dump, const QStringList &wanted)
{
    QStringList ids;
    for (const QString &line : dump.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        for (const QString &id : wanted)
            if (t.startsWith(id) && !ids.contains(id))
                ids << id;
    }
    ids.sort();
    return ids;
}

// Each page's bytes and the bytes of its hidden text (TXTz, 0 when it has
// none), in order.
inline QList<std::pair<qint64, qint64>> dumpPageBytes(const QString &dump)
{
    static const QRegularExpression form(QStringLiteral("^\\s*FORM:DJVU \\[(\\d+)\\]")),
        txt(QStringLiteral("^\\s*TXTz \\[(\\d+)\\]"));
    QList<std::pair<qint64, qint64>> pages;
    for (const QString &line : dump.split(QLatin1Char('\n'))) {
        if (const auto m = form.match(line); m.hasMatch())
            pages.append({m.captured(1).toLongLong(), 0});
        else if (const auto t = txt.match(line); t.hasMatch() && !pages.isEmpty())
            pages.last().second = t.captured(1).toLongLong();
    }
    return pages;
}
