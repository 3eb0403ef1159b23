#include "suite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cstdio>

namespace morvex {

void printFailure(const Failure &f)
{
    QByteArray text = "** Message name:  Error: " + f.name.toUtf8() + '\n'
                      + "Parameter: " + f.parameter.toUtf8() + '\n';
    if (!f.detail.isEmpty())
        text += "Detail: " + f.detail.simplified().toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void printLine(const QString &line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QString findTool(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QString> found;
    QMutexLocker lock(&mutex);
    auto it = found.constFind(name);
    if (it != found.constEnd())
        return *it;
    const QString path = QStandardPaths::findExecutable(name);
    found.insert(name, path);
    return path;
}

std::optional<Failure> requireTools(const QStringList &names)
{
    for (const QString &name : names)
        if (findTool(name).isEmpty())
            return Failure::error(QStringLiteral("DjVuLibre tool not found"), name);
    return std::nullopt;
}

std::optional<Failure> runTool(const QString &tool, const QStringList &args,
                               const QString &parameter, QByteArray *out)
{
    const QString program = findTool(tool);
    if (program.isEmpty())
        return Failure::error(QStringLiteral("DjVuLibre tool not found"), tool);
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!out)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(-1))
        return Failure::error(QStringLiteral("DjVuLibre tool could not be started"),
                              parameter, tool + ": " + p.errorString());
    p.waitForFinished(-1);
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        if (said.isEmpty())
            said = QStringLiteral("exit code %1").arg(p.exitCode());
        return Failure::error(QStringLiteral("DjVuLibre tool rejected the page"),
                              parameter, tool + ": " + said.left(300));
    }
    return std::nullopt;
}

QString absoluteOperand(const QString &operand)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(operand));
}

QString partialPathFor(const QString &target)
{
    const QFileInfo info(target);
    for (;;) {
        const QString name = QLatin1Char('.') + info.fileName()
                             + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                               QLatin1Char('0'));
        const QString path = info.dir().filePath(name);
        if (!QFileInfo::exists(path))
            return path;
    }
}

bool commitPartial(const QString &partial, const QString &target)
{
    return std::rename(QFile::encodeName(partial).constData(),
                       QFile::encodeName(target).constData()) == 0;
}

} // namespace morvex
