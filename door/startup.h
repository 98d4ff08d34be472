// Start-up and exit: the door comes up (display state, switches, BBS files, FOSSIL test, serial
// line) and the exit procedure takes it down on every end after that (write-back, line released,
// display restored, end banner).
#pragma once

#include <cstdint>

namespace door {

struct StartupState {
    uint8_t savedVideoMode = 0;
    uint8_t savedTextAttribute = 0;
    bool monochromeVideo = false;
    void (*previousExitProcedure)() = nullptr;
    // Drops the keys pending at both ends; key input installs its flushInput here at start.
    void (*flushInput)() = nullptr;
};

extern StartupState startupState;

void startDoor();
void doorExitProcedure();

} // namespace door
