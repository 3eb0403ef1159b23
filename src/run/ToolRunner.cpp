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
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

constexpr qint64 SliceNs = 10'000'000;
constexpr qint64 DrainNs = qint64(ToolRunner::DrainMs) * 1'000'000;

qint64 nowNs()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What posix_spawn is given, made once and used again while the pipes'
// numbers and the folder stay the same, as they do from one run to the next:
// glibc checks every descriptor of a file action with a system call of its
// own, and a short tool's whole start costs only a few more.
class Launcher
{
public:
    Launcher()
    {
        posix_spawnattr_init(&m_attr);
        posix_spawnattr_setpgroup(&m_attr, 0);
        // A tool writing to a pipe we have closed should end as it would anywhere.
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&m_attr, &defaults);
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // Standard input is this descriptor's copy: one dup2 in the tool
        // instead of opening the device there.
        m_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    ~Launcher()
    {
        dropActions();
        posix_spawnattr_destroy(&m_attr);
        if (m_null >= 0)
            ::close(m_null);
    }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts the tool on the two pipes' write ends, in a process group of its
    // own; 0 or the error. posix_spawn reports a failed exec or chdir itself.
    int spawn(pid_t &pid, const QString &program, const QStringList &arguments, const QString &folder, int out,
              int err)
    {
        Argv a(program, arguments);
        const QByteArray dir = QFile::encodeName(folder);
        if (!m_haveActions || out != m_out || err != m_err || dir != m_dir) {
            dropActions();
            posix_spawn_file_actions_init(&m_actions);
            m_haveActions = true;
            int rc = m_null >= 0
                         ? posix_spawn_file_actions_adddup2(&m_actions, m_null, STDIN_FILENO)
                         : posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            if (rc == 0)
                rc = posix_spawn_file_actions_adddup2(&m_actions, out, STDOUT_FILENO);
            if (rc == 0)
                rc = posix_spawn_file_actions_adddup2(&m_actions, err, STDERR_FILENO);
            if (rc == 0)
                rc = posix_spawn_file_actions_addchdir_np(&m_actions, dir.constData());
            if (rc != 0) {
                dropActions();
                return rc;
            }
            m_out = out;
            m_err = err;
            m_dir = dir;
        }
        return posix_spawn(&pid, a.argv.front(), &m_actions, &m_attr, a.argv.data(), environ);
    }

private:
    void dropActions()
    {
        if (m_haveActions)
            posix_spawn_file_actions_destroy(&m_actions);
        m_haveActions = false;
    }

    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
    bool m_haveActions = false;
    int m_out = -1, m_err = -1;
    QByteArray m_dir;
    int m_null = -1;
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
    bool ended = false;
    bool stopped = false;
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
        r.loopHook.reset();
        r.notifierHook.reset();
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
    const int rc = launcher().spawn(r.pid, program, arguments, workingFolder, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        r.pid = 0;
        return {RunOutcome::FailedToStart, 0};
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

ToolRunner::Waits ToolRunner::waits() const
{
    const Run &r = *m_run;
    Waits w;
    if (!r.draining)
        std::copy(r.fd, r.fd + 2, w.pipes);
    w.exit = r.exitFd;
    w.dueNs = r.draining ? std::min(r.nextDrain, r.nextSlice) : r.nextSlice;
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
        guarded([this] { onSlice(); });
    }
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
            // Room for a burst of a chatty tool's output: it writes on
            // instead of waiting for us. Only once it writes at all: most
            // runs never need it.
            if (!r.grown[which]) {
                r.grown[which] = true;
                ::fcntl(fd, F_SETPIPE_SZ, PipeBytes);
            }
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
