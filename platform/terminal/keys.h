// Decoding of the sysop terminal's input bytes into BIOS keystrokes: the escape sequences that
// xterm, VT220-style terminals and the Linux console send for function, cursor and editing keys
// with their Shift, Ctrl and Alt forms, Alt with a key as ESC and the key, ordinary characters
// with their PC scan codes, and UTF-8 input as code page 437. The decoder is pure: bytes and the
// time they were read go in, keystrokes come out, so tests can drive it.
#pragma once

#include "platform/board/host.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A lone ESC is the Esc key when nothing follows it within this time; terminals send the bytes
// of one sequence together.
constexpr uint64_t escapeTimeoutMicros = 30000;
// Hostile or unknown input cannot grow the pending sequence past this many bytes.
constexpr size_t maxSequenceLength = 32;

struct KeyDecoder {
    std::string pending;             // an escape sequence or UTF-8 character not yet complete
    uint64_t pendingSinceMicros = 0; // when the first byte of pending was read
};

struct DecodedInput {
    std::vector<pc::Keystroke> keys;
    int ctrlBreaks = 0; // Ctrl-C is the PC's Ctrl-Break, not a key
};

// Decodes bytes read at nowMicros; an incomplete sequence at the end stays pending.
void decodeInput(KeyDecoder& decoder, std::string_view bytes, uint64_t nowMicros,
                 DecodedInput& out);
// Called when nothing more has arrived: a sequence pending for escapeTimeoutMicros is settled
// (a lone ESC becomes the Esc key, ESC and a character the Alt form, anything else is dropped).
void decodeTimeout(KeyDecoder& decoder, uint64_t nowMicros, DecodedInput& out);
// When decodeTimeout has work to do, or 0 with nothing pending.
uint64_t decoderDeadline(const KeyDecoder& decoder);

} // namespace host
