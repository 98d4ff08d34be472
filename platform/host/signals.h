// Signals for the door and the console viewer: the handler notes what came in flags that a busy
// loop tests without a system call, and writes a byte into a self-pipe so that a wait wakes up;
// the wait drains it.
#pragma once

#include <csignal>

namespace host {

struct SignalPipe {
    int readFd = -1;
    int writeFd = -1;
    volatile sig_atomic_t ending = 0;  // SIGINT, SIGTERM or SIGHUP
    volatile sig_atomic_t resized = 0; // SIGWINCH
};

extern SignalPipe signalPipe;

// SIGINT, SIGTERM and SIGHUP from here on set `ending`, SIGWINCH `resized`, SIGPIPE is ignored; a
// second call changes nothing. The door's main() does it first of all, so that no signal finds
// the default action in place.
void installSignals();
// The default actions back and the pipe closed.
void removeSignals();
// Empties the self-pipe once a wait saw it readable.
void drainSignalPipe();
// An ending signal has come and has not been taken yet.
bool endingSignalArrived();
// Readable once a signal has come (the self-pipe), or -1 before installSignals.
int signalDescriptor();

} // namespace host
