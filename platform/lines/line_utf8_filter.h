// The UTF-8 filter of a line's chain, at its top: the caller's typing read as UTF-8 into code page
// 437, and on a UTF-8 terminal the door's bytes sent as their glyphs. On a line whose typing may be
// code page 437 too (,utf8in) the start of a character that goes no further is held a while.
#pragma once

#include "platform/lines/utf8line.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct Utf8Filter {
    bool sending = false; // the door's bytes go out as UTF-8 (typing is read as UTF-8 always)
    Utf8Receiver receiver;
    uint64_t partialHeldUntil = 0; // when a character begun on a ,utf8in line is settled
};

// The filter a line of this character set has; false for code page 437 (none) and automatic (the
// check of the terminal decides).
bool startUtf8Filter(Utf8Filter& filter, LineCharset charset);

void receiveUp(Utf8Filter& filter, const uint8_t* bytes, size_t count, std::vector<uint8_t>& up);
inline void sendDown(const Utf8Filter&, const uint8_t* bytes, size_t count,
                     std::vector<uint8_t>& down) {
    utf8Send(bytes, count, down);
}
// Door bytes that fit in room bytes below: three at most for each, and none of them is FFh, so
// the telnet filter beneath doubles nothing.
inline size_t utf8SendRoom(size_t room) {
    return room / utf8PerByte;
}
// A character begun on a ,utf8in line that has not gone on for a while was code page 437.
void releaseHeld(Utf8Filter& filter, std::vector<uint8_t>& up);
int heldInputDueMillis(const Utf8Filter& filter);

} // namespace host
