// The self-pipe and the handler behind it.
#include "platform/host/signals.h"

#include "platform/terminal/terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace host {

SignalPipe signalPipe;

namespace {

// Every catchable signal whose default action ends the process and that comes from outside
// (another process, the terminal, a timer): each ends the door as SIGTERM does, through the normal
// exit that puts the terminal back.
constexpr int endingSignals[] = {SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSTKFLT, SIGXCPU, SIGXFSZ};

// Faults of the program itself: the terminal is put back, then the signal goes on to what would
// have taken it (the default action, or a sanitizer's report in the test build).
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

struct SignalState {
    bool handlersInstalled = false;
    struct sigaction previousFault[std::size(faultSignals)] = {};
};

SignalState signalState;

void onFault(int number, siginfo_t* info, void*) {
    restoreTerminalAfterFault();
    for (size_t index = 0; index < std::size(faultSignals); ++index) {
        if (faultSignals[index] == number) {
            sigaction(number, &signalState.previousFault[index], nullptr);
        }
    }
    // A fault of an instruction comes again when the handler returns, now to the action before;
    // one sent by another process is sent again.
    if (info == nullptr || info->si_code <= 0) {
        raise(number);
    }
}

void onSignal(int number) {
    const int saved = errno;
    if (number == SIGWINCH) {
        signalPipe.resized = 1;
    } else {
        signalPipe.hangUpOnly = number == SIGHUP && (!signalPipe.ending || signalPipe.hangUpOnly);
        signalPipe.ending = 1;
    }
    const auto byte = static_cast<unsigned char>(number);
    // Before the pipe exists the write fails on descriptor -1; the flags keep the signal.
    if (write(signalPipe.writeFd, &byte, 1) < 0) {
        // The pipe is full: enough signals are already waiting to be seen.
    }
    errno = saved;
}

} // namespace

void installSignalHandlers() {
    if (signalState.handlersInstalled) {
        return;
    }
    signalState.handlersInstalled = true;
    struct sigaction action {};
    action.sa_handler = onSignal;
    // One handler at a time: the flags are set without a race between two signals.
    sigemptyset(&action.sa_mask);
    for (int number : endingSignals) {
        sigaddset(&action.sa_mask, number);
    }
    sigaddset(&action.sa_mask, SIGWINCH);
    action.sa_flags = SA_RESTART;
    for (int number : endingSignals) {
        sigaction(number, &action, nullptr);
    }
    sigaction(SIGWINCH, &action, nullptr);
    signal(SIGPIPE, SIG_IGN); // a closed socket is lost carrier, seen by the transport
    struct sigaction fault {};
    fault.sa_sigaction = onFault;
    sigemptyset(&fault.sa_mask);
    // On the sanitizers' alternate stack where there is one (a stack overflow).
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t index = 0; index < std::size(faultSignals); ++index) {
        sigaction(faultSignals[index], &fault, &signalState.previousFault[index]);
    }
}

void installSignals() {
    installSignalHandlers();
    if (signalPipe.readFd >= 0) {
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signalPipe.readFd = fds[0];
    signalPipe.writeFd = fds[1];
    if (signalPipe.ending || signalPipe.resized) {
        const unsigned char byte = 0;
        if (write(signalPipe.writeFd, &byte, 1) < 0) {
            // An empty pipe of its own cannot be full.
        }
    }
}

void drainSignalPipe() {
    unsigned char numbers[64];
    while (read(signalPipe.readFd, numbers, sizeof numbers) > 0) {
    }
}

bool endingSignalArrived() {
    return signalPipe.ending != 0;
}

int signalDescriptor() {
    return signalPipe.readFd;
}

} // namespace host
