#include "run/ToolRunner.h"

#include "run/LineAssembler.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

struct ToolRunner::Lines
{
    LineAssembler output;
    LineAssembler error;
};

ToolRunner::ToolRunner() = default;

ToolRunner::~ToolRunner()
{
    if (m_process)
        killAndReap();
}

qint64 ToolRunner::processId() const
{
    return m_process ? m_process->processId() : 0;
}

RunOutcome ToolRunner::run(const QString &program, const QStringList &arguments,
                           const QString &workingFolder, const Handlers &handlers)
{
    if (m_process)
        throw std::logic_error("ToolRunner::run: a run is already going");

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        // Room for a whole slice of a chatty tool's output: it then writes
        // on instead of waiting for us, which halves the task switches.
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
        ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20);
    });

    QTimer slices;
    slices.setTimerType(Qt::PreciseTimer);
    slices.setInterval(10);

    m_process = &process;
    m_handlers = &handlers;
    m_lines = std::make_unique<Lines>();
    m_lines->output.setKeys(handlers.outputKeys);
    m_slice = 0;
    m_ended = false;
    m_stopped = false;
    m_error = nullptr;
    bool failedToStart = false;

    // Whatever ends this call, no child is left running or unreaped.
    const auto release = qScopeGuard([&] {
        slices.stop();
        if (process.state() != QProcess::NotRunning)
            killAndReap();
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        m_process = nullptr;
        m_handlers = nullptr;
        m_lines.reset();
    });

    // QProcess empties the pipes into its buffers as data arrives, so a pipe
    // never fills; we take what has come once a slice, which keeps those
    // buffers small and spares the window a repaint for every few kilobytes.
    QObject::connect(&process, &QProcess::started, &process, [this] {
        if (m_handlers->started)
            guarded(m_handlers->started);
    });
    QObject::connect(&process, &QProcess::finished, &process, [this] { m_ended = true; });
    // A tool that cannot start reports this and never finishes.
    QObject::connect(&process, &QProcess::errorOccurred, &process,
                     [this, &failedToStart](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart) {
                             failedToStart = true;
                             m_ended = true;
                         }
                     });
    QObject::connect(&slices, &QTimer::timeout, &process, [this] { guarded([this] { onSlice(); }); });

    process.start(QIODevice::ReadOnly);
    if (const qint64 pid = process.processId(); pid > 0)
        ::setpgid(pid, pid); // also from here, so a stop right after the start finds the group
    slices.start();

    // Not QEventLoop::exec(): once the application is asked to quit (the
    // window closed during a run), every exec() returns at once, and the run
    // must still go on to its end.
    while (!m_ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    slices.stop();

    if (m_error)
        std::rethrow_exception(m_error);
    if (m_stopped)
        return {RunOutcome::Stopped, 0};
    if (failedToStart)
        return {RunOutcome::FailedToStart, 0};

    // What is still buffered, then a last line that had no line break.
    readOutput();
    readError();
    if (handlers.outputRead) {
        const QStringList last = m_lines->output.finish();
        if (!last.isEmpty())
            handlers.outputRead(last);
    }
    if (handlers.errorLines) {
        const QStringList last = m_lines->error.finish();
        if (!last.isEmpty())
            handlers.errorLines(last);
    }

    if (process.exitStatus() == QProcess::CrashExit)
        return {RunOutcome::Crashed, 0};
    return {RunOutcome::Finished, process.exitCode()};
}

void ToolRunner::stop()
{
    if (!m_process || m_ended)
        return;
    m_stopped = true;
    m_ended = true; // before the reaping, which delivers the last events
    killAndReap();
}

void ToolRunner::readOutput()
{
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (bytes.isEmpty() || !m_handlers->outputRead)
        return;
    m_handlers->outputRead(m_lines->output.feed(bytes));
}

void ToolRunner::readError()
{
    const QByteArray bytes = m_process->readAllStandardError();
    if (bytes.isEmpty())
        return;
    const QStringList lines = m_lines->error.feed(bytes);
    if (!lines.isEmpty() && m_handlers->errorLines)
        m_handlers->errorLines(lines);
}

// The tick first: the page progress that a read may run then sets the gauge
// back to exactly the pages done.
void ToolRunner::onSlice()
{
    ++m_slice;
    if (m_slice % 8 == 2 && m_handlers->tick)
        m_handlers->tick();
    readOutput();
    readError();
}

// Runs one step of the run from inside an event. An exception must not cross
// Qt's event dispatch: it stops the tool here and is rethrown by run().
void ToolRunner::guarded(const std::function<void()> &step)
{
    if (m_ended)
        return;
    try {
        step();
    } catch (...) {
        m_error = std::current_exception();
        m_stopped = true;
        m_ended = true;
        killAndReap();
    }
}

void ToolRunner::killAndReap()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    if (const qint64 pid = m_process->processId(); pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    m_process->kill();
    m_process->waitForFinished(-1);
}
