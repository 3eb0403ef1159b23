#pragma once

#include <functional>
#include <utility>

class QObject;

// One bindable event of a control: at most one handler, which receives the
// control that raised it.
class Event
{
public:
    using Handler = std::function<void(QObject *sender)>;

    void bind(Handler handler) { m_handler = std::move(handler); }
    void raise(QObject *sender) const
    {
        if (m_handler)
            m_handler(sender);
    }

private:
    Handler m_handler;
};
