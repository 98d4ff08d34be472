// The terminal key decoder: a table of escape sequences naming the PC's extended keys, the BIOS
// scan codes of each key in its plain, Shift, Ctrl and Alt forms, and the US keyboard layout that
// gives ordinary characters their scan codes.
#include "platform/terminal/keys.h"

#include "platform/devices/bios.h"
#include "platform/terminal/cp437.h"

#include <array>
#include <cstring>

namespace host {

namespace {

constexpr char esc = 0x1B;
constexpr char ctrlC = 0x03;

// The extended keys a terminal reports by escape sequence.
enum class Key : uint8_t {
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    home,
    up,
    pageUp,
    left,
    right,
    end,
    down,
    pageDown,
    insert,
    del
};

// BIOS scan codes of an extended key alone and with Shift, Ctrl and Alt. Shift keeps the plain
// code for the cursor and editing keys: the BIOS reports the shift only in 0040:0017.
struct ExtendedCodes {
    uint8_t plain, shifted, control, alt;
};
constexpr std::array<ExtendedCodes, 22> extendedCodes = {{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, // F1..F3
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, // F4..F6
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70}, // F7..F9
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C}, // F10..F12
    {0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x8D, 0x98}, {0x49, 0x49, 0x84, 0x99}, // Home Up PgUp
    {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x75, 0x9F}, // Left Right End
    {0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x76, 0xA1}, {0x52, 0x52, 0x92, 0xA2}, // Down PgDn Ins
    {0x53, 0x53, 0x93, 0xA3},                                                     // Del
}};

// Escape sequences. CSI is ESC [, SS3 is ESC O, and the Linux console sends ESC [ [ A..E for
// F1..F5. A CSI or SS3 sequence may carry xterm's modifier parameter (ESC [ 1 ; 5 A).
enum class Form : uint8_t { csiFinal, csiTilde, ss3, linuxConsole };
struct Sequence {
    Form form;
    int number; // the final byte, or the number before "~"
    Key key;
};
constexpr std::array<Sequence, 45> sequences = {{
    // xterm and most terminals in their normal and application cursor modes
    {Form::ss3, 'P', Key::f1},
    {Form::ss3, 'Q', Key::f2},
    {Form::ss3, 'R', Key::f3},
    {Form::ss3, 'S', Key::f4},
    {Form::ss3, 'A', Key::up},
    {Form::ss3, 'B', Key::down},
    {Form::ss3, 'C', Key::right},
    {Form::ss3, 'D', Key::left},
    {Form::ss3, 'H', Key::home},
    {Form::ss3, 'F', Key::end},
    {Form::csiFinal, 'P', Key::f1},
    {Form::csiFinal, 'Q', Key::f2},
    {Form::csiFinal, 'R', Key::f3},
    {Form::csiFinal, 'S', Key::f4},
    {Form::csiFinal, 'A', Key::up},
    {Form::csiFinal, 'B', Key::down},
    {Form::csiFinal, 'C', Key::right},
    {Form::csiFinal, 'D', Key::left},
    {Form::csiFinal, 'H', Key::home},
    {Form::csiFinal, 'F', Key::end},
    // VT220 editing keypad and function keys (also rxvt's 7~ and 8~ for Home and End)
    {Form::csiTilde, 1, Key::home},
    {Form::csiTilde, 2, Key::insert},
    {Form::csiTilde, 3, Key::del},
    {Form::csiTilde, 4, Key::end},
    {Form::csiTilde, 5, Key::pageUp},
    {Form::csiTilde, 6, Key::pageDown},
    {Form::csiTilde, 7, Key::home},
    {Form::csiTilde, 8, Key::end},
    {Form::csiTilde, 11, Key::f1},
    {Form::csiTilde, 12, Key::f2},
    {Form::csiTilde, 13, Key::f3},
    {Form::csiTilde, 14, Key::f4},
    {Form::csiTilde, 15, Key::f5},
    {Form::csiTilde, 17, Key::f6},
    {Form::csiTilde, 18, Key::f7},
    {Form::csiTilde, 19, Key::f8},
    {Form::csiTilde, 20, Key::f9},
    {Form::csiTilde, 21, Key::f10},
    {Form::csiTilde, 23, Key::f11},
    {Form::csiTilde, 24, Key::f12},
    // the Linux console
    {Form::linuxConsole, 'A', Key::f1},
    {Form::linuxConsole, 'B', Key::f2},
    {Form::linuxConsole, 'C', Key::f3},
    {Form::linuxConsole, 'D', Key::f4},
    {Form::linuxConsole, 'E', Key::f5},
}};

// Scan codes of the US keyboard: each character of plainLayout or shiftedLayout comes from the
// key whose scan code stands at the same position in layoutScans.
constexpr char plainLayout[] = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./ ";
constexpr char shiftedLayout[] = "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>? ";
constexpr std::array<uint8_t, 48> layoutScans = {
    0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, // ` 1..0 - =
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x2B, // q..p [ ] \ .
    0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,             // a..l ; '
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,                   // z..m , . /
    0x39,                                                                         // space
};
static_assert(sizeof plainLayout - 1 == layoutScans.size());
static_assert(sizeof shiftedLayout - 1 == layoutScans.size());

constexpr uint8_t scanEsc = 0x01;
constexpr uint8_t scanBackspace = 0x0E;
constexpr uint8_t scanTab = 0x0F;
constexpr uint8_t scanEnter = 0x1C;
constexpr uint8_t scanCtrl2 = 0x03;     // Ctrl-2 (Ctrl-@) gives character 0
constexpr uint8_t scanAltDigit1 = 0x78; // Alt-1..Alt-9, then Alt-0 at 81h
constexpr uint8_t scanAltMinus = 0x82;
constexpr uint8_t scanAltEquals = 0x83;
constexpr uint8_t scanAltTab = 0xA5;
constexpr uint8_t scanLetterO = 0x18;
constexpr uint8_t scanLeftBracket = 0x1A;

// The key that types an ASCII character: its scan code, and whether Shift is held for it.
bool layoutKey(char character, uint8_t& scan, bool& shifted) {
    const char* at = std::strchr(plainLayout, character);
    shifted = at == nullptr;
    if (at == nullptr) {
        at = std::strchr(shiftedLayout, character);
    }
    if (at == nullptr || character == '\0') {
        return false;
    }
    scan = layoutScans[static_cast<size_t>(at - (shifted ? shiftedLayout : plainLayout))];
    return true;
}

void emit(DecodedInput& out, uint8_t character, uint8_t scan, uint8_t shift) {
    out.keys.push_back(pc::Keystroke{character, scan, shift});
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
constexpr int shiftModifier = 2;
uint8_t shiftFlagsOfModifier(int modifier) {
    const int bits = modifier > 1 ? modifier - 1 : 0;
    uint8_t flags = 0;
    if (bits & 1) {
        flags |= pc::shiftLeft;
    }
    if (bits & (2 | 8)) {
        flags |= pc::shiftAlt;
    }
    if (bits & 4) {
        flags |= pc::shiftControl;
    }
    return flags;
}

void emitExtended(DecodedInput& out, Key key, int modifier) {
    const ExtendedCodes& codes = extendedCodes[static_cast<size_t>(key)];
    const uint8_t flags = shiftFlagsOfModifier(modifier);
    // The BIOS gives Alt precedence over Ctrl, and Ctrl over Shift, when several are held.
    const uint8_t scan = (flags & pc::shiftAlt)       ? codes.alt
                         : (flags & pc::shiftControl) ? codes.control
                         : (flags & pc::shiftLeft)    ? codes.shifted
                                                      : codes.plain;
    emit(out, 0, scan, flags);
}

bool emitSequence(DecodedInput& out, Form form, int number, int modifier) {
    for (const Sequence& sequence : sequences) {
        if (sequence.form == form && sequence.number == number) {
            emitExtended(out, sequence.key, modifier);
            return true;
        }
    }
    return false;
}

// An ASCII byte typed alone.
void decodePlainByte(DecodedInput& out, uint8_t byte) {
    switch (byte) {
    case ctrlC:
        ++out.ctrlBreaks;
        return;
    case '\r':
        emit(out, '\r', scanEnter, 0);
        return;
    case '\n': // Ctrl-Enter
        emit(out, '\n', scanEnter, pc::shiftControl);
        return;
    case 0x7F:
    case '\b':
        emit(out, '\b', scanBackspace, 0);
        return;
    case '\t':
        emit(out, '\t', scanTab, 0);
        return;
    case 0x00:
        emit(out, 0, scanCtrl2, pc::shiftControl);
        return;
    default:
        break;
    }
    uint8_t scan = 0;
    bool shifted = false;
    if (byte < 0x20) {
        // Ctrl with a letter (its code - 60h) or with one of \ ] ^ _ (the key's code - 40h)
        layoutKey(static_cast<char>(byte + (byte <= 0x1A ? 0x60 : 0x40)), scan, shifted);
        emit(out, byte, scan, pc::shiftControl);
        return;
    }
    layoutKey(static_cast<char>(byte), scan, shifted);
    emit(out, byte, scan, shifted ? pc::shiftLeft : 0);
}

// ESC and an ASCII byte: Alt held with that key.
void decodeAltByte(DecodedInput& out, uint8_t byte) {
    uint8_t scan = 0;
    bool shifted = false;
    if (byte >= '1' && byte <= '9') {
        emit(out, 0, static_cast<uint8_t>(scanAltDigit1 + (byte - '1')), pc::shiftAlt);
    } else if (byte == '0') {
        emit(out, 0, static_cast<uint8_t>(scanAltDigit1 + 9), pc::shiftAlt);
    } else if (byte == '-') {
        emit(out, 0, scanAltMinus, pc::shiftAlt);
    } else if (byte == '=') {
        emit(out, 0, scanAltEquals, pc::shiftAlt);
    } else if (byte == ctrlC) {
        ++out.ctrlBreaks;
    } else if (byte == '\r' || byte == '\n') {
        emit(out, 0, scanEnter, pc::shiftAlt);
    } else if (byte == 0x7F || byte == '\b') {
        emit(out, 0, scanBackspace, pc::shiftAlt);
    } else if (byte == '\t') {
        emit(out, 0, scanAltTab, pc::shiftAlt);
    } else if (byte == ' ') {
        emit(out, ' ', layoutScans.back(), pc::shiftAlt);
    } else if (byte >= 0x01 && byte <= 0x1A) {
        layoutKey(static_cast<char>(byte + 0x60), scan, shifted);
        emit(out, 0, scan, pc::shiftAlt | pc::shiftControl);
    } else if (byte > 0x20 && byte < 0x7F && layoutKey(static_cast<char>(byte), scan, shifted)) {
        emit(out, 0, scan, static_cast<uint8_t>(pc::shiftAlt | (shifted ? pc::shiftLeft : 0)));
    }
}

bool isParameterByte(uint8_t byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool isIntermediateByte(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool isFinalByte(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// The numbers of a parameter string such as "1;5"; absent ones stay 0.
void readParameters(std::string_view text, int& first, int& second) {
    first = 0;
    second = 0;
    int* into = &first;
    for (char c : text) {
        if (c == ';') {
            if (into == &second) {
                return;
            }
            into = &second;
        } else if (c >= '0' && c <= '9' && *into < 10000) {
            *into = *into * 10 + (c - '0');
        }
    }
}

// Decodes the sequence at the start of text (text[0] is ESC): answers the bytes it takes, or 0
// when the sequence is not complete yet.
size_t decodeEscape(DecodedInput& out, std::string_view text) {
    if (text.size() < 2) {
        return 0;
    }
    const auto second = static_cast<uint8_t>(text[1]);
    if (second == '[' || second == 'O') {
        if (text.size() < 3) {
            return 0;
        }
        if (second == '[' && text[2] == '[') {
            if (text.size() < 4) {
                return 0;
            }
            emitSequence(out, Form::linuxConsole, text[3], 1);
            return 4;
        }
        size_t at = 2;
        while (at < text.size() && isParameterByte(static_cast<uint8_t>(text[at]))) {
            ++at;
        }
        const size_t parametersEnd = at;
        // rxvt ends a shifted editing key with "$" (ESC [ 5 $) where the others send "~".
        if (second == '[' && at < text.size() && text[at] == '$') {
            int first = 0;
            int unused = 0;
            readParameters(text.substr(2, parametersEnd - 2), first, unused);
            emitSequence(out, Form::csiTilde, first, shiftModifier);
            return at + 1;
        }
        while (at < text.size() && isIntermediateByte(static_cast<uint8_t>(text[at]))) {
            ++at;
        }
        if (at == text.size()) {
            return 0;
        }
        const auto final = static_cast<uint8_t>(text[at]);
        if (!isFinalByte(final)) {
            return at; // broken off by another byte: drop what came before it
        }
        int first = 0;
        int modifier = 0;
        readParameters(text.substr(2, parametersEnd - 2), first, modifier);
        if (second == 'O') {
            // Old xterms put the modifier straight after the SS3 (ESC O 2 P).
            emitSequence(out, Form::ss3, final, first);
        } else if (final == '~') {
            emitSequence(out, Form::csiTilde, first, modifier);
        } else if (final == 'Z') {
            emit(out, 0, scanTab, pc::shiftLeft);
        } else if (final >= 'a' && final <= 'd' && parametersEnd == 2) {
            // rxvt's Shift+arrows: ESC [ a .. ESC [ d
            emitSequence(out, Form::csiFinal, final - 'a' + 'A', shiftModifier);
        } else {
            emitSequence(out, Form::csiFinal, final, modifier);
        }
        return at + 1;
    }
    if (second == static_cast<uint8_t>(esc)) {
        emit(out, esc, scanEsc, 0); // the first ESC was typed alone
        return 1;
    }
    if (second >= 0x80) {
        return 1; // Alt with a non-ASCII character: the character comes through alone
    }
    decodeAltByte(out, second);
    return 2;
}

// The length of the UTF-8 character that starts with lead, or 0 for a byte that cannot start one.
size_t utf8Length(uint8_t lead) {
    return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
}

// Decodes the character at the start of text (a lead byte of 80h or above): bytes taken, or 0
// when the character is not complete yet.
size_t decodeUtf8(DecodedInput& out, std::string_view text) {
    const size_t length = utf8Length(static_cast<uint8_t>(text[0]));
    if (length == 0) {
        return 1;
    }
    for (size_t at = 1; at < length; ++at) {
        if (at == text.size()) {
            return 0;
        }
        if ((static_cast<uint8_t>(text[at]) & 0xC0) != 0x80) {
            return at; // malformed: drop the broken start
        }
    }
    const std::string character = utf8ToCp437(text.substr(0, length));
    if (!character.empty()) {
        emit(out, static_cast<uint8_t>(character[0]), 0, 0);
    }
    return length;
}

} // namespace

void decodeInput(KeyDecoder& decoder, std::string_view bytes, uint64_t nowMicros,
                 DecodedInput& out) {
    if (decoder.pending.empty()) {
        decoder.pendingSinceMicros = nowMicros;
    }
    decoder.pending.append(bytes);
    std::string_view text = decoder.pending;
    while (!text.empty()) {
        const auto lead = static_cast<uint8_t>(text[0]);
        size_t taken = 1;
        if (lead == static_cast<uint8_t>(esc)) {
            taken = decodeEscape(out, text);
        } else if (lead >= 0x80) {
            taken = decodeUtf8(out, text);
        } else {
            decodePlainByte(out, lead);
        }
        if (taken == 0) {
            if (text.size() > maxSequenceLength) {
                text = {}; // an endless sequence: drop it
            }
            break;
        }
        text.remove_prefix(taken);
    }
    const std::string rest(text);
    if (rest.size() != decoder.pending.size()) {
        decoder.pendingSinceMicros = nowMicros;
    }
    decoder.pending = rest;
}

void decodeTimeout(KeyDecoder& decoder, uint64_t nowMicros, DecodedInput& out) {
    if (decoder.pending.empty() || nowMicros < decoderDeadline(decoder)) {
        return;
    }
    if (decoder.pending == "\x1b") {
        emit(out, esc, scanEsc, 0);
    } else if (decoder.pending == "\x1b[") {
        emit(out, 0, scanLeftBracket, pc::shiftAlt);
    } else if (decoder.pending == "\x1bO") {
        emit(out, 0, scanLetterO, pc::shiftAlt | pc::shiftLeft);
    }
    decoder.pending.clear();
}

uint64_t decoderDeadline(const KeyDecoder& decoder) {
    return decoder.pending.empty() ? 0 : decoder.pendingSinceMicros + escapeTimeoutMicros;
}

} // namespace host
