// The self-pipe and the handler behind it.
#include "platform/host/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host {

SignalPipe signalPipe;

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number) {
    const int saved = errno;
    if (number == SIGWINCH) {
        signalPipe.resized = 1;
    } else {
        signalPipe.ending = 1;
    }
    const auto byte = static_cast<unsigned char>(number);
    if (write(signalPipe.writeFd, &byte, 1) < 0) {
        // The pipe is full: enough signals are already waiting to be seen.
    }
    errno = saved;
}

} // namespace

void installSignals() {
    if (signalPipe.readFd >= 0) {
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalPipe.readFd = fds[0];
        signalPipe.writeFd = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : endingSignals) {
        sigaction(number, &action, nullptr);
    }
    sigaction(SIGWINCH, &action, nullptr);
    signal(SIGPIPE, SIG_IGN); // a closed socket is lost carrier, seen by the transport
}

void removeSignals() {
    for (int number : endingSignals) {
        signal(number, SIG_DFL);
    }
    signal(SIGWINCH, SIG_DFL);
    if (signalPipe.readFd >= 0) {
        close(signalPipe.readFd);
        close(signalPipe.writeFd);
    }
    signalPipe = {};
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
