#include "run/ToolRunner.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

constexpr qint64 SliceNs = 10'000'000;
constexpr qint64 DrainNs = qint64(ToolRunner::DrainMs) * 1'000'000;

qint64 nowNs()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A descriptor the tool gets as 0, 1 or 2 must not be one of those itself,
// or putting one in place would close another.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// What the tool's process does between vfork and exec, all made ready
// beforehand: it shares our memory and thread, so it may only make
// async-signal-safe calls and write the error it failed with.
struct ChildPlan
{
    const char *path;
    char *const *argv;
    const char *folder;
    int in, out, err;
    pid_t parent;
    volatile int error = 0;
};

[[noreturn]] void failed(ChildPlan *p)
{
    p->error = errno ? errno : ECHILD;
    ::_exit(127);
}

[[noreturn]] void becomeTool(ChildPlan *p)
{
    // SIGTERM once the thread that started the tool is gone, killed or not.
    // A window that died before this took hold left us to init: no tool then.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        failed(p);
    if (::getppid() != p->parent) {
        errno = ESRCH;
        failed(p);
    }
    if (::setpgid(0, 0) != 0)
        failed(p);
    // Our handlers would run here, in our memory, and the tool must find
    // SIGPIPE as any program does; ignored signals stay ignored, as a shell
    // leaves them.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now;
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_DFL
            && (now.sa_handler != SIG_IGN || s == SIGPIPE))
            ::sigaction(s, &standard, nullptr);
    }
    if (::chdir(p->folder) != 0)
        failed(p);
    if (::dup2(p->in, STDIN_FILENO) < 0 || ::dup2(p->out, STDOUT_FILENO) < 0
        || ::dup2(p->err, STDERR_FILENO) < 0)
        failed(p);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p->path, p->argv, environ);
    failed(p);
}

// Alone in its frame: the child runs on our stack until it execs.
pid_t startChild(ChildPlan *plan)
{
    const pid_t pid = ::vfork();
    if (pid == 0)
        becomeTool(plan);
    return pid;
}

class Launcher
{
public:
    Launcher()
        : m_null(aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC)))
        , m_nullError(m_null < 0 ? errno : 0)
    {
    }
    ~Launcher()
    {
        if (m_null >= 0)
            ::close(m_null);
    }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts the tool on the two pipes' write ends, in `folder`, in a process
    // group of its own; 0 or the error number of the step that failed.
    // vfork, not fork: copying a window's memory map costs more than a short
    // tool's whole run.
    int spawn(pid_t &pid, const QString &program, const QStringList &arguments, const QString &folder, int out,
              int err)
    {
        if (m_null < 0)
            return m_nullError;
        Argv a(program, arguments);
        const QByteArray dir = QFile::encodeName(folder);
        ChildPlan plan{a.argv.front(), a.argv.data(), dir.constData(), m_null, out, err, ::getpid()};
        // No handler of ours may run in the child before it has put them away.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        pid = startChild(&plan);
        const int forkError = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0)
            return forkError;
        if (const int failed = plan.error) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid = 0;
            return failed;
        }
        return 0;
    }

private:
    int m_null;
    int m_nullError; // why there is no m_null
};

// One a thread, whatever runner starts the tool: the window makes a runner
// for every run.
Launcher &launcher()
{
    thread_local Launcher l;
    return l;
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
    int fd[2] = {-1, -1};           // the read ends
    bool grown[2] = {false, false}; // the pipe has its full size
    int exitFd = -1;                // readable once the tool has ended
    // While the tool is quiet, the pipes wake us when bytes come. While it
    // writes, they are emptied every DrainMs instead: a chatty tool then
    // fills the pipe in big pieces, and the run costs a wake-up and a few
    // reads every 2 ms rather than all of that for every few kilobytes the
    // tool writes. The pipes are watched again once both are empty.
    bool draining = false;
    qint64 nextDrain = 0, nextSlice = 0;
    std::unique_ptr<LoopHook> loopHook;
    std::unique_ptr<NotifierHook> notifierHook;
    bool outputCame = false; // bytes on standard output since the last hand-over
    int slice = 0;
    bool ended = false;   // the tool is reaped: the run's loop is left
    bool stopped = false; // asked to end: no handler runs any more
    qint64 killAt = 0;    // once stopped, when what is left of the group is killed
    std::exception_ptr failure;
};

// The run's waits joined to the poll of the caller's GLib loop, the one Qt
// turns on Linux: the pipes and the tool's end go into the poll GLib makes
// anyway, and a source of ours takes them and the run's times. Nothing is
// registered with the loop per descriptor: GLib wakes its own poll for every
// descriptor added or removed, a run of a short tool did that six times.
struct ToolRunner::LoopHook
{
    struct Source
    {
        GSource base;
        LoopHook *hook;
    };

    static bool available()
    {
        const QAbstractEventDispatcher *d = QThread::currentThread()->eventDispatcher();
        return d && d->inherits("QEventDispatcherGlib");
    }

    explicit LoopHook(ToolRunner *r)
        : runner(r)
        , context(g_main_context_ref_thread_default())
        , outer(innermost)
        , under(g_main_context_get_poll_func(context))
    {
        static GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};
        source = reinterpret_cast<Source *>(g_source_new(&funcs, sizeof(Source)));
        source->hook = this;
        // A handler may turn the loop itself; the run goes on in there too.
        g_source_set_can_recurse(&source->base, TRUE);
        g_source_attach(&source->base, context);
        innermost = this;
        g_main_context_set_poll_func(context, poll);
    }
    ~LoopHook()
    {
        g_main_context_set_poll_func(context, under);
        innermost = outer;
        g_source_destroy(&source->base);
        g_source_unref(&source->base);
        g_main_context_unref(context);
    }
    LoopHook(const LoopHook &) = delete;
    LoopHook &operator=(const LoopHook &) = delete;

    bool live() const { return runner->m_run && !runner->m_run->ended; }

    static gboolean prepare(GSource *s, gint *timeout)
    {
        const LoopHook &h = *reinterpret_cast<Source *>(s)->hook;
        *timeout = -1;
        if (!h.live())
            return FALSE;
        const qint64 left = h.runner->waits().dueNs - nowNs();
        if (left <= 0) {
            *timeout = 0;
            return TRUE;
        }
        *timeout = int(std::min<qint64>((left + 999'999) / 1'000'000, SliceNs / 1'000'000));
        return FALSE;
    }

    static gboolean check(GSource *s)
    {
        const LoopHook &h = *reinterpret_cast<Source *>(s)->hook;
        if (!h.live())
            return FALSE;
        return h.revents[0] || h.revents[1] || h.revents[2] || nowNs() >= h.runner->waits().dueNs;
    }

    static gboolean dispatch(GSource *s, GSourceFunc, gpointer)
    {
        LoopHook &h = *reinterpret_cast<Source *>(s)->hook;
        gushort got[3];
        std::copy(h.revents, h.revents + 3, got);
        std::fill(h.revents, h.revents + 3, 0);
        if (!h.live())
            return G_SOURCE_CONTINUE;
        // A pipe closed and empty needs no read to learn it, nor any
        // draining: a tool that ends closes its pipes one by one, and the
        // first may wake us before the end itself does.
        const bool closed[2] = {(got[0] & G_IO_HUP) && !(got[0] & G_IO_IN),
                                (got[1] & G_IO_HUP) && !(got[1] & G_IO_IN)};
        const bool readable = (got[0] | got[1]) & (G_IO_IN | G_IO_ERR);
        h.runner->step(readable, closed, got[2] & (G_IO_IN | G_IO_HUP | G_IO_ERR));
        return G_SOURCE_CONTINUE;
    }

    // GLib's poll with the descriptors of every run going on in this thread.
    static gint poll(GPollFD *fds, guint count, gint timeout)
    {
        thread_local std::vector<GPollFD> all;
        all.assign(fds, fds + count);
        LoopHook *bottom = innermost;
        for (LoopHook *h = innermost; h; h = h->outer) {
            bottom = h;
            const Waits w = h->live() ? h->runner->waits() : Waits{};
            const int watched[3] = {w.pipes[0], w.pipes[1], w.exit};
            std::copy(watched, watched + 3, h->polled);
            for (int fd : watched)
                if (fd >= 0)
                    all.push_back({fd, gushort(G_IO_IN | G_IO_HUP | G_IO_ERR), 0});
        }
        const gint ready = bottom->under(all.data(), guint(all.size()), timeout);
        for (guint i = 0; i < count; ++i)
            fds[i].revents = all[i].revents;
        size_t k = count;
        for (LoopHook *h = innermost; h; h = h->outer)
            for (int i = 0; i < 3; ++i)
                if (h->polled[i] >= 0)
                    h->revents[i] |= all[k++].revents;
        return ready;
    }

    ToolRunner *runner;
    GMainContext *context;
    Source *source = nullptr;
    LoopHook *outer;  // the hook of a run this one started inside of
    GPollFunc under;  // the poll function found in place
    int polled[3] = {-1, -1, -1};
    gushort revents[3] = {0, 0, 0}; // output, error, the tool's end
    static thread_local LoopHook *innermost;
};

thread_local ToolRunner::LoopHook *ToolRunner::LoopHook::innermost = nullptr;

// Under any other event loop: a notifier per descriptor and one timer.
struct ToolRunner::NotifierHook
{
    explicit NotifierHook(ToolRunner *r)
        : runner(r)
    {
        const Run &run = *r->m_run;
        for (int which : {Output, Error}) {
            pipes[which] = std::make_unique<QSocketNotifier>(run.fd[which], QSocketNotifier::Read);
            QObject::connect(pipes[which].get(), &QSocketNotifier::activated, [this] {
                const bool closed[2] = {false, false};
                advance(true, closed, false);
            });
        }
        if (run.exitFd >= 0) {
            exit = std::make_unique<QSocketNotifier>(run.exitFd, QSocketNotifier::Read);
            QObject::connect(exit.get(), &QSocketNotifier::activated, [this] {
                const bool closed[2] = {false, false};
                advance(false, closed, true);
            });
        }
        due.setSingleShot(true);
        due.setTimerType(Qt::PreciseTimer);
        QObject::connect(&due, &QTimer::timeout, [this] {
            const bool closed[2] = {false, false};
            advance(false, closed, false);
        });
        rearm();
    }

    void advance(bool pipesReadable, const bool closed[2], bool exited)
    {
        if (!runner->m_run || runner->m_run->ended)
            return;
        runner->step(pipesReadable, closed, exited);
        rearm();
    }

    void rearm()
    {
        const bool live = runner->m_run && !runner->m_run->ended;
        const Waits w = live ? runner->waits() : Waits{};
        for (int which : {Output, Error})
            pipes[which]->setEnabled(w.pipes[which] >= 0);
        if (exit)
            exit->setEnabled(w.exit >= 0);
        if (!live) {
            due.stop();
            return;
        }
        due.start(int(std::clamp<qint64>((w.dueNs - nowNs() + 999'999) / 1'000'000, 0, SliceNs / 1'000'000)));
    }

    ToolRunner *runner;
    std::unique_ptr<QSocketNotifier> pipes[2];
    std::unique_ptr<QSocketNotifier> exit;
    QTimer due;
};

ToolRunner::ToolRunner() = default;

ToolRunner::~ToolRunner()
{
    finishNow();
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
        r.loopHook.reset();
        r.notifierHook.reset();
        finishNow();
        closeFd(r.fd[Output]);
        closeFd(r.fd[Error]);
        closeFd(r.exitFd);
        m_run = nullptr;
    });

    RunOutcome notStarted;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        notStarted.error = errno;
        for (int &fd : out)
            closeFd(fd);
        return notStarted;
    }
    r.fd[Output] = out[0];
    r.fd[Error] = err[0];
    out[1] = aboveStandard(out[1]);
    err[1] = aboveStandard(err[1]);
    // The tool's ends block as usual; O_NONBLOCK is per open file, so clear it.
    ::fcntl(out[1], F_SETFL, 0);
    ::fcntl(err[1], F_SETFL, 0);
    const int rc = out[1] < 0 || err[1] < 0 ? EMFILE
                                             : launcher().spawn(r.pid, program, arguments, workingFolder, out[1], err[1]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (rc != 0) {
        r.pid = 0;
        notStarted.error = rc;
        return notStarted;
    }

    r.exitFd = int(::syscall(SYS_pidfd_open, r.pid, 0));
    r.nextSlice = nowNs() + SliceNs;
    if (LoopHook::available())
        r.loopHook = std::make_unique<LoopHook>(this);
    else
        r.notifierHook = std::make_unique<NotifierHook>(this);
    if (handlers.started)
        guarded(handlers.started);

    // Not QEventLoop::exec(): once the application is asked to quit (the
    // window closed during a run), every exec() returns at once, and the run
    // must still go on to its end.
    while (!r.ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    r.loopHook.reset();
    r.notifierHook.reset();

    if (r.failure)
        std::rethrow_exception(r.failure);
    if (r.stopped)
        return {RunOutcome::Stopped};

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

    RunOutcome ended;
    if (WIFSIGNALED(r.status)) {
        ended.kind = RunOutcome::Crashed;
        ended.signal = WTERMSIG(r.status);
    } else {
        ended.kind = RunOutcome::Finished;
        ended.exitCode = WEXITSTATUS(r.status);
    }
    return ended;
}

void ToolRunner::stop()
{
    if (m_run && !m_run->ended)
        requestStop();
}

ToolRunner::Waits ToolRunner::waits() const
{
    const Run &r = *m_run;
    Waits w;
    if (!r.draining)
        std::copy(r.fd, r.fd + 2, w.pipes);
    w.exit = r.exitFd;
    w.dueNs = r.draining ? std::min(r.nextDrain, r.nextSlice) : r.nextSlice;
    if (r.stopped)
        w.dueNs = std::min(w.dueNs, r.killAt);
    return w;
}

// One turn of the run, for what the loop found: pipes that can be read (or
// are closed and empty), the tool's end, and whatever time has come.
void ToolRunner::step(bool pipesReadable, const bool closed[2], bool exited)
{
    Run &r = *m_run;
    for (int which : {Output, Error})
        if (closed[which])
            closePipe(which);
    const qint64 now = nowNs();
    if (pipesReadable && !r.draining) {
        readPipe(Output, false);
        readPipe(Error, false);
        r.draining = r.fd[Output] >= 0 || r.fd[Error] >= 0;
        r.nextDrain = now + DrainNs;
    } else if (r.draining && now >= r.nextDrain) {
        const bool more = readPipe(Output, false) | readPipe(Error, false); // both, always
        r.draining = more;
        // Behind by a whole turn: the next one a full turn from now, so that
        // a late turn is not followed by one that finds the pipe near empty.
        r.nextDrain += DrainNs;
        if (r.nextDrain < now)
            r.nextDrain = now + DrainNs;
    }
    if (exited) {
        onExit();
        return; // run() hands over the rest
    }
    if (now >= r.nextSlice) {
        r.nextSlice += SliceNs;
        if (r.nextSlice <= now)
            r.nextSlice = now + SliceNs;
        if (!r.stopped) {
            guarded([this] { onSlice(); });
        } else if (r.exitFd < 0 && leaderEnded()) {
            onExit();
            return;
        }
    }
    // A stopped tool that is still there when its time is up.
    if (r.stopped && !r.ended && now >= r.killAt) {
        killGroup();
        reap();
        r.ended = true;
    }
}

// Takes what is waiting in one pipe and never waits for more; while the
// tool runs, at most what the pipe holds. False when nothing was waiting.
// A stopped tool's pipes are still emptied, so that it never waits on a
// full one while it cleans up, but what comes is dropped.
bool ToolRunner::readPipe(int which, bool toEnd)
{
    Run &r = *m_run;
    int &fd = r.fd[which];
    qint64 left = toEnd ? qint64(PipeBytes) + ReadBytes : PipeBytes;
    bool got = false;
    while (fd >= 0 && left > 0) {
        const ssize_t n = ::read(fd, m_buffer.get(), ReadBytes);
        if (n > 0) {
            // Room for a burst of a chatty tool's output: it writes on
            // instead of waiting for us. Only once it writes at all: most
            // runs never need it.
            if (!r.grown[which]) {
                r.grown[which] = true;
                ::fcntl(fd, F_SETPIPE_SZ, PipeBytes);
            }
            got = true;
            left -= n;
            if (r.stopped) {
                // dropped
            } else if (which == Error) {
                r.error.feed(m_buffer.get(), n);
            } else {
                r.outputCame = true;
                if (!r.dropOutput)
                    r.output.feed(m_buffer.get(), n);
            }
            if (n < ReadBytes)
                break; // the pipe is empty now
        } else if (n == 0) {
            closePipe(which); // the tool closed it (it may run on): nothing more can come
        } else if (errno != EINTR) {
            break; // EAGAIN: nothing waiting
        }
    }
    return got;
}

void ToolRunner::closePipe(int which)
{
    Run &r = *m_run;
    // A notifier of a closed descriptor must not be left enabled; it may be
    // the one calling, so it goes with the run.
    if (r.notifierHook)
        r.notifierHook->pipes[which]->setEnabled(false);
    closeFd(r.fd[which]);
}
// The tick first: the page progress that a hand-over may run then sets the
// gauge back to exactly the pages done.
void ToolRunner::onSlice()
{
    Run &r = *m_run;
    ++r.slice;
    if (r.slice % 8 == 2 && r.handlers.tick)
        r.handlers.tick();
    if (r.stopped)
        return;
    if (r.exitFd < 0 && leaderEnded()) {
        // No process descriptor on this system: the end is looked for each slice.
        onExit();
        return; // run() hands over the rest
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
    if (r.stopped) // a handler stopped the run
        return;
    if (r.handlers.errorLines) {
        const QStringList lines = r.error.takeLines();
        if (!lines.isEmpty())
            r.handlers.errorLines(lines);
    }
}

// The tool has ended: what it wrote before is all in the pipes now. A
// stopped tool's group may still hold helpers it did not end: they go now,
// while the tool, not yet reaped, still keeps the group's number taken.
void ToolRunner::onExit()
{
    Run &r = *m_run;
    if (r.ended)
        return;
    readPipe(Output, true);
    readPipe(Error, true);
    if (r.stopped)
        killGroup();
    reap();
    r.ended = true;
}

// Runs one step of the run from inside an event. An exception must not cross
// Qt's event dispatch: it stops the tool here and is rethrown by run().
void ToolRunner::guarded(const std::function<void()> &step)
{
    if (m_run->ended || m_run->stopped)
        return;
    try {
        step();
    } catch (...) {
        m_run->failure = std::current_exception();
        requestStop();
    }
}

// SIGTERM to the tool's group; the run goes on until the tool has ended or
// the grace period is over.
void ToolRunner::requestStop()
{
    Run &r = *m_run;
    if (r.stopped)
        return;
    r.stopped = true;
    if (r.pid <= 0 || r.reaped)
        return;
    r.killAt = nowNs() + qint64(StopGraceMs) * 1'000'000;
    // Once: a tool may take a second SIGTERM as a sign to give up its clean-up.
    if (::kill(-r.pid, SIGTERM) != 0)
        ::kill(r.pid, SIGTERM);
}

// Without reaping it, so the tool's number (its group's too) stays taken.
bool ToolRunner::leaderEnded() const
{
    const Run &r = *m_run;
    siginfo_t info{};
    return ::waitid(P_PID, id_t(r.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == r.pid;
}

// Only while the tool is not reaped: until then no other process can be
// given its number as a group.
void ToolRunner::killGroup()
{
    const Run &r = *m_run;
    ::kill(-r.pid, SIGKILL);
    ::kill(r.pid, SIGKILL);
}

void ToolRunner::reap()
{
    Run &r = *m_run;
    while (::waitpid(r.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    r.reaped = true;
}

// The run is being left with the tool still there (an exception on its way
// out of run()): the same stop as stop() gives, but waited for here, since
// no loop of ours turns any more.
void ToolRunner::finishNow()
{
    Run *r = m_run;
    if (!r || r->pid <= 0 || r->reaped)
        return;
    if (!leaderEnded()) {
        requestStop();
        for (qint64 left = r->killAt - nowNs(); left > 0 && !leaderEnded(); left = r->killAt - nowNs()) {
            const int ms = int(std::min<qint64>((left + 999'999) / 1'000'000, SliceNs / 1'000'000));
            if (r->exitFd >= 0) {
                pollfd end = {r->exitFd, POLLIN, 0};
                ::poll(&end, 1, ms);
            } else {
                const timespec pause = {0, long(ms) * 1'000'000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
    killGroup();
    reap();
    r->ended = true;
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

QString signalText(int signal)
{
    const char *abbrev = ::sigabbrev_np(signal);
    const QString description = QString::fromLocal8Bit(::strsignal(signal));
    if (!abbrev)
        return description;
    return QStringLiteral("SIG") + QString::fromLatin1(abbrev) + QStringLiteral(", ") + description;
}
