// Text output streams with a 128-byte buffer and replaceable open, write, flush and close actions,
// the way the classic DOS runtime keeps a text file. consoleOutput is the console's output: by
// default its write action hands the buffer to the CRT character writer; a program may install
// its own actions (the local ANSI interpreter does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

struct TextStream;
// An action answers 0 for success or a runtime error number, which ends the program.
using TextAction = int (*)(TextStream& stream);

struct TextStream {
    static constexpr size_t bufferSize = 128;
    std::array<uint8_t, bufferSize> buffer{};
    size_t bufferPos = 0; // bytes waiting in buffer
    TextAction openAction = nullptr;
    TextAction writeAction = nullptr; // called when the buffer is full
    TextAction flushAction = nullptr; // called at the end of every write
    TextAction closeAction = nullptr;
};

extern TextStream consoleOutput;

// Puts the bytes into the buffer, calling writeAction each time it fills and flushAction at the
// end.
void writeText(TextStream& stream, const uint8_t* text, size_t length);
void writeText(TextStream& stream, std::string_view text);
// CR LF, as a line end is written.
void writeLineEnd(TextStream& stream);
void openText(TextStream& stream);
void closeText(TextStream& stream);

} // namespace pc
