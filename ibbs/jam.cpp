// Reading a JAM base: the index gives each message's header, the header its subfields (sender,
// recipient, subject, origin address, MSGID, the other kludges) and where its text lies in the
// text file. Every offset and length is checked against the files before it is used.
#include "ibbs/jam.h"

#include "platform/host/filesystem.h"

#include <chrono>

namespace ibbs {

namespace {

constexpr char jamSignature[] = "JAM"; // with its zero, the first 4 bytes of every header
constexpr size_t baseNumberOffset = 20;
constexpr size_t subfieldLengthOffset = 8;
constexpr size_t dateWrittenOffset = 36;
constexpr size_t attributeOffset = 52;
constexpr size_t textOffsetOffset = 60;
constexpr size_t textLengthOffset = 64;
constexpr size_t indexEntrySize = 8;
constexpr size_t subfieldHeaderSize = 8; // LoID, HiID, DatLen
constexpr uint32_t deletedAttribute = 0x80000000;
constexpr uint32_t noHeader = 0xFFFFFFFF;
// A subfield block or a text beyond these is taken for damage.
constexpr uint32_t maxSubfields = 65536;
constexpr uint32_t maxText = 65536;

// Subfield identifiers.
constexpr uint16_t fieldOriginAddress = 0;
constexpr uint16_t fieldSender = 2;
constexpr uint16_t fieldReceiver = 3;
constexpr uint16_t fieldMsgid = 4;
constexpr uint16_t fieldReplyId = 5;
constexpr uint16_t fieldSubject = 6;
constexpr uint16_t fieldPid = 7;
constexpr uint16_t fieldKludge = 2000;
constexpr uint16_t fieldTzutc = 2004;

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint16_t get16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool signedAt(const std::vector<uint8_t>& bytes, size_t at) {
    return at + 4 <= bytes.size() &&
           std::equal(jamSignature, jamSignature + 4, bytes.begin() + long(at));
}

// The seconds JAM counts (from 1970, the writer's local time) as a date and time.
CivilTime civilOf(uint32_t seconds) {
    using namespace std::chrono;
    const sys_seconds moment{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss clock{moment - day};
    return {static_cast<int>(date.year()),
            static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())),
            static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count())};
}

JamEntry readOne(const std::vector<uint8_t>& headers, const std::vector<uint8_t>& texts,
                 uint32_t number, uint32_t at) {
    JamEntry entry{number, std::nullopt, {}};
    if (at == noHeader) {
        return entry;
    }
    if (size_t(at) + jamMessageHeaderSize > headers.size() || !signedAt(headers, at)) {
        entry.problem = "its header is missing or damaged";
        return entry;
    }
    if ((get32(headers, at + attributeOffset) & deletedAttribute) != 0) {
        return entry;
    }
    const uint32_t subfieldBytes = get32(headers, at + subfieldLengthOffset);
    const uint32_t textAt = get32(headers, at + textOffsetOffset);
    const uint32_t textLength = get32(headers, at + textLengthOffset);
    if (subfieldBytes > maxSubfields ||
        size_t(at) + jamMessageHeaderSize + subfieldBytes > headers.size()) {
        entry.problem = "its subfields run past the header file";
        return entry;
    }
    if (textLength > maxText || size_t(textAt) + textLength > texts.size()) {
        entry.problem = "its text runs past the text file";
        return entry;
    }
    FtnMessage message;
    message.dateTime = formatDateTime(civilOf(get32(headers, at + dateWrittenOffset)));
    std::string kludges;
    size_t pos = at + jamMessageHeaderSize;
    const size_t end = pos + subfieldBytes;
    while (pos + subfieldHeaderSize <= end) {
        const uint16_t id = get16(headers, pos);
        const uint32_t length = get32(headers, pos + 4);
        pos += subfieldHeaderSize;
        if (length > end - pos) {
            entry.problem = "a subfield runs past its header";
            return entry;
        }
        const std::string data(headers.begin() + long(pos), headers.begin() + long(pos + length));
        pos += length;
        switch (id) {
        case fieldOriginAddress:
            if (const auto address = parseAddress(data)) {
                message.from = *address;
            }
            break;
        case fieldSender:
            message.fromName = data;
            break;
        case fieldReceiver:
            message.toName = data;
            break;
        case fieldSubject:
            message.subject = data;
            break;
        case fieldMsgid:
            kludges += "\x01MSGID: " + data + "\r";
            break;
        case fieldReplyId:
            kludges += "\x01REPLY: " + data + "\r";
            break;
        case fieldPid:
            kludges += "\x01PID: " + data + "\r";
            break;
        case fieldTzutc:
            kludges += "\x01TZUTC: " + data + "\r";
            break;
        case fieldKludge:
            kludges += "\x01" + data + "\r";
            break;
        default:
            break; // seen-by, path, flags and the rest say nothing of the text
        }
    }
    message.body = kludges + std::string(texts.begin() + long(textAt),
                                         texts.begin() + long(textAt + textLength));
    entry.message = std::move(message);
    return entry;
}

} // namespace

std::vector<JamEntry> readJamBase(const std::string& basePath, uint32_t after,
                                  std::string& problem) {
    std::vector<JamEntry> entries;
    std::vector<uint8_t> headers;
    std::vector<uint8_t> index;
    std::vector<uint8_t> texts;
    problem.clear();
    if (!host::readWholeFile(basePath + ".jhr", headers)) {
        return entries; // a base the tosser has not written to yet
    }
    if (headers.size() < jamBaseHeaderSize || !signedAt(headers, 0) ||
        !host::readWholeFile(basePath + ".jdx", index) ||
        !host::readWholeFile(basePath + ".jdt", texts)) {
        problem = "the JAM base " + basePath + " cannot be read";
        return entries;
    }
    const uint32_t base = get32(headers, baseNumberOffset);
    for (size_t slot = 0; slot + indexEntrySize <= index.size(); slot += indexEntrySize) {
        const uint32_t number = base + static_cast<uint32_t>(slot / indexEntrySize);
        if (number <= after) {
            continue;
        }
        entries.push_back(readOne(headers, texts, number, get32(index, slot + 4)));
    }
    return entries;
}

} // namespace ibbs
