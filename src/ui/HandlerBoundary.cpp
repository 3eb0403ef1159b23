#include "ui/HandlerBoundary.h"

#include "app/AppError.h"
#include "ui/Desktop.h"

void HandlerBoundary::run(const char *handlerName, const std::function<void()> &handler)
{
    if (m_trace)
        m_trace(handlerName);

    struct Depth
    {
        int &d;
        explicit Depth(int &depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    };

    QString message;
    {
        Depth depth(m_depth);
        try {
            handler();
            return;
        } catch (const AppError &e) {
            if (m_depth > 1)
                throw;
            message = e.message();
        } catch (const std::exception &e) {
            if (m_depth > 1)
                throw;
            message = QString::fromLocal8Bit(e.what());
        }
    }
    // Shown after the depth is back to zero: the error box runs its own event
    // loop, and a handler started from there is an outermost one again.
    m_desktop.showError(message);
}
