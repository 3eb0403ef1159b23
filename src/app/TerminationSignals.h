#pragma once

#include <QObject>

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP sent to the program, taken up on its event loop
// instead of ending it on the spot: the window can then stop its tool the
// clean way before the program ends. The handler itself only writes the
// signal's number into a pipe. A signal ignored when the program started (as
// nohup leaves SIGHUP) stays ignored. One at a time; the end of this object
// puts back what it found.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signal)> received, QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the pipe could not be made: the signals then end the
    // program as they would without this.
    bool active() const { return m_notifier != nullptr; }

private:
    void take();

    std::function<void(int)> m_received;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct Found
    {
        int signal;
        struct sigaction action;
    };
    Found m_found[3] = {};
    int m_installed = 0;
};
