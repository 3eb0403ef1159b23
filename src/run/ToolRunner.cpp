#include "run/ToolRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

enum Pipe { Output, Error };

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The tool's argv, with the storage it points into.
struct Argv
{
    Argv(const QString &program, const QStringList &arguments)
    {
        store.push_back(QFile::encodeName(program).toStdString());
        for (const QString &a : arguments)
            store.push_back(a.toLocal8Bit().toStdString());
        for (std::string &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> store;
    std::vector<char *> argv;
};

// Starts the tool on the two pipes' write ends, in a process group of its
// own; 0 or the error. posix_spawn reports a failed exec or chdir itself.
int spawn(pid_t &pid, const QString &program, const QStringList &arguments, const QString &folder, int out,
          int err)
{
    Argv a(program, arguments);
    const QByteArray dir = QFile::encodeName(folder);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&fa, dir.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    // A tool writing to a pipe we have closed should end as it would anywhere.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&pid, a.argv.front(), &fa, &attr, a.argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

} // namespace

struct ToolRunner::Run
{
    explicit Run(const Handlers &h)
        : handlers(h)
        , output(h.outputKeyRuns ? h.outputKeys : QList<QByteArray>{})
        , dropOutput(!h.outputRead && !h.outputKeyRuns)
    {
        error.setFilter(h.errorKeys);
    }
    const Handlers &handlers;
    LineAssembler output, error;
    const bool dropOutput;
    pid_t pid = 0;
    bool reaped = false;
    int status = 0;
    int fd[2] = {-1, -1}; // the read ends
    int exitFd = -1;      // readable once the tool has ended
    std::unique_ptr<QSocketNotifier> readable[2];
    std::unique_ptr<QSocketNotifier> exited;
    QTimer slices, draining;
    bool outputCame = false; // bytes on standard output since the last hand-over
    int slice = 0;
    bool ended = false;
    bool stopped = false;
    std::exception_ptr failure;
};

ToolRunner::ToolRunner() = default;

ToolRunner::~ToolRunner()
{
    if (m_run) {
        m_run->stopped = m_run->ended = true;
        killAndReap();
    }
}

qint64 ToolRunner::processId() const
{
    return m_run && !m_run->reaped ? m_run->pid : 0;
}

RunOutcome ToolRunner::run(const QString &program, const QStringList &arguments,
                           const QString &workingFolder, const Handlers &handlers)
{
    if (m_run)
        throw std::logic_error("ToolRunner::run: a run is already going");
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(ReadBytes);

    Run r(handlers);
    m_run = &r;
    // Whatever ends this call, no child is left running or unreaped, and no
    // descriptor open.
    const auto release = qScopeGuard([&] {
        r.slices.stop();
        r.draining.stop();
        r.readable[Output].reset();
        r.readable[Error].reset();
        r.exited.reset();
        killAndReap();
        closeFd(r.fd[Output]);
        closeFd(r.fd[Error]);
        closeFd(r.exitFd);
        m_run = nullptr;
    });

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int &fd : out)
            closeFd(fd);
        return {RunOutcome::FailedToStart, 0};
    }
    r.fd[Output] = out[0];
    r.fd[Error] = err[0];
    // The tool's ends block as usual; O_NONBLOCK is per open file, so clear it.
    ::fcntl(out[1], F_SETFL, 0);
    ::fcntl(err[1], F_SETFL, 0);
    // Room for a burst of a chatty tool's output: it writes on instead of
    // waiting for us.
    ::fcntl(out[1], F_SETPIPE_SZ, PipeBytes);
    ::fcntl(err[1], F_SETPIPE_SZ, PipeBytes);
    const int rc = spawn(r.pid, program, arguments, workingFolder, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        r.pid = 0;
        return {RunOutcome::FailedToStart, 0};
    }

    // While the tool is quiet, the pipes wake us when bytes come. While it
    // writes, they are emptied on a short timer instead: a chatty tool then
    // fills the pipe in big pieces, and the run costs a wake-up and a few
    // reads every 2 ms rather than all of that for every few kilobytes the
    // tool writes. The timer gives way to the pipes again once both are empty.
    r.draining.setTimerType(Qt::PreciseTimer);
    r.draining.setInterval(DrainMs);
    QObject::connect(&r.draining, &QTimer::timeout, [this, &r] {
        const bool more = readPipe(Output, false) | readPipe(Error, false); // both, always
        if (more)
            return;
        r.draining.stop();
        for (int which : {Output, Error})
            if (r.fd[which] >= 0)
                r.readable[which]->setEnabled(true);
    });
    for (int which : {Output, Error}) {
        r.readable[which] = std::make_unique<QSocketNotifier>(r.fd[which], QSocketNotifier::Read);
        QObject::connect(r.readable[which].get(), &QSocketNotifier::activated, [this, &r] {
            readPipe(Output, false);
            readPipe(Error, false);
            for (auto &n : r.readable)
                n->setEnabled(false);
            r.draining.start();
        });
    }
    r.exitFd = int(::syscall(SYS_pidfd_open, r.pid, 0));
    if (r.exitFd >= 0) {
        r.exited = std::make_unique<QSocketNotifier>(r.exitFd, QSocketNotifier::Read);
        QObject::connect(r.exited.get(), &QSocketNotifier::activated, [this] { onExit(); });
    }
    r.slices.setTimerType(Qt::PreciseTimer);
    r.slices.setInterval(10);
    QObject::connect(&r.slices, &QTimer::timeout, [this] { guarded([this] { onSlice(); }); });
    r.slices.start();
    if (handlers.started)
        guarded(handlers.started);

    // Not QEventLoop::exec(): once the application is asked to quit (the
    // window closed during a run), every exec() returns at once, and the run
    // must still go on to its end.
    while (!r.ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    r.slices.stop();
    r.draining.stop();

    if (r.failure)
        std::rethrow_exception(r.failure);
    if (r.stopped)
        return {RunOutcome::Stopped, 0};

    // What came since the last slice, with a last line that had no break.
    r.output.finish();
    r.error.finish();
    if (handlers.outputKeyRuns) {
        const KeyRuns runs = r.output.takeKeyRuns();
        if (r.outputCame || !runs.isEmpty())
            handlers.outputKeyRuns(runs);
    } else if (handlers.outputRead) {
        const QStringList lines = r.output.takeLines();
        if (r.outputCame || !lines.isEmpty())
            handlers.outputRead(lines);
    }
    if (handlers.errorLines) {
        const QStringList lines = r.error.takeLines();
        if (!lines.isEmpty())
            handlers.errorLines(lines);
    }

    if (WIFSIGNALED(r.status))
        return {RunOutcome::Crashed, 0};
    return {RunOutcome::Finished, WEXITSTATUS(r.status)};
}

void ToolRunner::stop()
{
    if (!m_run || m_run->ended)
        return;
    m_run->stopped = true;
    m_run->ended = true;
    killAndReap();
}

// Takes what is waiting in one pipe and never waits for more; while the
// tool runs, at most what the pipe holds. False when nothing was waiting.
bool ToolRunner::readPipe(int which, bool toEnd)
{
    Run &r = *m_run;
    int &fd = r.fd[which];
    qint64 left = toEnd ? qint64(PipeBytes) + ReadBytes : PipeBytes;
    bool got = false;
    while (fd >= 0 && left > 0) {
        const ssize_t n = ::read(fd, m_buffer.get(), ReadBytes);
        if (n > 0) {
            got = true;
            left -= n;
            if (which == Error) {
                r.error.feed(m_buffer.get(), n);
            } else {
                r.outputCame = true;
                if (!r.dropOutput)
                    r.output.feed(m_buffer.get(), n);
            }
            if (n < ReadBytes)
                break; // the pipe is empty now
        } else if (n == 0) {
            // The tool closed it (it may run on): nothing more can come.
            // The notifier may be the one calling: it goes with the run.
            r.readable[which]->setEnabled(false);
            closeFd(fd);
        } else if (errno != EINTR) {
            break; // EAGAIN: nothing waiting
        }
    }
    return got;
}

// The tick first: the page progress that a hand-over may run then sets the
// gauge back to exactly the pages done.
void ToolRunner::onSlice()
{
    Run &r = *m_run;
    ++r.slice;
    if (r.slice % 8 == 2 && r.handlers.tick)
        r.handlers.tick();
    if (r.ended)
        return;
    if (r.exitFd < 0) {
        // No process descriptor on this system: look for the end each slice.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(r.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == r.pid) {
            onExit();
            return; // run() hands over the rest
        }
    }
    deliver();
}

void ToolRunner::deliver()
{
    Run &r = *m_run;
    if (r.outputCame) {
        r.outputCame = false;
        if (r.handlers.outputKeyRuns)
            r.handlers.outputKeyRuns(r.output.takeKeyRuns());
        else if (r.handlers.outputRead)
            r.handlers.outputRead(r.output.takeLines());
    }
    if (r.ended) // a handler stopped the run
        return;
    if (r.handlers.errorLines) {
        const QStringList lines = r.error.takeLines();
        if (!lines.isEmpty())
            r.handlers.errorLines(lines);
    }
}

// The tool has ended: what it wrote before is all in the pipes now.
void ToolRunner::onExit()
{
    Run &r = *m_run;
    if (r.ended)
        return;
    readPipe(Output, true);
    readPipe(Error, true);
    if (r.exited)
        r.exited->setEnabled(false);
    killAndReap();
    r.ended = true;
}

// Runs one step of the run from inside an event. An exception must not cross
// Qt's event dispatch: it stops the tool here and is rethrown by run().
void ToolRunner::guarded(const std::function<void()> &step)
{
    if (m_run->ended)
        return;
    try {
        step();
    } catch (...) {
        m_run->failure = std::current_exception();
        m_run->stopped = true;
        m_run->ended = true;
        killAndReap();
    }
}

// A tool that has ended by itself is only reaped; one that is stopped, or
// still running when the run is left, loses its whole group first.
void ToolRunner::killAndReap()
{
    Run *r = m_run;
    if (!r || r->pid <= 0 || r->reaped)
        return;
    if (r->stopped || ::waitpid(r->pid, &r->status, WNOHANG) != r->pid) {
        ::kill(-r->pid, SIGKILL);
        ::kill(r->pid, SIGKILL);
        while (::waitpid(r->pid, &r->status, 0) < 0 && errno == EINTR) {
        }
    }
    r->reaped = true;
}
