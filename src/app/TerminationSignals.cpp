/*
 * Takes SIGTERM, SIGINT and SIGHUP up through a self-pipe. The handler writes the signal number
 * into a non-blocking pipe, and a QSocketNotifier on the read end calls take on the event loop,
 * which hands each number to the callback. The write end sits in a file-scope variable the handler
 * reads, so only one instance can own it at a time. The constructor records each action it
 * replaces, and the destructor restores those actions before closing the pipe.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Holds -1 while no instance owns the pipe.
volatile sig_atomic_t writeEnd = -1;

// Only async-signal-safe calls. A full pipe drops the byte: a signal of the
// same kind is already on its way.
void onSignal(int signal)
{
    // Restored afterwards, so a failed write cannot change the errno seen by the code the signal
    // interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (::write(writeEnd, &number, 1) < 0) {
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> received, QObject *parent)
    : QObject(parent), m_received(std::move(received))
{
    // A second instance, or a failed pipe, leaves m_notifier null and installs nothing, so
    // active() reports false.
    if (writeEnd >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Signals to end the program cannot wait for its tool to stop: %s",
                 writeEnd >= 0 ? "already taken" : std::strerror(errno));
        return;
    }
    writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::take);

    struct sigaction ours = {};
    ours.sa_handler = onSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // m_found only advances on a successful install, so the first m_installed entries are
        // exactly the ones to restore.
        Found &f = m_found[m_installed];
        // Signals whose action cannot be read, or that are ignored, are left untouched.
        if (::sigaction(signal, nullptr, &f.action) != 0 || f.action.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &ours, nullptr) == 0) {
            f.signal = signal;
            ++m_installed;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < m_installed; ++i)
        ::sigaction(m_found[i].signal, &m_found[i].action, nullptr);
    // The notifier goes before the pipe closes, so it never watches a closed descriptor.
    m_notifier.reset();
    writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::take()
{
    unsigned char numbers[64];
    ssize_t n;
    // Drains the non-blocking pipe until read returns nothing. An interrupted read is retried, and
    // its negative n skips the inner loop. Each byte is one signal, so two queued SIGINTs give two
    // calls.
    while ((n = ::read(m_pipe[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR))
        for (ssize_t i = 0; i < n; ++i)
            m_received(numbers[i]);
}
