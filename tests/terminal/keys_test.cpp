// The key decoder against the bytes real terminals send: xterm, VT220-style and the Linux
// console, with the BIOS keystroke (character, scan code, shift bits) each must give.
#include "platform/terminal/keys.h"

#include "platform/devices/bios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::DecodedInput;
using host::KeyDecoder;

constexpr uint8_t shift = pc::shiftLeft;
constexpr uint8_t ctrl = pc::shiftControl;
constexpr uint8_t alt = pc::shiftAlt;

struct KeyCase {
    const char* name;
    std::string bytes;
    uint8_t character;
    uint8_t scan;
    uint8_t shiftFlags;
};

const KeyCase keyCases[] = {
    {"xterm F1", "\x1bOP", 0, 0x3B, 0},
    {"xterm F4", "\x1bOS", 0, 0x3E, 0},
    {"xterm F5", "\x1b[15~", 0, 0x3F, 0},
    {"xterm F10", "\x1b[21~", 0, 0x44, 0},
    {"xterm F11", "\x1b[23~", 0, 0x85, 0},
    {"xterm F12", "\x1b[24~", 0, 0x86, 0},
    {"xterm Shift-F1", "\x1b[1;2P", 0, 0x54, shift},
    {"xterm Shift-F10", "\x1b[21;2~", 0, 0x5D, shift},
    {"xterm Shift-F11", "\x1b[23;2~", 0, 0x87, shift},
    {"xterm Ctrl-F1", "\x1b[1;5P", 0, 0x5E, ctrl},
    {"xterm Ctrl-F11", "\x1b[23;5~", 0, 0x89, ctrl},
    {"xterm Ctrl-F12", "\x1b[24;5~", 0, 0x8A, ctrl},
    {"xterm Alt-F1", "\x1b[1;3P", 0, 0x68, alt},
    {"xterm Alt-F10", "\x1b[21;3~", 0, 0x71, alt},
    {"xterm Alt-F12", "\x1b[24;3~", 0, 0x8C, alt},
    {"xterm Ctrl-Alt-F1 (Alt wins)", "\x1b[1;7P", 0, 0x68, ctrl | alt},
    {"old xterm Shift-F1", "\x1bO2P", 0, 0x54, shift},
    {"VT220 F1", "\x1b[11~", 0, 0x3B, 0},
    {"VT220 F4", "\x1b[14~", 0, 0x3E, 0},
    {"Linux console F1", "\x1b[[A", 0, 0x3B, 0},
    {"Linux console F5", "\x1b[[E", 0, 0x3F, 0},
    {"Linux console F6", "\x1b[17~", 0, 0x40, 0},
    {"Up", "\x1b[A", 0, 0x48, 0},
    {"Up in application mode", "\x1bOA", 0, 0x48, 0},
    {"Down", "\x1b[B", 0, 0x50, 0},
    {"Right", "\x1b[C", 0, 0x4D, 0},
    {"Left", "\x1b[D", 0, 0x4B, 0},
    {"xterm Home", "\x1b[H", 0, 0x47, 0},
    {"xterm End", "\x1bOF", 0, 0x4F, 0},
    {"VT220 Home", "\x1b[1~", 0, 0x47, 0},
    {"VT220 End", "\x1b[4~", 0, 0x4F, 0},
    {"rxvt Home", "\x1b[7~", 0, 0x47, 0},
    {"Insert", "\x1b[2~", 0, 0x52, 0},
    {"Delete", "\x1b[3~", 0, 0x53, 0},
    {"PgUp", "\x1b[5~", 0, 0x49, 0},
    {"PgDn", "\x1b[6~", 0, 0x51, 0},
    {"xterm Shift+Up", "\x1b[1;2A", 0, 0x48, shift},
    {"xterm Shift+Insert", "\x1b[2;2~", 0, 0x52, shift},
    {"xterm Shift+Delete", "\x1b[3;2~", 0, 0x53, shift},
    {"xterm Shift+Down", "\x1b[1;2B", 0, 0x50, shift},
    {"xterm Shift+Right", "\x1b[1;2C", 0, 0x4D, shift},
    {"xterm Shift+Left", "\x1b[1;2D", 0, 0x4B, shift},
    {"xterm Shift+Home", "\x1b[1;2H", 0, 0x47, shift},
    {"xterm Shift+End", "\x1b[1;2F", 0, 0x4F, shift},
    {"xterm Shift+PgUp", "\x1b[5;2~", 0, 0x49, shift},
    {"xterm Shift+PgDn", "\x1b[6;2~", 0, 0x51, shift},
    {"rxvt Shift+Up", "\x1b[a", 0, 0x48, shift},
    {"rxvt Shift+Left", "\x1b[d", 0, 0x4B, shift},
    {"rxvt Shift+PgUp", "\x1b[5$", 0, 0x49, shift},
    {"rxvt Shift+Insert", "\x1b[2$", 0, 0x52, shift},
    {"rxvt Shift+Delete", "\x1b[3$", 0, 0x53, shift},
    {"rxvt Shift+Home", "\x1b[7$", 0, 0x47, shift},
    {"rxvt Shift+End", "\x1b[8$", 0, 0x4F, shift},
    {"xterm Ctrl-Left", "\x1b[1;5D", 0, 0x73, ctrl},
    {"xterm Ctrl-Right", "\x1b[1;5C", 0, 0x74, ctrl},
    {"xterm Ctrl-End", "\x1b[1;5F", 0, 0x75, ctrl},
    {"xterm Ctrl-PgDn", "\x1b[6;5~", 0, 0x76, ctrl},
    {"xterm Ctrl-Home", "\x1b[1;5H", 0, 0x77, ctrl},
    {"xterm Ctrl-PgUp", "\x1b[5;5~", 0, 0x84, ctrl},
    {"xterm Alt-Up", "\x1b[1;3A", 0, 0x98, alt},
    {"Shift-Tab", "\x1b[Z", 0, 0x0F, shift},
    {"Alt-c",
     "\x1b"
     "c",
     0, 0x2E, alt},
    {"Alt-C (with Shift)",
     "\x1b"
     "C",
     0, 0x2E, alt | shift},
    {"Alt-q", "\x1bq", 0, 0x10, alt},
    {"Alt-1",
     "\x1b"
     "1",
     0, 0x78, alt},
    {"Alt-9",
     "\x1b"
     "9",
     0, 0x80, alt},
    {"Alt-0",
     "\x1b"
     "0",
     0, 0x81, alt},
    {"Alt-minus", "\x1b-", 0, 0x82, alt},
    {"Alt-equals", "\x1b=", 0, 0x83, alt},
    {"Alt-semicolon", "\x1b;", 0, 0x27, alt},
    {"Enter", "\r", '\r', 0x1C, 0},
    {"Ctrl-Enter", "\n", '\n', 0x1C, ctrl},
    {"Backspace as DEL", "\x7f", '\b', 0x0E, 0},
    {"Backspace as BS", "\b", '\b', 0x0E, 0},
    {"Tab", "\t", '\t', 0x0F, 0},
    {"a", "a", 'a', 0x1E, 0},
    {"A", "A", 'A', 0x1E, shift},
    {"1", "1", '1', 0x02, 0},
    {"!", "!", '!', 0x02, shift},
    {"space", " ", ' ', 0x39, 0},
    {"slash", "/", '/', 0x35, 0},
    {"Ctrl-A", "\x01", 0x01, 0x1E, ctrl},
    {"Ctrl-Z", "\x1a", 0x1A, 0x2C, ctrl},
    {"Ctrl-backslash", "\x1c", 0x1C, 0x2B, ctrl},
    {"Ctrl-^ (Ctrl-6)", "\x1e", 0x1E, 0x07, ctrl},
    {"Ctrl-_", "\x1f", 0x1F, 0x0C, ctrl},
    {"UTF-8 e acute", "\xc3\xa9", 0x82, 0, 0},
    {"UTF-8 box corner", "\xe2\x94\x8c", 0xDA, 0, 0},
    {"UTF-8 diamond", "\xe2\x99\xa6", 0x04, 0, 0},
};

std::vector<pc::Keystroke> decodeAll(KeyDecoder& decoder, const std::string& bytes,
                                     uint64_t now = 0, int* breaks = nullptr) {
    DecodedInput out;
    host::decodeInput(decoder, bytes, now, out);
    if (breaks != nullptr) {
        *breaks = out.ctrlBreaks;
    }
    return out.keys;
}

TEST(KeyDecoder, RealTerminalSequencesGiveBiosKeystrokes) {
    for (const KeyCase& c : keyCases) {
        KeyDecoder decoder;
        const auto keys = decodeAll(decoder, c.bytes);
        ASSERT_EQ(keys.size(), 1u) << c.name;
        EXPECT_EQ(keys[0].character, c.character) << c.name;
        EXPECT_EQ(keys[0].scanCode, c.scan) << c.name;
        EXPECT_EQ(keys[0].shiftFlags, c.shiftFlags) << c.name;
        EXPECT_TRUE(decoder.pending.empty()) << c.name;
    }
}

TEST(KeyDecoder, SequencesSplitAcrossReadsStillDecode) {
    for (const KeyCase& c : keyCases) {
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            KeyDecoder decoder;
            auto keys = decodeAll(decoder, c.bytes.substr(0, cut), 1000);
            EXPECT_TRUE(keys.empty()) << c.name << " cut at " << cut;
            keys = decodeAll(decoder, c.bytes.substr(cut), 2000);
            ASSERT_EQ(keys.size(), 1u) << c.name << " cut at " << cut;
            EXPECT_EQ(keys[0].scanCode, c.scan) << c.name << " cut at " << cut;
        }
    }
}

TEST(KeyDecoder, SeveralKeysInOneRead) {
    KeyDecoder decoder;
    const auto keys = decodeAll(decoder, "\x1bOPab\x1b[1;2A\r");
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].scanCode, 0x3B);
    EXPECT_EQ(keys[1].character, 'a');
    EXPECT_EQ(keys[2].character, 'b');
    EXPECT_EQ(keys[3].scanCode, 0x48);
    EXPECT_EQ(keys[3].shiftFlags, shift);
    EXPECT_EQ(keys[4].character, '\r');
}

TEST(KeyDecoder, LoneEscapeIsEscAfterThePause) {
    KeyDecoder decoder;
    EXPECT_TRUE(decodeAll(decoder, "\x1b", 1000).empty());
    EXPECT_EQ(host::decoderDeadline(decoder), 1000 + host::escapeTimeoutMicros);

    DecodedInput early;
    host::decodeTimeout(decoder, 1000 + host::escapeTimeoutMicros - 1, early);
    EXPECT_TRUE(early.keys.empty());

    DecodedInput late;
    host::decodeTimeout(decoder, 1000 + host::escapeTimeoutMicros, late);
    ASSERT_EQ(late.keys.size(), 1u);
    EXPECT_EQ(late.keys[0].character, 0x1B);
    EXPECT_EQ(late.keys[0].scanCode, 0x01);
    EXPECT_EQ(host::decoderDeadline(decoder), 0u);
}

TEST(KeyDecoder, EscapeTypedTwiceGivesTwoEscKeys) {
    KeyDecoder decoder;
    auto keys = decodeAll(decoder, "\x1b\x1b", 0);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].scanCode, 0x01);
    DecodedInput out;
    host::decodeTimeout(decoder, host::escapeTimeoutMicros, out);
    ASSERT_EQ(out.keys.size(), 1u);
    EXPECT_EQ(out.keys[0].scanCode, 0x01);
}

TEST(KeyDecoder, CtrlCIsCtrlBreakNotAKey) {
    KeyDecoder decoder;
    int breaks = 0;
    const auto keys = decodeAll(decoder,
                                "a\x03"
                                "b",
                                0, &breaks);
    EXPECT_EQ(breaks, 1);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].character, 'a');
    EXPECT_EQ(keys[1].character, 'b');
}

TEST(KeyDecoder, UnknownAndEndlessSequencesAreDroppedAndInputGoesOn) {
    KeyDecoder decoder;
    auto keys = decodeAll(decoder, "\x1b[99~x");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, 'x');

    keys = decodeAll(decoder, "\x1b[" + std::string(200, '1'));
    EXPECT_TRUE(keys.empty());
    EXPECT_LE(decoder.pending.size(), host::maxSequenceLength);
    keys = decodeAll(decoder, "y");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, 'y');
}

TEST(KeyDecoder, CharactersWithoutACodePage437FormAreDropped) {
    KeyDecoder decoder;
    // the euro sign, then a broken UTF-8 start, then a plain letter
    const auto keys = decodeAll(decoder, "\xe2\x82\xac\xc3z");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, 'z');
}

TEST(KeyDecoder, IncompleteSequenceAtThePauseBecomesItsAltForm) {
    KeyDecoder decoder;
    decodeAll(decoder, "\x1b[", 0);
    DecodedInput out;
    host::decodeTimeout(decoder, host::escapeTimeoutMicros, out);
    ASSERT_EQ(out.keys.size(), 1u);
    EXPECT_EQ(out.keys[0].scanCode, 0x1A); // Alt-[
    EXPECT_EQ(out.keys[0].shiftFlags, alt);
}

} // namespace
