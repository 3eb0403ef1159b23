#pragma once

#include <thread>

// Reading the system's font configuration is the largest single part of
// starting the window, and needs nothing of the application: done on a
// thread of its own, it goes on while the application connects to the
// display, and the first label finds it done.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    // Before the first text is measured.
    void wait();

private:
    std::thread m_thread;
};
