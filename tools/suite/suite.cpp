/*
 * Provides the suite's shared plumbing: failure and progress lines go to stderr and stdout and
 * fall silent once a stop is requested, command-line words are classified, and DjVuLibre helpers
 * are looked up and run. runTool and runToolInto both go through runHelper, which streams the
 * helper's output into a callback, kills the helper when the callback refuses a chunk, and turns
 * crashes, nonzero exits and stops into a Failure. FileOut writes with raw descriptors and keeps
 * the reason of its first failure, which later writes and close() then report.
 */
#include "suite.h"
#include "stop.h"

#include "run/ToolMarkers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace morvex {

void printFailure(const Failure &f)
{
    if (stopRequested())
        return;
    // The detail is simplified first, so a helper's message "bad\n  file" becomes "bad file" and
    // stays on the line carrying the error marker; an empty detail drops the ": " part altogether.
    QByteArray text = QByteArray(ToolMarker::Error) + ": " + f.name.toUtf8();
    if (const QString why = f.detail.simplified(); !why.isEmpty())
        text += ": " + why.toUtf8();
    text += QByteArray("\n") + ToolMarker::Parameter + ' ' + f.parameter.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

int endRun(const Failure &f)
{
    printFailure(f);
    return f.exitCode;
}

void printLine(const QString &line)
{
    if (stopRequested())
        return;
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

bool asksForVersion(const QStringList &args)
{
    // The scan ends at the first word not starting with "--", so {"--quiet", "--version"} gives
    // true while {"page.pdf", "--version"} and {"-v", "--version"} give false.
    for (const QString &arg : args) {
        // After "--" every argument is a name, as it is after the first operand.
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("--version"))
            return true;
    }
    return false;
}

Word wordOf(const QString &arg, bool &optionsEnded, bool operandsSeen)
{
    if (!optionsEnded && arg == QLatin1String("--")) {
        optionsEnded = true;
        return Word::EndOfOptions;
    }
    // Only a first "--" ends the options, even after operands; a later "--", and "--help" after an
    // operand, are operands.
    if (optionsEnded || operandsSeen || !arg.startsWith(QLatin1String("--")))
        return Word::Operand;
    if (arg == QLatin1String("--help"))
        return Word::Help;
    return arg == QLatin1String("--version") ? Word::Version : Word::Option;
}

QString versionLine(const QString &tool)
{
    return QStringLiteral("%1 (%2) %3").arg(tool, QLatin1String(kSuiteName), QLatin1String(kSuiteVersion));
}

QString findTool(const QString &name)
{
    // The mutex lets worker threads share the cache; a failed lookup is cached as an empty path
    // too, so a tool installed during the run stays not found.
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
    const int workers = qEnvironmentVariableIntValue("MORVEX_WORKERS", &ok);
    // "4" gives 4; "0", "-2", "abc" or an unset variable give 0.
    return ok && workers > 0 ? workers : 0;
}

namespace {

// "SIGSEGV (Segmentation fault)"
QString signalName(int signo)
{
    const char *abbreviation = sigabbrev_np(signo);
    // An unknown number, say 99, comes out as "signal 99".
    if (!abbreviation)
        return QStringLiteral("signal %1").arg(signo);
    return QStringLiteral("SIG%1 (%2)").arg(QLatin1String(abbreviation), QString::fromLocal8Bit(sigdescr_np(signo)));
}

// Runs `tool`, handing its standard output to `take` as it comes; a `take` that
// returns false ends the tool, and `refused` is the failure then.
std::optional<Failure> runHelper(const QString &tool, const QStringList &args, const QString &parameter,
                                 const std::function<bool(const QByteArray &)> &take,
                                 const std::function<Failure()> &refused)
{
    const QString program = findTool(tool);
    if (program.isEmpty())
        return Failure::error(QStringLiteral("DjVuLibre tool not found"), tool);
    // Built before the check so that every return after a stop carries the same failure, which
    // printFailure then keeps quiet.
    const Failure stopped = Failure::error(QStringLiteral("Stopped"), parameter);
    if (stopRequested())
        return stopped;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    // Without a taker the output goes to the null device instead of piling up in QProcess's
    // buffer.
    p.setStandardInputFile(QProcess::nullDevice());
    if (!take)
        p.setStandardOutputFile(QProcess::nullDevice());
    // No helper outlives its tool, however the tool ends, SIGKILL included: the
    // kernel kills it with the thread that started it and waits for it.
    const pid_t parent = ::getpid();
    // The getppid check catches a tool that died between fork and prctl, when no death signal
    // could come any more; the helper then exits with 127 before running.
    p.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    p.start();
    if (!p.waitForStarted(-1))
        return Failure::error(QStringLiteral("DjVuLibre tool could not be started"),
                              parameter, tool + ": " + p.errorString());
    if (take) {
        for (bool running = true; running;) {
            // Whether the helper still runs is taken before the read, so output that arrives as it
            // exits is still handed to take on one last pass.
            running = p.waitForReadyRead(-1) || p.state() != QProcess::NotRunning;
            if (!take(p.readAllStandardOutput())) {
                p.kill();
                p.waitForFinished(-1);
                // A stop outranks the refusal: a write that failed because the stop removed the
                // file is not reported.
                return stopRequested() ? stopped : refused();
            }
        }
    }
    p.waitForFinished(-1);
    if (stopRequested())
        return stopped;
    // Stderr is trimmed and cut to 300 characters, keeping the failure line short.
    const QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed().left(300);
    if (p.exitStatus() != QProcess::NormalExit) {
        const QString death = QStringLiteral("killed by signal ") + signalName(p.exitCode());
        return Failure::error(QStringLiteral("DjVuLibre tool failed"), parameter,
                              tool + ": " + (said.isEmpty() ? death : death + ": " + said));
    }
    if (p.exitCode() != 0)
        return Failure::error(QStringLiteral("DjVuLibre tool rejected the page"), parameter,
                              tool + ": " + (said.isEmpty() ? QStringLiteral("exit code %1").arg(p.exitCode()) : said));
    return std::nullopt;
}

} // namespace

std::optional<Failure> runTool(const QString &tool, const QStringList &args,
                               const QString &parameter, QByteArray *out)
{
    // Cleared so that a failed run never leaves an earlier call's bytes behind; the taker only
    // appends.
    if (out)
        out->clear();
    std::function<bool(const QByteArray &)> take;
    if (out)
        take = [out](const QByteArray &chunk) {
            out->append(chunk);
            return true;
        };
    // This taker always returns true, so runHelper never calls the empty refused.
    return runHelper(tool, args, parameter, take, {});
}

std::optional<Failure> runToolInto(const QString &tool, const QStringList &args, const QString &parameter,
                                   FileOut &out, const QString &outName)
{
    // Once FileOut has failed every write returns false, so the helper is killed and the failure
    // names outName with FileOut's first reason.
    return runHelper(
        tool, args, parameter, [&](const QByteArray &chunk) { return out.write(chunk); },
        [&] { return Failure::error(QStringLiteral("Cannot write output file"), outName, out.reason()); });
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> makeFolder(const QString &path)
{
    std::error_code error;
    // A folder that already exists is success here.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return std::nullopt;
}

QString absoluteOperand(const QString &operand)
{
    // "a/../b.djvu" becomes "<current folder>/b.djvu".
    return QDir::cleanPath(QDir::current().absoluteFilePath(operand));
}

FileOut::FileOut(const QString &path)
{
    // O_TRUNC empties an existing file; the mode 0666 is narrowed by the umask.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        fail();
}

FileOut::~FileOut()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileOut::fail()
{
    // Only the first reason is kept, so this must follow the failing call while errno still holds
    // its error.
    if (m_reason.isEmpty())
        m_reason = systemReason(errno);
    return false;
}

bool FileOut::write(const char *data, qint64 size)
{
    // After any failure writes are refused, so the file never goes on past a missing piece.
    if (m_fd < 0 || !m_reason.isEmpty())
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        // A write cut short by a signal is tried again, and a short write loops on with the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail();
        if (n == 0) {
            errno = ENOSPC;
            return fail();
        }
        data += n;
        size -= n;
    }
    return true;
}

bool FileOut::close()
{
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    // Cleared before closing, so the destructor never closes the descriptor a second time, even
    // when close fails; a second close() returns false.
    m_fd = -1;
    if (::close(fd) != 0)
        fail();
    return m_reason.isEmpty();
}

} // namespace morvex
