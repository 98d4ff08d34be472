// The InterBBS one-liner message: built as the walls on the network write it (title, Author,
// Source, Oneliner lines, each followed by an empty line) and read back the way their readers
// do: empty lines skipped, keys in any case, values trimmed and stripped of pipe codes.
#include "ibbs/message.h"

#include "platform/terminal/cp437.h"

#include <cstdint>

namespace ibbs {

namespace {

constexpr char lineEnd = '\r';
constexpr char kludgeLead = '\x01';
constexpr uint8_t firstPrintable = 0x20;
constexpr uint8_t deleteByte = 0x7F;
constexpr char32_t c1First = 0x80;
constexpr char32_t c1Last = 0x9F;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The lines of a body: CR, LF and CR LF all end one.
std::vector<std::string_view> splitLines(std::string_view body) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            lines.push_back(body.substr(start, i - start));
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < body.size()) {
        lines.push_back(body.substr(start));
    }
    return lines;
}

bool isTearLine(std::string_view line) {
    return line == "---" || line.starts_with("--- ");
}

std::string upperWord(std::string_view text) {
    std::string word;
    for (char c : trim(text)) {
        if (c == ' ') {
            break;
        }
        word += upper(c);
    }
    return word;
}

// The next code point of UTF-8 text, or false when the bytes are not UTF-8 (overlong forms and
// surrogates included).
bool nextUtf8(std::string_view text, size_t& pos, char32_t& character) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        character = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return false;
    }
    if (pos + length > text.size()) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    character = value;
    pos += length;
    return true;
}

// A character code page 437 has no glyph for.
constexpr char missingGlyph = '?';

void appendUnicode(std::string& out, char32_t character) {
    const int byte = host::unicodeToCp437(character);
    out += byte < 0 ? missingGlyph : static_cast<char>(byte);
}

} // namespace

std::string buildMessageText(const OneLinerMessage& message) {
    std::string text;
    auto line = [&text](std::string_view content) {
        text.append(content);
        text += lineEnd;
    };
    line(messageTitleLine);
    line("");
    line("Author: " + message.author);
    line("");
    line("Source: " + message.source);
    line("");
    for (const std::string& oneLiner : message.oneLiners) {
        line("Oneliner: " + oneLiner);
        line("");
    }
    return text;
}

std::string_view describe(ParseResult result) {
    switch (result) {
    case ParseResult::ok:
        return "read";
    case ParseResult::notOneLiner:
        return "not a one-liner message";
    case ParseResult::noOneLinerLine:
        return "no Oneliner: line";
    case ParseResult::lineTooLong:
        return "a line longer than 255 characters";
    case ParseResult::bodyTooLong:
        return "a text longer than 16384 bytes";
    case ParseResult::controlBytes:
        return "control bytes in its text";
    case ParseResult::unknownCharset:
        return "a character set that cannot be read";
    case ParseResult::badUtf8:
        return "text that is not the UTF-8 its CHRS kludge says";
    case ParseResult::missingAuthor:
        return "no Author: or Source: line";
    }
    return "unknown";
}

BodyKludges readKludges(std::string_view body) {
    BodyKludges kludges;
    for (std::string_view line : splitLines(body.substr(0, maxBodyLength))) {
        if (line.empty() || line.front() != kludgeLead) {
            continue;
        }
        line.remove_prefix(1);
        if (startsWithNoCase(line, "MSGID:")) {
            kludges.msgid = std::string(trim(line.substr(6)));
        } else if (startsWithNoCase(line, "CHRS:")) {
            kludges.charset = upperWord(line.substr(5));
        } else if (startsWithNoCase(line, "CHARSET:")) {
            kludges.charset = upperWord(line.substr(8));
        }
    }
    return kludges;
}

bool toCp437(std::string_view text, std::string_view charset, std::string& cp437,
             ParseResult& why) {
    cp437.clear();
    if (charset.empty() || charset == "CP437" || charset == "IBMPC" || charset == "IBM437" ||
        charset == "ASCII" || charset == "US-ASCII") {
        cp437 = std::string(text);
        return true;
    }
    if (charset == "UTF-8" || charset == "UTF8") {
        size_t pos = 0;
        while (pos < text.size()) {
            char32_t character = 0;
            if (!nextUtf8(text, pos, character)) {
                why = ParseResult::badUtf8;
                return false;
            }
            if (character >= c1First && character <= c1Last) {
                why = ParseResult::controlBytes; // the terminal controls of ISO 6429 (CSI and kin)
                return false;
            }
            appendUnicode(cp437, character);
        }
        return true;
    }
    if (charset == "LATIN-1" || charset == "ISO-8859-1") {
        for (char byte : text) {
            appendUnicode(cp437, static_cast<uint8_t>(byte));
        }
        return true;
    }
    why = ParseResult::unknownCharset;
    return false;
}

std::string stripPipeCodes(std::string_view text) {
    std::string out(text);
    for (bool changed = true; changed;) {
        changed = false;
        std::string next;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '|' && i + 2 < out.size() && out[i + 1] >= '0' && out[i + 1] <= '9' &&
                out[i + 2] >= '0' && out[i + 2] <= '9') {
                i += 2;
                changed = true;
                continue;
            }
            next += out[i];
        }
        out = std::move(next);
    }
    return out;
}

ParseResult parseMessage(std::string_view body, bool isOneLinerKind, OneLinerMessage& message) {
    message = {};
    if (body.size() > maxBodyLength) {
        return ParseResult::bodyTooLong;
    }
    const BodyKludges kludges = readKludges(body);
    bool titled = false;
    bool sawText = false;
    std::vector<std::pair<int, std::string_view>> fields; // 0 author, 1 source, 2 one-liner
    for (std::string_view line : splitLines(body)) {
        if (line.size() > maxLineLength) {
            return ParseResult::lineTooLong;
        }
        if (!line.empty() && line.front() == kludgeLead) {
            continue;
        }
        if (line.starts_with("AREA:") && !sawText) {
            continue;
        }
        if (isTearLine(line) || line.starts_with(" * Origin:") || line.starts_with("SEEN-BY:")) {
            break;
        }
        const std::string_view content = trim(line);
        if (content.empty()) {
            continue;
        }
        if (!sawText && startsWithNoCase(content, messageTitleLine) &&
            content.size() == sizeof(messageTitleLine) - 1) {
            titled = true;
        }
        sawText = true;
        if (startsWithNoCase(content, "Author:")) {
            fields.emplace_back(0, content.substr(7));
        } else if (startsWithNoCase(content, "Source:")) {
            fields.emplace_back(1, content.substr(7));
        } else if (startsWithNoCase(content, "Oneliner:")) {
            fields.emplace_back(2, content.substr(9));
        }
    }
    if (!isOneLinerKind && !titled) {
        return ParseResult::notOneLiner;
    }
    for (const auto& [kind, raw] : fields) {
        std::string converted;
        ParseResult why = ParseResult::ok;
        if (!toCp437(raw, kludges.charset, converted, why)) {
            return why;
        }
        for (char byte : converted) {
            const auto value = static_cast<uint8_t>(byte);
            if (value < firstPrintable || value == deleteByte) {
                return ParseResult::controlBytes;
            }
        }
        std::string value(trim(stripPipeCodes(converted)));
        if (kind == 0) {
            message.author = value;
        } else if (kind == 1) {
            message.source = value;
        } else if (!value.empty()) {
            message.oneLiners.push_back(value);
        }
    }
    if (message.oneLiners.empty()) {
        return ParseResult::noOneLinerLine;
    }
    if (message.author.empty() || message.source.empty()) {
        return ParseResult::missingAuthor;
    }
    return ParseResult::ok;
}

} // namespace ibbs
