#pragma once
// A run stopped by SIGTERM, SIGINT, SIGHUP or SIGPIPE (its reader gone) ends its
// helpers, removes what it has written and then ends as the signal would have
// ended it. The work is done on a thread of its own once every other thread is
// parked, so that nothing starts a helper or makes a file behind it; the
// front-end that sent the signal waits a while before it sends SIGKILL.

#include <QByteArray>

#include <signal.h>

namespace morvex {

// Call first thing in a tool's run, before it starts any thread. A signal the
// tool was started with ignored (a background job's SIGINT, nohup's SIGHUP)
// stays ignored.
void stopCleanlyOnSignals();

// True from the moment a stop signal arrives: what fails from then on is the
// stop's doing, and is not reported.
bool stopRequested();

// `exitCode` for a run that came to its end; a run that is being stopped waits
// here for the stop to end the process.
int runEnded(int exitCode);

// A stretch of one thread that a stop does not cut in two: a file made and
// registered, or renamed and forgotten, is seen by the stop whole. Keep it short:
// the stop waits for it.
class NoStopHere {
public:
    NoStopHere();
    ~NoStopHere();
    NoStopHere(const NoStopHere &) = delete;
    NoStopHere &operator=(const NoStopHere &) = delete;

private:
    sigset_t m_old;
};

// What a stop removes: a file or a folder with all in it. `lockFd` (or -1) is
// closed when the entry is forgotten. Inside NoStopHere, together with making the
// file; false, and nothing registered, once a stop is under way.
bool ownOnDisk(const QByteArray &path, int lockFd, bool folder);
// Forgets the entry and closes its descriptor, keeping errno.
void disown(const QByteArray &path);

// Removes a file, or a folder and everything in it, without following links and
// without allocating memory (a stop does it while other threads, which may hold
// the allocator's locks, are parked). False when anything stays.
bool removeTree(const char *path);

} // namespace morvex
