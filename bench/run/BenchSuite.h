#pragma once

// A tools folder for the benchmarks: the chatty stand-in tool under both
// tool names, and helpers to read this process's memory.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

class BenchSuite
{
public:
    BenchSuite()
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
        for (const char *name : {"documenttodjvu", "djvudecode"})
            QFile::link(toolPath(), bin() + QLatin1String(name));
    }
    QString bin() const { return m_dir.path() + QStringLiteral("/bin/"); }
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }
    static QString toolPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/run-bench-tool"); }

private:
    QTemporaryDir m_dir;
};

// The stand-in tool's argv for posix_spawn, with the storage it points into.
struct ToolArgv
{
    explicit ToolArgv(const QStringList &args)
    {
        store.push_back(BenchSuite::toolPath().toStdString());
        for (const QString &a : args)
            store.push_back(a.toStdString());
        for (std::string &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    const char *tool() const { return store.front().c_str(); }
    std::vector<std::string> store;
    std::vector<char *> argv;
};

// Runs the stand-in tool directly with both outputs on /dev/null: the
// baseline. Returns the exit status, -1 when it could not be started.
inline int runToNull(const QStringList &args)
{
    ToolArgv a(args);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, a.tool(), &fa, nullptr, a.argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The same tool with both outputs on pipes of `pipeBytes` that this process
// empties the way the runner does, with nothing else: it waits for bytes
// while the tool is quiet and, while the tool writes, empties both pipes
// every `drainMs` with reads of `readBytes`, dropping what it reads. Woken
// for every few kilobytes the tool writes instead, a loop costs more than
// the runner itself: the least a reader of a chatty tool can cost is this.
inline int runToPipes(const QStringList &args, int pipeBytes, int readBytes, int drainMs)
{
    ToolArgv a(args);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    ::fcntl(out[1], F_SETFL, 0);
    ::fcntl(err[1], F_SETFL, 0);
    ::fcntl(out[1], F_SETPIPE_SZ, pipeBytes);
    ::fcntl(err[1], F_SETPIPE_SZ, pipeBytes);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    const int rc = posix_spawn(&pid, a.tool(), &fa, nullptr, a.argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0)
        return -1;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::vector<char> buf(readBytes);
    int open = 2;
    // Empties one pipe; true when anything was in it.
    const auto drain = [&](pollfd &f) {
        bool got = false;
        while (f.fd >= 0) {
            const ssize_t n = ::read(f.fd, buf.data(), buf.size());
            if (n > 0) {
                got = true;
                if (n < readBytes)
                    break;
            } else if (n == 0) {
                ::close(f.fd);
                f.fd = -1; // poll() passes over it
                --open;
            } else if (errno != EINTR) {
                break;
            }
        }
        return got;
    };
    const timespec pause{0, drainMs * 1000000L};
    while (open > 0) {
        ::poll(fds, 2, -1);
        while (open > 0) {
            const bool more = drain(fds[0]) | drain(fds[1]);
            if (!more)
                break;
            nanosleep(&pause, nullptr);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// This process's resident size and its peak since the last reset, in kB;
// -1 when they cannot be read.
inline long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}
inline long residentKb() { return statusKb("VmRSS:"); }
inline long peakKb() { return statusKb("VmHWM:"); }
// Sets the peak back to the present size (Linux: "5" to clear_refs).
inline bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

#include "fakes/WindowControls.h"

#include "ui/diZevu.h"
// The window shown and pointed at the bench suite, and the tool's command.
inline void prepareWindow(TdiZevu &w, const BenchSuite &suite)
{
    w.show();
    QCoreApplication::processEvents();
    w.job.BinDir = suite.bin();
    w.job.InDir = suite.folder();
}
inline CommandLine toolCommand(const QStringList &args)
{
    CommandLine cmd;
    for (const QString &a : args)
        cmd.append(a);
    return cmd;
}
