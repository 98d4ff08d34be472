// The DEL-to-BS filter of a line's chain: Linux terminals and clients send DEL (7Fh) for
// Backspace, and the door erases on BS (08h), the erase a PC terminal sends. It sits below the
// UTF-8 filter, on the byte the terminal sent: a UTF-8 caller's "⌂" (7Fh's glyph) erases nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct DeleteToBackspace {};

inline void receiveUp(DeleteToBackspace, const uint8_t* bytes, size_t count,
                      std::vector<uint8_t>& up) {
    constexpr uint8_t deleteCharacter = 0x7F;
    constexpr uint8_t backspaceCharacter = 0x08;
    const size_t start = up.size();
    up.resize(start + count);
    std::replace_copy(bytes, bytes + count, up.begin() + static_cast<ptrdiff_t>(start),
                      deleteCharacter, backspaceCharacter);
}

} // namespace host
