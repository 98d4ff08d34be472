// The idle probe: a program on the emulated PC that polls the keyboard in a loop, as the door's
// key input does, and reports the moment it sees each key (CLOCK_MONOTONIC nanoseconds, 8 bytes)
// on the descriptor named by its first argument. "q" ends it.
#include "platform/devices/crt.h"
#include "platform/host/run.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int reportFd = -1;

void pollKeyboard() {
    for (;;) {
        if (!pc::crtKeyPressed()) {
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint8_t key = pc::crtReadKey();
        if (key == 0) {
            pc::crtReadKey();
        }
        const uint64_t nanos = static_cast<uint64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (write(reportFd, &nanos, sizeof nanos) != sizeof nanos || key == 'q') {
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    reportFd = std::atoi(argv[1]);
    return host::runDoor(argc, argv, pollKeyboard, {});
}
