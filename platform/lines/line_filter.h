// What the filters of a line's chain share. Each is a plain struct with the operations it acts
// in, under the same names: receiveUp (bytes from the stage below, appended for the one above),
// sendDown (the door's bytes, appended for the stage below), releaseHeld (held input whose time
// is up, for the one above) and heldInputDueMillis (-1: nothing held). A missing one passes the
// bytes as they are.
#pragma once

#include <cstdint>
#include <time.h>

namespace host {

// The start of something that may still come in the next read is held this long: a terminal
// writes a report or a UTF-8 character at once, but a client may send it in pieces a round trip
// apart (Nagle). A lone ESC, or a code page 437 byte that could start a UTF-8 character, typed
// meanwhile reaches the door this much later.
constexpr int pieceHoldMillis = 300;

inline uint64_t lineMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Milliseconds from now until due, 0 once it has passed.
inline int millisUntil(uint64_t due) {
    const uint64_t now = lineMillis();
    return now < due ? static_cast<int>(due - now) : 0;
}

} // namespace host
