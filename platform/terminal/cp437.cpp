// The code page 437 glyph table and the UTF-8 conversions built on it.
#include "platform/terminal/cp437.h"

#include <algorithm>
#include <array>

namespace host {

namespace {

// The glyph of each byte, as the PC's character generator draws it.
constexpr std::array<char16_t, 256> glyphs = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022', // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8', // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'', // 20
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7', // 30
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'@',      u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G', // 40
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W', // 50
    u'X',      u'Y',      u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',
    u'`',      u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g', // 60
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w', // 70
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7', // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9', // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA', // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556', // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F', // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B', // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4', // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248', // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// Characters that other fonts use for the same glyph (Greek beta for the sharp s, micro and mu,
// the ohm sign), so text typed with either comes through.
struct Alias {
    char32_t character;
    uint8_t byte;
};
constexpr std::array<Alias, 7> aliases = {{
    {U'\u03B2', 0xE1},
    {U'\u03BC', 0xE6},
    {U'\u2126', 0xEA},
    {U'\u2205', 0xED},
    {U'\u03D5', 0xED},
    {U'\u2208', 0xEE},
    {U'\u220E', 0xFE},
}};

// The way back, sorted by character for a binary search: a decoded caller's character costs a few
// comparisons, not a walk over the table. Where two bytes share a glyph, the upper half wins, then
// the control range, then 7Fh, then the aliases.
constexpr size_t fromUnicodeSize = 128 + 31 + 1 + aliases.size();
constexpr std::array<Alias, fromUnicodeSize> makeFromUnicode() {
    std::array<Alias, fromUnicodeSize> table{};
    size_t at = 0;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        table[at++] = {glyphs[byte], static_cast<uint8_t>(byte)};
    }
    for (int byte = 1; byte < 0x20; ++byte) {
        table[at++] = {glyphs[byte], static_cast<uint8_t>(byte)};
    }
    table[at++] = {glyphs[0x7F], 0x7F};
    for (const Alias& alias : aliases) {
        table[at++] = alias;
    }
    // An insertion sort, stable, so the first of two bytes with the same glyph comes first.
    for (size_t next = 1; next < table.size(); ++next) {
        const Alias entry = table[next];
        size_t to = next;
        for (; to > 0 && table[to - 1].character > entry.character; --to) {
            table[to] = table[to - 1];
        }
        table[to] = entry;
    }
    return table;
}
constexpr std::array<Alias, fromUnicodeSize> fromUnicode = makeFromUnicode();

} // namespace

char32_t cp437ToUnicode(uint8_t byte) {
    return glyphs[byte];
}

int unicodeToCp437(char32_t character) {
    if (character < 0x80) {
        return static_cast<int>(character);
    }
    const auto found =
        std::lower_bound(fromUnicode.begin(), fromUnicode.end(), character,
                         [](const Alias& entry, char32_t c) { return entry.character < c; });
    return found != fromUnicode.end() && found->character == character ? found->byte : -1;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    for (char byte : bytes) {
        appendUtf8(out, cp437ToUnicode(static_cast<uint8_t>(byte)));
    }
    return out;
}

std::string utf8ToCp437(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            ++i;
            continue;
        }
        i += length;
        const int byte = unicodeToCp437(c);
        if (byte >= 0) {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace host
