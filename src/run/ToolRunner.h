#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class QProcess;
class QTimer;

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

    bool succeeded() const { return kind == Finished && exitCode == 0; }
};

// Runs one tool at a time as a child process, and the only place in the
// program that does. The caller's thread keeps handling its events while the
// tool runs, so the window stays live. Output is taken as it arrives and
// handed over in whole lines; a pipe never fills.
//
// The tool gets a process group of its own: our stand-in tools start other
// programs, and stopping a tool has to stop those too.
class ToolRunner
{
public:
    struct Handlers
    {
        // The complete lines of one read of standard output (all that came in
        // one slice of 10 ms); called for every read that brought bytes, even
        // when no line is complete yet. When empty, standard output is read
        // and dropped.
        std::function<void(const QStringList &)> outputRead;
        // When not empty, outputRead gets only the lines that hold one of
        // these ASCII texts, each as the keys it holds (LineAssembler::setKeys);
        // the others are not even decoded.
        QList<QByteArray> outputKeys;
        // The complete lines of one read of standard error, when there are any.
        std::function<void(const QStringList &)> errorLines;
        // Once the tool has started; not for a tool that could not start.
        std::function<void()> started;
        // Activity: once in 8 slices of 10 ms, the first in the second slice.
        std::function<void()> tick;
    };

    ToolRunner();
    ~ToolRunner(); // stops a run still going
    ToolRunner(const ToolRunner &) = delete;
    ToolRunner &operator=(const ToolRunner &) = delete;

    // Starts `program` (a full path) with `arguments` in `workingFolder`,
    // standard input from the null device, and returns when it has ended.
    // An exception thrown by a handler stops the tool and is rethrown here.
    RunOutcome run(const QString &program, const QStringList &arguments,
                   const QString &workingFolder, const Handlers &handlers);

    // Ends the current run from inside one of its events: the tool's whole
    // process group is killed and the tool reaped before this returns.
    void stop();

    bool isRunning() const { return m_process != nullptr; }
    // The process id of the running tool, 0 when none.
    qint64 processId() const;

private:
    void readOutput();
    void readError();
    void onSlice();
    void guarded(const std::function<void()> &step);
    void killAndReap();

    QProcess *m_process = nullptr;
    const Handlers *m_handlers = nullptr;
    struct Lines;
    std::unique_ptr<Lines> m_lines;
    int m_slice = 0;
    bool m_ended = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};
