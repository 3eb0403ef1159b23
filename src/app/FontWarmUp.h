#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Reading the system's font configuration is the largest single part of
// starting the window, and needs nothing of the application: done on a
// thread of its own, it goes on while the application connects to the
// display. Once the application is there, the same thread fills Qt's font
// database (shared by all threads) while the main thread sets up the rest,
// and the first label finds both done.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    // Right after the QGuiApplication is made: Qt's font database needs it.
    void applicationStarted();
    // Before the first text is measured.
    void wait();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    enum class Application { Awaited, Started, NotComing } m_application = Application::Awaited;
    std::thread m_thread;
};
