#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>

class Desktop;

// Every event handler runs through here. An error raised inside ends that
// handler and is shown in the error box; the window goes on. Handlers run
// nested (a text write raises a change inside the writer) pass their error
// up to the outermost one, which ends with it, as a nested call would.
class HandlerBoundary
{
public:
    explicit HandlerBoundary(Desktop &desktop) : m_desktop(desktop) {}

    void run(const char *handlerName, const std::function<void()> &handler);

    // While one lives, handlers started from an event pump inside a running
    // handler (the pump that keeps the window alive during a tool run) are
    // outermost ones again: their errors end them alone and are shown, and the
    // run goes on. The running handler's own depth comes back afterwards.
    class Pumping
    {
    public:
        explicit Pumping(HandlerBoundary &boundary)
            : m_depth(boundary.m_depth), m_saved(std::exchange(*m_depth, 0)) {}
        ~Pumping() { *m_depth = m_saved; }
        Pumping(const Pumping &) = delete;
        Pumping &operator=(const Pumping &) = delete;

    private:
        std::shared_ptr<int> m_depth;
        int m_saved;
    };

    // Sees the name of every handler as it starts; for tests and diagnostics.
    void setTrace(std::function<void(const char *)> trace) { m_trace = std::move(trace); }
    int depth() const { return *m_depth; }

private:
    Desktop &m_desktop;
    // Shared with the runs under way, so a handler that destroys the window
    // (and this boundary with it) still unwinds safely.
    std::shared_ptr<int> m_depth = std::make_shared<int>(0);
    std::function<void(const char *)> m_trace;
};
