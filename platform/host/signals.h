// Signals for the door and the console viewer: the handler notes what came in flags that a busy
// loop tests without a system call, and writes a byte into a self-pipe so that a wait wakes up;
// the wait drains it. The handlers stay in place until the process ends, so that a signal after
// the door has decided its exit code (the BBS's SIGHUP when the line closes) cannot change it.
#pragma once

#include <csignal>

namespace host {

struct SignalPipe {
    int readFd = -1;
    int writeFd = -1;
    // SIGINT, SIGTERM, SIGHUP, or another signal whose default action would end the process
    // (SIGQUIT, SIGUSR1, SIGALRM ...): the door ends through its normal exit instead.
    volatile sig_atomic_t ending = 0;
    // Every ending signal since `ending` was last cleared was SIGHUP.
    volatile sig_atomic_t hangUpOnly = 0;
    volatile sig_atomic_t resized = 0; // SIGWINCH
};

extern SignalPipe signalPipe;

// The handlers from here on: the ending signals set `ending`, SIGWINCH `resized`, SIGPIPE is
// ignored, and a fault (SIGSEGV, SIGABRT ...) puts the terminal back before it takes its course; a
// second call changes nothing. It makes no descriptor, so the door's first instruction
// can call it before the descriptors it was handed are checked.
void installSignalHandlers();
// The handlers, and the self-pipe once: a signal that came before the pipe is written into it
// then, so that the first wait sees it.
void installSignals();
// Empties the self-pipe once a wait saw it readable.
void drainSignalPipe();
// An ending signal has come and has not been taken yet.
bool endingSignalArrived();
// Readable once a signal has come (the self-pipe), or -1 before installSignals.
int signalDescriptor();

} // namespace host
