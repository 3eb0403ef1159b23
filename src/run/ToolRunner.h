#pragma once

#include "run/LineAssembler.h"

#include <QString>
#include <QStringList>


#include <exception>
#include <functional>
#include <memory>

// How a run ended.
struct RunOutcome
{
    enum Kind {
        Finished,      // the tool ended by itself; exitCode holds its code
        FailedToStart, // no process came up (missing, not executable, bad folder)
        Crashed,       // ended by a signal it did not ask for
        Stopped,       // stopped by us: stop(), an error in a handler, destruction
    };
    Kind kind = FailedToStart;
    int exitCode = 0;
    int error = 0;  // FailedToStart: the system's error number, why no process came up
    int signal = 0; // Crashed: the signal that ended the tool

    bool succeeded() const { return kind == Finished && exitCode == 0; }
};

// The system's own words for an error number (strerror) and for a signal, its
// short name and description ("SIGSEGV, Segmentation fault"), for the log.
QString systemErrorText(int error);
QString signalText(int signal);

// Runs one tool at a time as a child process, and the only place in the
// program that does. The caller's thread keeps handling its events while the
// tool runs, so the window stays live. Output is read as it arrives, so a
// pipe never fills, and handed over once a slice of 10 ms in whole lines.
//
// The tool gets a process group of its own: our stand-in tools start other
// programs, and stopping a tool has to stop those too. It is asked to end
// when this thread ends, even by SIGKILL. No shell comes between: the
// arguments reach the tool as they are.
class ToolRunner
{
public:
    struct Handlers
    {
        // The complete lines of standard output that came in one slice of
        // 10 ms; called for every slice that brought bytes, even when no
        // line is complete yet. When neither this nor outputKeyRuns is set,
        // standard output is read and dropped.
        std::function<void(const QStringList &)> outputRead;
        // Instead of outputRead, for a reader that only asks which of these
        // ASCII texts a line holds: the lines are not decoded, and those
        // holding any come as runs of key sets (LineAssembler).
        QList<QByteArray> outputKeys;
        std::function<void(const KeyRuns &)> outputKeyRuns;
        // The complete lines of standard error of one slice, when there are any.
        std::function<void(const QStringList &)> errorLines;
        // When not empty, errorLines gets only the lines that hold one of
        // these ASCII texts; the others are not even decoded.
        QList<QByteArray> errorKeys;
        // Once the tool has started; not for a tool that could not start.
        std::function<void()> started;
        // Activity: once in 8 slices of 10 ms, the first in the second slice.
        std::function<void()> tick;
    };

    // Each pipe's size once the tool has written to it, and the most that
    // one read takes from a pipe.
    static constexpr int PipeBytes = 1 << 20;
    static constexpr int ReadBytes = 1 << 18;
    // How often the pipes are emptied while the tool writes without pause.
    static constexpr int DrainMs = 2;
    // How long a stopped tool has, after SIGTERM, to end its helpers and take
    // its partial output and temporary folder away before what is left of
    // its group is killed. The tools need milliseconds for that; the rest is
    // room for a machine under load.
    static constexpr int StopGraceMs = 2000;

    ToolRunner();
    ~ToolRunner(); // stops a run still going
    ToolRunner(const ToolRunner &) = delete;
    ToolRunner &operator=(const ToolRunner &) = delete;

    // Starts `program` (a full path) with `arguments` in `workingFolder`,
    // standard input from the null device, and returns when it has ended.
    // An exception thrown by a handler stops the tool and is rethrown here.
    RunOutcome run(const QString &program, const QStringList &arguments,
                   const QString &workingFolder, const Handlers &handlers);

    // Ends the current run from inside one of its events (that is the only
    // time there is one: run() is below on the stack). The tool's process
    // group gets SIGTERM and this returns at once, so the caller's events go
    // on being handled while the tool cleans up; no handler of the run is
    // called any more. run() then returns Stopped once the tool has ended,
    // or once StopGraceMs have passed and the group has been killed; either
    // way the tool is reaped, and any of its group still left is killed,
    // before run() returns.
    void stop();

    bool isRunning() const { return m_run != nullptr; }
    // The process id of the running tool, 0 when none.
    qint64 processId() const;

private:
    struct Run;
    struct LoopHook;
    struct NotifierHook;
    // What the run waits for next: the pipes while they are watched, the
    // tool's end, and the time of the next slice or draining.
    struct Waits
    {
        int pipes[2] = {-1, -1}; // -1: not watched now
        int exit = -1;
        qint64 dueNs = 0; // on the steady clock
    };
    Waits waits() const;
    void step(bool pipesReadable, const bool closed[2], bool exited);
    bool readPipe(int which, bool toEnd);
    void closePipe(int which);
    void onSlice();
    void deliver();
    void onExit();
    void guarded(const std::function<void()> &step);
    void requestStop();
    bool leaderEnded() const;
    void killGroup();
    void reap();
    void finishNow();

    Run *m_run = nullptr;
    std::unique_ptr<char[]> m_buffer; // one read's bytes, kept from run to run
};
