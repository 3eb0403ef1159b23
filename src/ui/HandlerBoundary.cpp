#include "ui/HandlerBoundary.h"

#include "job/AppError.h"
#include "ui/Desktop.h"

void HandlerBoundary::run(const char *handlerName, const std::function<void()> &handler)
{
    if (m_trace)
        m_trace(handlerName);
    Desktop &desktop = m_desktop;

    struct Depth
    {
        std::shared_ptr<int> d;
        explicit Depth(std::shared_ptr<int> depth) : d(std::move(depth)) { ++*d; }
        ~Depth() { --*d; }
    };

    QString message;
    {
        Depth depth(m_depth);
        try {
            handler();
            return;
        } catch (const AppError &e) {
            if (*depth.d > 1)
                throw;
            message = e.message();
        } catch (const std::exception &e) {
            if (*depth.d > 1)
                throw;
            message = QString::fromLocal8Bit(e.what());
        }
    }
    // Shown after the depth is back to zero: the error box runs its own event
    // loop, and a handler started from there is an outermost one again.
    desktop.showError(message);
}
