// The UTF-8 layer of a line: a table of the UTF-8 form of each door byte, the decoder of the
// caller's UTF-8 with its state between reads, the cursor-report parser of the terminal check
// and the choice among a telnet client's character sets.
#include "platform/lines/utf8line.h"

#include "platform/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace host {

namespace {

constexpr uint8_t escape = 0x1B;
constexpr uint8_t replacement = '?';

// A door byte as it goes to a UTF-8 caller.
struct Encoded {
    uint8_t length = 0;
    uint8_t bytes[utf8PerByte] = {};
};

// The bytes a terminal acts on, which go as they are; every other control byte is shown by the
// PC as a glyph, and so it goes as that glyph.
bool isActingControl(uint8_t byte) {
    return byte == 0x00 || byte == 0x07 || byte == 0x08 || byte == 0x0A || byte == 0x0D ||
           byte == escape;
}

std::array<Encoded, 256> makeEncodings() {
    std::array<Encoded, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        std::string text;
        if (isActingControl(b) || (b >= 0x20 && b < 0x7F))
            text += static_cast<char>(b);
        else
            appendUtf8(text, cp437ToUnicode(b));
        table[b].length = static_cast<uint8_t>(text.size());
        std::memcpy(table[b].bytes, text.data(), text.size());
    }
    return table;
}

const std::array<Encoded, 256> encodings = makeEncodings();

constexpr uint8_t deleteCharacter = 0x7F;

// A character typed as Unicode: a glyph of the control range is no control.
void emitCharacter(char32_t character, std::vector<uint8_t>& out) {
    const int byte = unicodeToCp437(character);
    const bool glyphOfControl = character >= 0x80 && (byte < 0x20 || byte == deleteCharacter);
    out.push_back(byte >= 0 && !glyphOfControl ? static_cast<uint8_t>(byte) : replacement);
}

// A malformed piece: "?", or its bytes as code page 437.
void emitMalformed(Utf8Receiver& receiver, std::vector<uint8_t>& out) {
    if (receiver.orCp437)
        out.insert(out.end(), receiver.taken, receiver.taken + receiver.takenCount);
    else
        out.push_back(replacement);
}

// A C1 control (U+0080..U+009F) is two bytes, C2h and 80h..9Fh.
bool isC1Control(const Utf8Receiver& receiver) {
    return receiver.takenCount == 2 && receiver.taken[0] == 0xC2 && receiver.taken[1] <= 0x9F;
}

void restart(Utf8Receiver& receiver) {
    const bool orCp437 = receiver.orCp437;
    receiver = {};
    receiver.orCp437 = orCp437;
}

// A cursor report is short; anything longer is not one, and what was held goes to the door.
constexpr size_t longestReport = 16;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "ESC [ digits ; digits R" in held, with the position in it.
bool parseReport(const std::string& held, CursorReport& report) {
    size_t at = 2;
    int numbers[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
        const size_t start = at;
        while (at < held.size() && isDigit(held[at]) && at - start < 4)
            numbers[which] = numbers[which] * 10 + (held[at++] - '0');
        if (at == start || at >= held.size() || held[at] != (which == 0 ? ';' : 'R'))
            return false;
        ++at;
    }
    report = {numbers[0], numbers[1]};
    return at == held.size();
}

std::string cursorTo(const CursorReport& at) {
    return "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "H";
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The names under which clients offer the two character sets (IANA's and the common ones).
constexpr std::array<std::string_view, 2> utf8Names = {"UTF-8", "UTF8"};
constexpr std::array<std::string_view, 5> cp437Names = {"IBM437", "CP437", "437", "IBMPC",
                                                        "csPC8CodePage437"};

bool listed(std::string_view name, const auto& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view known) { return sameName(name, known); });
}

} // namespace

void utf8Send(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + count * utf8PerByte);
    uint8_t* to = out.data() + start;
    for (size_t i = 0; i < count; ++i) {
        const Encoded& encoded = encodings[bytes[i]];
        std::memcpy(to, encoded.bytes, utf8PerByte);
        to += encoded.length;
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

void utf8Receive(Utf8Receiver& receiver, const uint8_t* bytes, size_t count,
                 std::vector<uint8_t>& out) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (receiver.needed > 0) {
            if (byte >= receiver.lowest && byte <= receiver.highest) {
                receiver.partial = (receiver.partial << 6) | (byte & 0x3F);
                receiver.lowest = 0x80;
                receiver.highest = 0xBF;
                receiver.taken[receiver.takenCount++] = byte;
                if (--receiver.needed == 0) {
                    if (receiver.orCp437 && isC1Control(receiver))
                        emitMalformed(receiver, out);
                    else
                        emitCharacter(receiver.partial, out);
                    restart(receiver);
                }
                continue;
            }
            // Cut short: the piece so far is one malformed character, and this byte starts anew.
            emitMalformed(receiver, out);
            restart(receiver);
        }
        if (byte < 0x80) {
            out.push_back(byte);
            continue;
        }
        // The lead byte says how many continuation bytes follow and, for the first of them, the
        // range that keeps the character shortest-form and a scalar value.
        uint8_t needed = 0;
        uint8_t lowest = 0x80;
        uint8_t highest = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 2;
            lowest = byte == 0xE0 ? 0xA0 : 0x80;
            highest = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 3;
            lowest = byte == 0xF0 ? 0x90 : 0x80;
            highest = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A continuation byte alone, C0h, C1h or F5h..FFh.
            out.push_back(receiver.orCp437 ? byte : replacement);
            continue;
        }
        receiver.taken[0] = byte;
        receiver.takenCount = 1;
        receiver.needed = needed;
        receiver.lowest = lowest;
        receiver.highest = highest;
        receiver.partial = byte & (0x3F >> needed);
    }
}

void utf8Settle(Utf8Receiver& receiver, std::vector<uint8_t>& out) {
    if (receiver.needed == 0)
        return;
    emitMalformed(receiver, out);
    restart(receiver);
}

void probeReceive(CharsetProbe& probe, const uint8_t* bytes, size_t count,
                  std::vector<uint8_t>& data) {
    for (size_t i = 0; i < count; ++i) {
        const char byte = static_cast<char>(bytes[i]);
        if (probe.pending.empty()) {
            if (bytes[i] == escape && probe.reportCount < 2)
                probe.pending += byte;
            else
                data.push_back(bytes[i]);
            continue;
        }
        probe.pending += byte;
        const bool fits =
            probe.pending.size() == 2 ? byte == '[' : isDigit(byte) || byte == ';' || byte == 'R';
        CursorReport report;
        if (byte == 'R' && parseReport(probe.pending, report)) {
            probe.reports[probe.reportCount++] = report;
            probe.pending.clear();
            continue;
        }
        if (!fits || byte == 'R' || probe.pending.size() > longestReport) {
            // Not a report (a key's sequence, say): the caller's. An ESC that broke it may
            // start the report itself.
            const bool restart = bytes[i] == escape;
            if (restart)
                probe.pending.pop_back();
            data.insert(data.end(), probe.pending.begin(), probe.pending.end());
            probe.pending.clear();
            if (restart)
                probe.pending += byte;
        }
    }
}

bool probeSaysUtf8(const CharsetProbe& probe) {
    return probeAnswered(probe) && probe.reports[1].row == probe.reports[0].row &&
           probe.reports[1].column == probe.reports[0].column + 1;
}

std::string endProbe(CharsetProbe& probe, std::vector<uint8_t>& data) {
    data.insert(data.end(), probe.pending.begin(), probe.pending.end());
    probe.pending.clear();
    if (!probeAnswered(probe))
        return "\b\b  \b\b"; // taken as code page 437, which drew two characters
    const CursorReport& before = probe.reports[0];
    const CursorReport& after = probe.reports[1];
    if (after.row == before.row && after.column > before.column)
        return cursorTo(before) +
               std::string(static_cast<size_t>(after.column - before.column), ' ') +
               cursorTo(before);
    // The character wrapped at the right edge: the rest of that row goes.
    return cursorTo(before) + "\x1b[K";
}

bool chooseTelnetCharset(std::string_view request, LineCharset& charset, std::string& name) {
    constexpr std::string_view translationTable = "[TTABLE]";
    if (request.starts_with(translationTable))
        request.remove_prefix(std::min(request.size(), translationTable.size() + 1));
    if (request.size() < 2)
        return false;
    const char separator = request.front();
    request.remove_prefix(1);
    while (!request.empty()) {
        const size_t end = std::min(request.find(separator), request.size());
        const std::string_view each = request.substr(0, end);
        request.remove_prefix(std::min(request.size(), end + 1));
        const bool utf8 = listed(each, utf8Names);
        if (utf8 || listed(each, cp437Names)) {
            charset = utf8 ? LineCharset::utf8 : LineCharset::cp437;
            name = std::string(each);
            return true;
        }
    }
    return false;
}

} // namespace host
