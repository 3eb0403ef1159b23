#include "app/FontWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

FontWarmUp::FontWarmUp() : m_thread([this] { run(); }) {}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::run()
{
    // Qt's font database asks fontconfig for the same configuration later and
    // then finds it loaded; fontconfig makes it once, whichever thread asks first.
    FcInit();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_application != Application::Awaited; });
    if (m_application == Application::NotComing)
        return;
    lock.unlock();
    // Lists every installed face once for the whole process; the font engines
    // made later are the main thread's own.
    QFontDatabase::families();
}

void FontWarmUp::applicationStarted()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_application == Application::Awaited)
            m_application = Application::Started;
    }
    m_changed.notify_one();
}

void FontWarmUp::wait()
{
    {
        // Without an application the thread has nothing more to do.
        const std::lock_guard lock(m_mutex);
        if (m_application == Application::Awaited)
            m_application = Application::NotComing;
    }
    m_changed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}
