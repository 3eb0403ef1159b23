#pragma once

// Mounts made by this test's thread, out of every other process's sight: the
// thread that starts the tools gets a mount namespace of its own (its children
// inherit it), with every mount private. Root only; false when the system
// does not allow it.

#include <sched.h>
#include <sys/mount.h>

inline bool privateMounts()
{
    static thread_local const bool done = ::unshare(CLONE_NEWNS) == 0
                                          && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}
