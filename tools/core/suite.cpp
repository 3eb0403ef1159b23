/*
 * Shared helpers for the command-line tools: reporting to stdout and stderr, finding and running
 * DjVuLibre programs, reading the worker count from the environment, and writing output through a
 * hidden partial file. findTool caches lookups for all threads, and requireTools and runTool both
 * report a missing tool as a Failure. For output, partialPathFor picks an unused name beside the
 * target, claimPartial creates it exclusively, and commitPartial renames it over the target once
 * written.
 */
#include "suite.h"

#include "run/ToolMarkers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace morvex {

// The marker line carries the name and, when its simplified text is not blank, the detail; a
// second line carries the parameter marker and the parameter. Both are flushed at once.
void printFailure(const Failure &f)
{
    QByteArray text = QByteArray(ToolMarker::Error) + ": " + f.name.toUtf8();
    if (const QString why = f.detail.simplified(); !why.isEmpty())
        text += ": " + why.toUtf8();
    text += QByteArray("\n") + ToolMarker::Parameter + ' ' + f.parameter.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void printLine(const QString &line)
{
    // Each line is flushed as soon as it is written, so it reaches stdout without waiting even
    // when stdout is a pipe.
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QString findTool(const QString &name)
{
    // Lookups are cached for the life of the process, empty results included, so a tool found
    // missing once is never searched for again.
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
    // Stops at the first missing tool; the Failure names that tool as its parameter.
    for (const QString &name : names)
        if (findTool(name).isEmpty())
            return Failure::error(QStringLiteral("DjVuLibre tool not found"), name);
    return std::nullopt;
}

QStringList encoderTools(bool textLayer)
{
    QStringList tools{QStringLiteral("cjb2"), QStringLiteral("c44"), QStringLiteral("djvm")};
    if (textLayer)
        tools << QStringLiteral("djvused");
    return tools;
}

QStringList decoderTools(bool postScript)
{
    QStringList tools{QStringLiteral("djvudump")};
    if (postScript)
        tools << QStringLiteral("djvups");
    return tools;
}

int workersFromEnvironment()
{
    bool ok = false;
    // An unset, non-numeric, zero or negative MORVEX_WORKERS gives 0.
    const int workers = qEnvironmentVariableIntValue("MORVEX_WORKERS", &ok);
    return ok && workers > 0 ? workers : 0;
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
    // The tool gets no input, and its output is dropped unless the caller asked for it.
    p.setStandardInputFile(QProcess::nullDevice());
    if (!out)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(-1))
        return Failure::error(QStringLiteral("DjVuLibre tool could not be started"),
                              parameter, tool + ": " + p.errorString());
    // There is no timeout; this waits however long the tool runs.
    p.waitForFinished(-1);
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // stderr is read only after a failure, then trimmed and cut to 300 characters; if the tool
        // printed nothing, the exit code is reported instead.
        QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        if (said.isEmpty())
            said = QStringLiteral("exit code %1").arg(p.exitCode());
        return Failure::error(QStringLiteral("DjVuLibre tool rejected the page"),
                              parameter, tool + ": " + said.left(300));
    }
    return std::nullopt;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> makeFolder(const QString &path)
{
    std::error_code error;
    // Missing parent folders are created too, and an existing folder is not an error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return std::nullopt;
}

QString absoluteOperand(const QString &operand)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(operand));
}

QString partialPathFor(const QString &target)
{
    const QFileInfo info(target);
    // A name the file system takes must not fail for its longer partial name.
    constexpr qsizetype nameMax = 255;
    // The fixed part adds 15 characters (two dots, 8 hex digits and ".part"); a target name too
    // long for that falls back to "morvex".
    const QString stem = QFile::encodeName(info.fileName()).size() + 15 <= nameMax
                             ? info.fileName() : QStringLiteral("morvex");
    for (;;) {
        // For the target "book.djvu" this gives a name such as ".book.djvu.0a1b2c3d.part" in the
        // same directory.
        const QString name = QLatin1Char('.') + stem
                             + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                               QLatin1Char('0'));
        const QString path = info.dir().filePath(name);
        // A new random suffix is tried while the name exists. This test does not reserve the name;
        // claimPartial does that.
        if (!QFileInfo::exists(path))
            return path;
    }
}

std::optional<QString> claimPartial(const QString &partial)
{
    // O_EXCL makes creation fail if the file already exists, so two writers cannot claim one name.
    // The umask reduces the 0666 mode.
    const int fd = ::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemReason(errno);
    ::close(fd);
    return std::nullopt;
}

bool commitPartial(const QString &partial, const QString &target)
{
    // The partial lies in the target's own directory, so the rename stays within one file system
    // and replaces any existing target in one step.
    return std::rename(QFile::encodeName(partial).constData(),
                       QFile::encodeName(target).constData()) == 0;
}

} // namespace morvex
