#pragma once
// Running the built tools as the front-end does: an argv list, a working folder,
// stdout and stderr captured apart.

#include "decoder.h"
#include "plane.h"
#include "run/ToolMarkers.h"
#include "support/DjvuDump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <functional>

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline QString toolPath(const QString &name)
{
    const QByteArray build = qgetenv("DIZEVU_BUILD_DIR");
    const QString dir = build.isEmpty() ? QStringLiteral(MORVEX_TOOLS_DIR) : QString::fromLocal8Bit(build) + "/bin";
    return QDir(dir).filePath(name);
}

// `inChild` runs in the tool's process before it starts: limits it is to run under.
inline ToolRun runTool(const QString &name, const QStringList &args, const QString &workDir,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                       const std::function<void()> &inChild = {})
{
    QProcess p;
    p.setProgram(toolPath(name));
    p.setArguments(args);
    p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.start();
    ToolRun r;
    if (!p.waitForStarted(-1) || !p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The two lines the front-end copies into its log.
inline bool hasFailureLines(const ToolRun &r, const QString &name, const QString &parameter)
{
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    bool nameLine = false, parameterLine = false;
    for (const QString &l : lines) {
        if (l.startsWith(QLatin1String(ToolMarker::Error)) && l.contains(name, Qt::CaseInsensitive))
            nameLine = true;
        if (l == QLatin1String(ToolMarker::Parameter) + ' ' + parameter)
            parameterLine = true;
    }
    return nameLine && parameterLine && !r.err.contains(QLatin1String("Contact LizardTech"));
}

inline QString dump(const QString &djvu) { return djvuDump(djvu); }
inline int pageCount(const QString &djvu) { return morvex::pageCountFromDump(djvuDump(djvu)); }

// Page `page` rendered at the document's resolution.
inline QImage render(const QString &djvu, int page = 1)
{
    const QString out = djvu + QStringLiteral(".render.pnm");
    QProcess p;
    p.start(QStringLiteral("ddjvu"), {QStringLiteral("-format=pnm"), QStringLiteral("-page=%1").arg(page), djvu, out});
    p.waitForFinished(-1);
    QImage img(out);
    QFile::remove(out);
    return img;
}

// Everything in a folder except what the test put there itself.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Pixels that differ between two planes of one size; -1 when the sizes differ.
inline int differing(const morvex::Plane &a, const morvex::Plane &b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        n += a.px[i] != b.px[i];
    return n;
}

// `lines` set in black on white at 300 dpi, DejaVu Serif without antialiasing: the
// letters as printed. The first baseline at `first`, the next ones `step` below.
inline QImage printedLines(QSize size, int pixelSize, QPoint first, int step, const QStringList &lines)
{
    QImage img(size, QImage::Format_Grayscale8);
    img.fill(255);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < lines.size(); ++line)
        p.drawText(first.x(), first.y() + line * step, lines[line]);
    p.end();
    return img;
}
