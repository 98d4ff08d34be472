// The UTF-8 layer of a line: every door byte out, every code page 437 character typed in, split
// and malformed input, the terminal check's cursor reports and erasing, and the choice among a
// telnet client's character sets.
#include "platform/lines/utf8line.h"

#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

std::string sent(std::string_view door) {
    Bytes out;
    host::utf8Send(reinterpret_cast<const uint8_t*>(door.data()), door.size(), out);
    return std::string(out.begin(), out.end());
}

// Feeds each chunk as one read.
std::string received(const std::vector<std::string>& chunks) {
    host::Utf8Receiver receiver;
    Bytes out;
    for (const std::string& chunk : chunks)
        host::utf8Receive(receiver, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                          out);
    return std::string(out.begin(), out.end());
}

TEST(Utf8Send, EveryByteGoesAsItsGlyphOrAsTheControlItIs) {
    const std::string controls = "\x00\x07\x08\x0A\x0D\x1B"s;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string door(1, static_cast<char>(byte));
        const std::string out = sent(door);
        SCOPED_TRACE(byte);
        if (controls.find(static_cast<char>(byte)) != std::string::npos ||
            (byte >= 0x20 && byte < 0x7F)) {
            EXPECT_EQ(out, door);
            continue;
        }
        // The glyph the sysop's screen shows, in UTF-8 of two or three bytes, read back as the
        // same byte; FFh never appears, so telnet beneath has nothing to double.
        EXPECT_EQ(out, host::cp437ToUtf8(door));
        EXPECT_GE(out.size(), 2u);
        EXPECT_LE(out.size(), host::utf8PerByte);
        EXPECT_EQ(out.find('\xFF'), std::string::npos);
        EXPECT_EQ(host::utf8ToCp437(out), door);
    }
}

TEST(Utf8Send, TextSequencesAndGlyphsTogether) {
    const struct {
        std::string door;
        std::string utf8;
    } cases[] = {
        {"\x1b[1;33m\xDA\xAF tag\x1b[0m\r\n", "\x1b[1;33m\u250C\u00BB tag\x1b[0m\r\n"},
        {"\xC0\xC4 Gr\x81\xE1"
         "e",
         "\u2514\u2500 Gr\u00FC\u00DF"
         "e"},
        {"\x01\x09\x0C\x7F\xFF", "\u263A\u25CB\u2640\u2302\u00A0"},
        {"\x1b[2J\x1b[10;20H\a\b", "\x1b[2J\x1b[10;20H\a\b"},
        {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sent(c.door), c.utf8) << c.door;
}

bool isGlyphOfControl(int byte) {
    return (byte >= 0x01 && byte < 0x20) || byte == 0x7F;
}

// Only real control characters act as controls: the glyph of a control byte typed as Unicode ("♪"
// of 0Dh, "←" of 1Bh, "☺" of 01h) is no Enter, Esc or key and arrives as "?".
TEST(Utf8Receive, EveryCodePage437CharacterTypedInArrivesAsItsByteButGlyphsOfControls) {
    for (int byte = 1; byte < 256; ++byte) {
        const std::string utf8 = host::cp437ToUtf8(std::string(1, static_cast<char>(byte)));
        const char expected = isGlyphOfControl(byte) ? '?' : static_cast<char>(byte);
        EXPECT_EQ(received({utf8}), std::string(1, expected)) << byte;
    }
    // What the layer sends comes back as the door's bytes, the controls that go as they are
    // included; those that go as glyphs come back as "?".
    std::string everyByte;
    std::string back;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
        const bool asGlyph = isGlyphOfControl(byte) && byte != 0x07 && byte != 0x08 &&
                             byte != 0x0A && byte != 0x0D && byte != 0x1B;
        back += asGlyph ? '?' : static_cast<char>(byte);
    }
    EXPECT_EQ(received({sent(everyByte)}), back);
    EXPECT_EQ(received({"\u266A\u2190\u263A\u2302\r\x1b"}), "????\r\x1b");
    // Other fonts' forms of the same glyphs.
    EXPECT_EQ(received({"\u03B2\u03BC\u2126\u2205\u03D5\u2208\u220E"}),
              "\xE1\xE6\xEA\xED\xED\xEE\xFE");
}

TEST(Utf8Receive, ASequenceSplitAtAnyByteIsJoined) {
    const std::string typed = "Gr\u00FC\u00DF"
                              "e \u2500 ok \u00E9\U0001F600!";
    const std::string expected = "Gr\x81\xE1"
                                 "e \xC4 ok \x82?!";
    EXPECT_EQ(received({typed}), expected);
    for (size_t split = 1; split < typed.size(); ++split)
        EXPECT_EQ(received({typed.substr(0, split), typed.substr(split)}), expected) << split;
    std::vector<std::string> oneByteReads;
    for (char byte : typed)
        oneByteReads.emplace_back(1, byte);
    EXPECT_EQ(received(oneByteReads), expected);
}

TEST(Utf8Receive, MalformedPiecesAreQuestionMarksAndNeverTakeTheNextCharacter) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {"stray continuation",
         {"a\x80"
          "b"},
         "a?b"},
        {"cut short by ASCII",
         {"\xC3"
          "A"},
         "?A"},
        {"cut short by CR across reads", {"\xE2\x94", "\r"}, "?\r"},
        {"cut short by another lead", {"\xE2\xC3\xA9"}, "?\x82"},
        {"overlong two bytes", {"\xC0\x80\xC1\xBF"}, "????"},
        {"overlong three bytes", {"\xE0\x80\xAF"}, "???"},
        {"overlong four bytes", {"\xF0\x8F\xBF\xBF"}, "????"},
        {"surrogate", {"\xED\xA0\x80"}, "???"},
        {"above U+10FFFF", {"\xF4\x90\x80\x80", "\xF5\x80"}, "??????"},
        {"never in UTF-8",
         {"\xFE\xFF"
          "x"},
         "??x"},
        {"C1 control", {"\xC2\x85"}, "?"},
        {"lacking in code page 437", {"\u20AC\u00C0\U0001F600"}, "???"},
        {"controls and keys as they are", {"\x1b[A\b\x7f\r\n\x03"}, "\x1b[A\b\x7f\r\n\x03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(received(c.chunks), c.expected) << c.name;
}

// Typing read as UTF-8 where it is valid UTF-8 and as code page 437 otherwise (,utf8in): each
// malformed piece is its own bytes, also when a read cut it; what stays incomplete is settled as
// code page 437 when nothing more comes.
TEST(Utf8Receive, OrCodePage437TakesWhatIsNotUtf8AsCodePage437) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {"cafe in UTF-8", {"caf\xC3\xA9"}, "caf\x82"},
        {"cafe in code page 437", {"caf\x82"}, "caf\x82"},
        {"a lone high byte", {"\xE9t\xE9"}, "\xE9t\xE9"},
        {"a sequence split across reads", {"caf\xC3", "\xA9!"}, "caf\x82!"},
        {"a three-byte one split twice", {"\xE2", "\x94", "\x80"}, "\xC4"},
        {"truncated across reads",
         {"\xC3", "A"},
         "\xC3"
         "A"},
        {"truncated by another lead", {"\xE2\x94\xC3\xA9"}, "\xE2\x94\x82"},
        {"left incomplete", {"ab\xE2\x94"}, "ab\xE2\x94"},
        {"box drawing of code page 437", {"\xDA\xC4\xC4"}, "\xDA\xC4\xC4"},
        {"a C1 control is code page 437", {"\xC2\x85"}, "\xC2\x85"},
        {"lacking in code page 437", {"\u20AC"}, "?"},
        {"glyph of a control", {"\u266A\r"}, "?\r"},
    };
    for (const auto& c : cases) {
        host::Utf8Receiver receiver;
        receiver.orCp437 = true;
        Bytes out;
        for (const std::string& chunk : c.chunks)
            host::utf8Receive(receiver, reinterpret_cast<const uint8_t*>(chunk.data()),
                              chunk.size(), out);
        host::utf8Settle(receiver, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.name;
        EXPECT_EQ(receiver.needed, 0) << c.name;
    }
}

struct ProbeResult {
    std::string typed;
    int reports = 0;
    bool utf8 = false;
    std::string erase;
};

ProbeResult probe(const std::vector<std::string>& chunks) {
    host::CharsetProbe probe;
    Bytes typed;
    for (const std::string& chunk : chunks)
        host::probeReceive(probe, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                           typed);
    ProbeResult result;
    result.reports = probe.reportCount;
    result.utf8 = host::probeSaysUtf8(probe);
    result.erase = host::endProbe(probe, typed);
    result.typed = std::string(typed.begin(), typed.end());
    return result;
}

TEST(CharsetProbe, CursorReportsDecideAndKeysTypedMeanwhileStay) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        int reports;
        bool utf8;
        std::string typed;
        std::string erase;
    } cases[] = {
        {"UTF-8: one column", {"\x1b[5;1R\x1b[5;2R"}, 2, true, "", "\x1b[5;1H \x1b[5;1H"},
        {"code page 437: two columns",
         {"\x1b[12;40R", "\x1b[12;42R"},
         2,
         false,
         "",
         "\x1b[12;40H  \x1b[12;40H"},
        {"split at every part",
         {"\x1b", "[", "3", ";", "7", "R\x1b[3", ";8R"},
         2,
         true,
         "",
         "\x1b[3;7H \x1b[3;7H"},
        {"keys around the reports",
         {"a\x1b[A\x1b[1;1Rb\x1b\x1b[1;3R\x1b[B"},
         2,
         false,
         "a\x1b[Ab\x1b\x1b[B",
         "\x1b[1;1H  \x1b[1;1H"},
        {"wrapped at the right edge", {"\x1b[4;80R\x1b[5;2R"}, 2, false, "", "\x1b[4;80H\x1b[K"},
        {"no answer", {"x"}, 0, false, "x", "\b\b  \b\b"},
        {"one answer", {"\x1b[2;2R"}, 1, false, "", "\b\b  \b\b"},
        {"a cut report is the caller's", {"\x1b[2;"}, 0, false, "\x1b[2;", "\b\b  \b\b"},
        {"not a report",
         {"\x1b[2;2;2R\x1b[12345;1R"},
         0,
         false,
         "\x1b[2;2;2R\x1b[12345;1R",
         "\b\b  \b\b"},
    };
    for (const auto& c : cases) {
        const ProbeResult result = probe(c.chunks);
        EXPECT_EQ(result.reports, c.reports) << c.name;
        EXPECT_EQ(result.utf8, c.utf8) << c.name;
        EXPECT_EQ(result.typed, c.typed) << c.name;
        EXPECT_EQ(result.erase, c.erase) << c.name;
    }
}

TEST(TelnetCharsetChoice, TheFirstOfUtf8AndCodePage437InTheClientsList) {
    const struct {
        std::string request;
        bool found;
        host::LineCharset charset;
        std::string name;
    } cases[] = {
        {";UTF-8;ISO-8859-1", true, host::LineCharset::utf8, "UTF-8"},
        {" iso-8859-1 ibm437 utf-8", true, host::LineCharset::cp437, "ibm437"},
        {";ISO-8859-1;US-ASCII", false, host::LineCharset::cp437, ""},
        {"[TTABLE]\x01;utf8", true, host::LineCharset::utf8, "utf8"},
        {";", false, host::LineCharset::cp437, ""},
        {"", false, host::LineCharset::cp437, ""},
        {";UTF-8X;CP437", true, host::LineCharset::cp437, "CP437"},
    };
    for (const auto& c : cases) {
        host::LineCharset charset = host::LineCharset::automatic;
        std::string name;
        EXPECT_EQ(host::chooseTelnetCharset(c.request, charset, name), c.found) << c.request;
        if (c.found) {
            EXPECT_EQ(charset, c.charset) << c.request;
            EXPECT_EQ(name, c.name) << c.request;
        }
    }
}

} // namespace
