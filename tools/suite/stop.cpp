#include "stop.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace {

std::atomic<int> g_signal{0};
int g_wake[2] = {-1, -1};
int g_park = 0; // a real-time signal: nothing else here uses one

// Parked threads say who they are, so the watcher can tell them from threads that
// ended before the signal reached them.
constexpr int kMaxThreads = 1024;
std::atomic<int> g_parkedCount{0};
std::atomic<pid_t> g_parkedTids[kMaxThreads];

struct Entry {
    QByteArray path;
    int fd = -1;
    bool folder = false;
};
// Never destroyed: a stop may come while exit() runs the destructors.
std::mutex &ownedMutex() { static auto *m = new std::mutex; return *m; }
std::vector<Entry> &owned() { static auto *v = new std::vector<Entry>; return *v; }
bool g_closed = false; // under ownedMutex(): the stop has taken the list

// Only async-signal-safe calls in the two handlers.
void onStop(int signo)
{
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signo))
        return;
    const int saved = errno;
    const char byte = 0;
    if (::write(g_wake[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void onPark(int)
{
    const int i = g_parkedCount.fetch_add(1);
    if (i < kMaxThreads)
        g_parkedTids[i].store(::gettid());
    for (;;)
        ::pause();
}

// From here on the watcher's own work: system calls on buffers of its own stack,
// never malloc, stdio or a lock another thread may hold.

template <typename F>
void forEachEntry(int dirFd, F f)
{
    alignas(8) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(dirFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                f(e->d_name, e->d_type);
        }
    }
}

bool removeAt(int parentFd, const char *name)
{
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool whole = true;
    forEachEntry(fd, [&](const char *entry, unsigned char) { whole = removeAt(fd, entry) && whole; });
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && whole;
}

bool isNumber(const char *text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

struct ProcessState {
    pid_t parent = 0;
    char state = 0;
};

bool readState(pid_t pid, ProcessState &out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    // The command name in parentheses may itself hold ") ".
    const char *end = static_cast<const char *>(::memrchr(text, ')', size_t(n)));
    if (!end || end[1] != ' ' || !end[2] || end[3] != ' ')
        return false;
    out.state = end[2];
    out.parent = pid_t(std::strtol(end + 4, nullptr, 10));
    return true;
}

// Debian 12's C library declares these without C linkage for C++.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdKill(int pidfd)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

void pauseBriefly()
{
    const timespec step{0, 2000000};
    ::nanosleep(&step, nullptr);
}

double secondsNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Every other thread of the process ends up in onPark. Threads started meanwhile
// are found by the next look; a thread that ended before the signal reached it
// no longer exists.
void parkOtherThreads()
{
    static pid_t asked[kMaxThreads];
    int askedCount = 0;
    const pid_t self = ::gettid(), process = ::getpid();
    auto isAsked = [&](pid_t tid) {
        for (int i = 0; i < askedCount; ++i)
            if (asked[i] == tid)
                return true;
        return false;
    };
    auto parked = [&](pid_t tid) {
        const int n = std::min(g_parkedCount.load(), kMaxThreads);
        for (int i = 0; i < n; ++i)
            if (g_parkedTids[i].load() == tid)
                return true;
        return false;
    };
    const double deadline = secondsNow() + 2;
    for (;;) {
        bool more = false;
        const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0)
            return;
        forEachEntry(tasks, [&](const char *name, unsigned char) {
            if (!isNumber(name))
                return;
            const pid_t tid = pid_t(std::strtol(name, nullptr, 10));
            if (tid == self || isAsked(tid) || askedCount == kMaxThreads)
                return;
            if (::tgkill(process, tid, g_park) == 0) {
                asked[askedCount++] = tid;
                more = true;
            }
        });
        ::close(tasks);
        if (!more)
            return;
        for (;;) {
            bool waiting = false;
            for (int i = 0; i < askedCount && !waiting; ++i)
                waiting = !parked(asked[i]) && ::tgkill(process, asked[i], 0) == 0;
            if (!waiting || secondsNow() > deadline)
                break;
            pauseBriefly();
        }
        if (secondsNow() > deadline)
            return;
    }
}

// The helpers and whatever they started: SIGKILL, for all they write goes where
// the stop removes it, and the stop waits until each is gone.
void killDescendants()
{
    constexpr int kMax = 256;
    static pid_t found[kMax];
    static int pidfds[kMax];
    int count = 0;
    const pid_t self = ::getpid();
    auto ours = [&](pid_t parent) {
        if (parent == self)
            return true;
        for (int i = 0; i < count; ++i)
            if (found[i] == parent)
                return true;
        return false;
    };
    auto known = [&](pid_t pid) {
        for (int i = 0; i < count; ++i)
            if (found[i] == pid)
                return true;
        return false;
    };
    for (bool more = true; more && count < kMax;) {
        more = false;
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0)
            break;
        forEachEntry(proc, [&](const char *name, unsigned char) {
            if (!isNumber(name) || count == kMax)
                return;
            const pid_t pid = pid_t(std::strtol(name, nullptr, 10));
            ProcessState s;
            if (pid == self || known(pid) || !readState(pid, s) || s.state == 'Z' || !ours(s.parent))
                return;
            found[count++] = pid;
            more = true;
        });
        ::close(proc);
    }
    // A pidfd holds on to the process itself: once it is open and the process is
    // still seen as ours, the signal cannot reach another that took its number.
    for (int i = 0; i < count; ++i) {
        pidfds[i] = pidfdOpen(found[i]);
        ProcessState s;
        const bool still = readState(found[i], s) && s.state != 'Z' && ours(s.parent);
        if (pidfds[i] >= 0) {
            if (!still || !pidfdKill(pidfds[i])) {
                ::close(pidfds[i]);
                pidfds[i] = -1;
            }
        } else if (still) {
            ::kill(found[i], SIGKILL); // a kernel without pidfds
        }
    }
    const double deadline = secondsNow() + 5;
    for (int i = 0; i < count; ++i) {
        for (;;) {
            bool gone;
            if (pidfds[i] >= 0) {
                pollfd p{pidfds[i], POLLIN, 0};
                gone = ::poll(&p, 1, 10) != 0;
            } else {
                ProcessState s;
                gone = !readState(found[i], s) || s.state == 'Z';
                if (!gone)
                    pauseBriefly();
            }
            if (gone || secondsNow() > deadline)
                break;
        }
        if (pidfds[i] >= 0)
            ::close(pidfds[i]);
    }
}

void removeOwned()
{
    // Every other thread is parked outside NoStopHere, so none holds the lock; one
    // that would not park must not keep the stop from its work.
    std::unique_lock lock(ownedMutex(), std::try_to_lock);
    g_closed = true;
    for (const Entry &e : owned()) {
        if (e.folder)
            removeTree(e.path.constData());
        else
            ::unlink(e.path.constData());
    }
}

[[noreturn]] void watch()
{
    char byte;
    while (::read(g_wake[0], &byte, 1) != 1) {
    }
    const int signo = g_signal.load();
    parkOtherThreads();
    killDescendants();
    removeOwned();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signo, &plain, nullptr);
    sigset_t one;
    ::sigemptyset(&one);
    ::sigaddset(&one, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

} // namespace

void stopCleanlyOnSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_wake, O_CLOEXEC) != 0)
            return;
        g_park = SIGRTMIN + 2;
        struct sigaction park {};
        park.sa_handler = onPark;
        ::sigfillset(&park.sa_mask);
        ::sigaction(g_park, &park, nullptr);
        // The watcher starts with every signal blocked, so none is handled there.
        // Without it the signals keep their plain effect.
        sigset_t all, was;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &was);
        bool started = true;
        try {
            std::thread(watch).detach();
        } catch (const std::system_error &) {
            started = false;
        }
        ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
        if (!started)
            return;
        // SIGPIPE: whoever read the progress is gone, the front-end among them.
        for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
            struct sigaction was {};
            if (::sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
                continue;
            struct sigaction stop {};
            stop.sa_handler = onStop;
            ::sigfillset(&stop.sa_mask);
            stop.sa_flags = SA_RESTART;
            ::sigaction(signo, &stop, nullptr);
        }
    });
}

bool stopRequested()
{
    return g_signal.load() != 0;
}

int runEnded(int exitCode)
{
    if (stopRequested())
        for (;;)
            ::pause();
    return exitCode;
}

NoStopHere::NoStopHere()
{
    sigset_t park;
    ::sigemptyset(&park);
    if (g_park)
        ::sigaddset(&park, g_park);
    ::pthread_sigmask(SIG_BLOCK, &park, &m_old);
}

NoStopHere::~NoStopHere()
{
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    errno = saved;
}

bool ownOnDisk(const QByteArray &path, int lockFd, bool folder)
{
    std::lock_guard lock(ownedMutex());
    if (g_closed || stopRequested())
        return false;
    owned().push_back({path, lockFd, folder});
    return true;
}

void disown(const QByteArray &path)
{
    const int saved = errno;
    std::lock_guard lock(ownedMutex());
    auto &list = owned();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->path != path)
            continue;
        if (it->fd >= 0)
            ::close(it->fd);
        list.erase(it);
        break;
    }
    errno = saved;
}

bool removeTree(const char *path)
{
    return removeAt(AT_FDCWD, path);
}

} // namespace morvex
