// The UTF-8 codec of a line, for callers whose terminal speaks UTF-8 while the door speaks code
// page 437: the door's bytes go out as their glyphs in UTF-8 (the controls a terminal acts on
// unchanged), the caller's UTF-8 comes in as code page 437 (the UTF-8 filter of the chain,
// line_utf8_filter.h, runs it). Also here: the cursor-report parser of the check that tells a
// UTF-8 terminal from a code page 437 one (line_charset_check.h, line_late_reports.h), and the
// choice among the character sets a telnet client offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The character set of a line: code page 437 as the door speaks it, UTF-8, found out at the start
// of the call, or code page 437 out with the caller's typing read as UTF-8 where it is valid UTF-8
// and as code page 437 otherwise (for a BBS that converts the door's output but passes typing).
enum class LineCharset : uint8_t { cp437, utf8, automatic, utf8Input };

// At most this many bytes go out for one byte of the door (every glyph is in the Basic
// Multilingual Plane, none of them needs four).
constexpr size_t utf8PerByte = 3;

// Appends the UTF-8 form of count door bytes to out. NUL, BEL, BS, LF, CR and ESC go unchanged,
// as do the printable ASCII characters; every other byte is its glyph. An escape sequence is ESC
// and ASCII, so it passes whole without the layer following it. UTF-8 never holds FFh.
void utf8Send(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

// Decoding state between reads: a character whose bytes have not all come yet.
struct Utf8Receiver {
    char32_t partial = 0;   // the bits of the character so far
    uint8_t needed = 0;     // continuation bytes still to come
    uint8_t lowest = 0x80;  // the range the next continuation byte must be in (which rules out
    uint8_t highest = 0xBF; // overlong forms, surrogates and characters above U+10FFFF)
    // What is not UTF-8 is code page 437 (the bytes as they came), not "?".
    bool orCp437 = false;
    uint8_t taken[4] = {}; // the bytes of the character so far, for orCp437
    uint8_t takenCount = 0;
};

// Appends the code page 437 form of the caller's UTF-8 to out: a character code page 437 lacks is
// "?", and so is each malformed piece (a stray continuation byte, a lead byte that cannot start a
// character, a sequence cut short); a byte that cut a sequence short is then read afresh. Only the
// real control characters act as controls: a glyph of 01h..1Fh or 7Fh typed as Unicode ("♪" is
// 0Dh's, "←" 1Bh's) is "?". With orCp437 each malformed piece is its bytes as code page 437, and
// so is a C1 control (U+0080..U+009F), which a UTF-8 terminal does not send as typing but a code
// page 437 caller does ("┬à" is C2h 85h).
void utf8Receive(Utf8Receiver& receiver, const uint8_t* bytes, size_t count,
                 std::vector<uint8_t>& out);
// Nothing more has come for a while: a character still incomplete is malformed ("?", or with
// orCp437 its bytes as code page 437).
void utf8Settle(Utf8Receiver& receiver, std::vector<uint8_t>& out);

// The check of the terminal: ask where the cursor is, write one two-byte character, ask again.
// A UTF-8 terminal moves one column; a code page 437 one draws two characters.
constexpr std::string_view charsetProbeRequest = "\x1b[6n\xC3\xA9\x1b[6n";
// How long the check waits for its answers; a terminal that has not answered is code page 437.
constexpr int charsetProbeMillis = 1000;
// Answers that come later are still taken out of the caller's keys for this long.
constexpr int lateReportMillis = 10000;

struct CursorReport {
    int row = 0;
    int column = 0;
};

// Takes the terminal's cursor reports (ESC [ row ; column R) out of the received bytes; what the
// caller typed meanwhile is kept for the door.
struct CharsetProbe {
    CursorReport reports[2];
    int reportCount = 0;
    std::string pending; // the start of what may be a report
};

// Takes received bytes; those that are not part of a report are appended to data.
void probeReceive(CharsetProbe& probe, const uint8_t* bytes, size_t count,
                  std::vector<uint8_t>& data);
// Both reports have come.
inline bool probeAnswered(const CharsetProbe& probe) {
    return probe.reportCount == 2;
}
// The terminal moved one column for the character: it is UTF-8.
bool probeSaysUtf8(const CharsetProbe& probe);
// Ends the check: bytes held as the start of a report are the caller's after all. Answers what
// clears the probe's character off the screen and puts the cursor back where it was.
std::string endProbe(CharsetProbe& probe, std::vector<uint8_t>& data);

// The client's list of character sets in a telnet CHARSET request (what follows the REQUEST
// byte: an optional "[TTABLE]" and its version, then a separator and the names separated by it).
// Answers false when it names neither UTF-8 nor code page 437; otherwise the first of the two it
// names, and the name as the client spelled it, for the answer.
bool chooseTelnetCharset(std::string_view request, LineCharset& charset, std::string& name);

} // namespace host
