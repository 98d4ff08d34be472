// The type 2+ packet (a FidoNet packet header with the capability word, zone and point fields of
// the later standard, then packed messages) and the stored "*.msg" message, as byte arrays with
// little-endian fields, and the addresses and dates in their text forms.
#include "ibbs/ftn.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace ibbs {

namespace {

// Packet header offsets.
constexpr size_t pktOrigNode = 0;
constexpr size_t pktDestNode = 2;
constexpr size_t pktYear = 4;
constexpr size_t pktMonth = 6; // 0..11
constexpr size_t pktDay = 8;
constexpr size_t pktHour = 10;
constexpr size_t pktMinute = 12;
constexpr size_t pktSecond = 14;
constexpr size_t pktBaud = 16;
constexpr size_t pktType = 18;
constexpr size_t pktOrigNet = 20;
constexpr size_t pktDestNet = 22;
constexpr size_t pktProductLow = 24;
constexpr size_t pktRevisionMajor = 25;
constexpr size_t pktPassword = 26; // 8 bytes, zero-padded
constexpr size_t pktQOrigZone = 34;
constexpr size_t pktQDestZone = 36;
constexpr size_t pktAuxNet = 38;
constexpr size_t pktCapValid = 40; // the capability word with its bytes swapped
constexpr size_t pktProductHigh = 42;
constexpr size_t pktRevisionMinor = 43;
constexpr size_t pktCapWord = 44;
constexpr size_t pktOrigZone = 46;
constexpr size_t pktDestZone = 48;
constexpr size_t pktOrigPoint = 50;
constexpr size_t pktDestPoint = 52;
constexpr size_t passwordSize = 8;

constexpr uint16_t packetType2 = 2;
constexpr uint16_t packedMessageType = 2;
constexpr uint16_t capabilityType2Plus = 0x0001;
constexpr uint8_t productCodeNone = 0xFE; // no product code of its own
constexpr uint16_t pointNet = 0xFFFF;     // origNet of a point's packet; auxNet holds the net

// Packed message header: type, origNode, destNode, origNet, destNet, attribute, cost, date.
constexpr size_t packedOrigNode = 2;
constexpr size_t packedDestNode = 4;
constexpr size_t packedOrigNet = 6;
constexpr size_t packedDestNet = 8;
constexpr size_t packedAttribute = 10;
constexpr size_t packedDateTime = 14;
constexpr size_t packedHeaderSize = packedDateTime + dateTimeSize;

// Stored message offsets.
constexpr size_t msgFrom = 0;
constexpr size_t msgTo = 36;
constexpr size_t msgSubject = 72;
constexpr size_t msgDateTime = 144;
constexpr size_t msgDestNode = 166;
constexpr size_t msgOrigNode = 168;
constexpr size_t msgOrigNet = 172;
constexpr size_t msgDestNet = 174;
constexpr size_t msgDestZone = 176;
constexpr size_t msgOrigZone = 178;
constexpr size_t msgDestPoint = 180;
constexpr size_t msgOrigPoint = 182;
constexpr size_t msgAttribute = 186;

// A packed message's body has no length field; one beyond this is taken for damage.
constexpr size_t maxPackedBody = 65536;

constexpr std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

uint16_t get16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void append16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// A text in a fixed field of room bytes: cut to leave its terminating zero, zero-padded.
void putFixed(std::vector<uint8_t>& bytes, size_t at, std::string_view text, size_t room) {
    const size_t length = std::min(text.size(), room - 1);
    for (size_t i = 0; i < room; ++i) {
        bytes[at + i] = i < length ? static_cast<uint8_t>(text[i]) : 0;
    }
}

// A fixed field's text: up to its first zero (writers leave what follows it undefined).
std::string getFixed(const std::vector<uint8_t>& bytes, size_t at, size_t room) {
    std::string text;
    for (size_t i = 0; i < room && bytes[at + i] != 0; ++i) {
        text += static_cast<char>(bytes[at + i]);
    }
    return text;
}

void appendZeroEnded(std::vector<uint8_t>& bytes, std::string_view text, size_t room) {
    const size_t length = std::min(text.size(), room - 1);
    bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<long>(length));
    bytes.push_back(0);
}

// A zero-ended text of at most room bytes with its zero, from pos; false when it runs off the end.
bool readZeroEnded(const std::vector<uint8_t>& bytes, size_t& pos, size_t room, std::string& text) {
    text.clear();
    for (size_t i = 0; pos + i < bytes.size() && i < room; ++i) {
        if (bytes[pos + i] == 0) {
            text.assign(bytes.begin() + static_cast<long>(pos),
                        bytes.begin() + static_cast<long>(pos + i));
            pos += i + 1;
            return true;
        }
    }
    return false;
}

std::optional<uint16_t> parseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

std::optional<FtnAddress> parseAddress(std::string_view text) {
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        text = text.substr(0, at);
    }
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
        return std::nullopt;
    }
    std::string_view nodePart = text.substr(slash + 1);
    std::string_view pointPart;
    if (const size_t dot = nodePart.find('.'); dot != std::string_view::npos) {
        pointPart = nodePart.substr(dot + 1);
        nodePart = nodePart.substr(0, dot);
    }
    const auto zone = parseNumber(text.substr(0, colon));
    const auto net = parseNumber(text.substr(colon + 1, slash - colon - 1));
    const auto node = parseNumber(nodePart);
    const auto point = pointPart.empty() ? std::optional<uint16_t>(0) : parseNumber(pointPart);
    if (!zone || !net || !node || !point || *zone == 0) {
        return std::nullopt;
    }
    return FtnAddress{*zone, *net, *node, *point};
}

std::string formatAddress(const FtnAddress& address) {
    std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                       std::to_string(address.node);
    if (address.point != 0) {
        text += "." + std::to_string(address.point);
    }
    return text;
}

std::string formatDateTime(const CivilTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", time.day % 100,
                  monthNames[static_cast<size_t>(time.month - 1) % 12], time.year % 100,
                  time.hour % 100, time.minute % 100, time.second % 100);
    return text;
}

std::optional<CivilTime> parseDateTime(std::string_view text) {
    char monthName[4] = {};
    CivilTime time;
    int year = 0;
    const std::string copy(text);
    int matched = std::sscanf(copy.c_str(), "%2d %3s %2d %2d:%2d:%2d", &time.day, monthName, &year,
                              &time.hour, &time.minute, &time.second);
    if (matched < 5) {
        char weekday[4] = {};
        time.second = 0;
        matched = std::sscanf(copy.c_str(), "%3s %2d %3s %2d %2d:%2d", weekday, &time.day,
                              monthName, &year, &time.hour, &time.minute);
        if (matched < 6) {
            return std::nullopt;
        }
    }
    time.month = 0;
    for (size_t i = 0; i < monthNames.size(); ++i) {
        if (std::string_view(monthName) == monthNames[i]) {
            time.month = static_cast<int>(i) + 1;
        }
    }
    if (time.month == 0 || time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 ||
        time.second > 59 || year < 0 || time.hour < 0 || time.minute < 0 || time.second < 0) {
        return std::nullopt;
    }
    time.year = year < 80 ? 2000 + year : 1900 + year;
    return time;
}

std::vector<uint8_t> buildPacket(const FtnAddress& from, const FtnAddress& to,
                                 std::string_view password, const CivilTime& made,
                                 const std::vector<FtnMessage>& messages) {
    std::vector<uint8_t> bytes(packetHeaderSize, 0);
    put16(bytes, pktOrigNode, from.node);
    put16(bytes, pktDestNode, to.node);
    put16(bytes, pktYear, static_cast<uint16_t>(made.year));
    put16(bytes, pktMonth, static_cast<uint16_t>(made.month - 1));
    put16(bytes, pktDay, static_cast<uint16_t>(made.day));
    put16(bytes, pktHour, static_cast<uint16_t>(made.hour));
    put16(bytes, pktMinute, static_cast<uint16_t>(made.minute));
    put16(bytes, pktSecond, static_cast<uint16_t>(made.second));
    put16(bytes, pktBaud, 0);
    put16(bytes, pktType, packetType2);
    put16(bytes, pktOrigNet, from.point != 0 ? pointNet : from.net);
    put16(bytes, pktDestNet, to.net);
    bytes[pktProductLow] = productCodeNone;
    bytes[pktRevisionMajor] = 1;
    for (size_t i = 0; i < passwordSize; ++i) {
        bytes[pktPassword + i] = i < password.size() ? static_cast<uint8_t>(password[i]) : 0;
    }
    put16(bytes, pktQOrigZone, from.zone);
    put16(bytes, pktQDestZone, to.zone);
    put16(bytes, pktAuxNet, from.point != 0 ? from.net : 0);
    put16(bytes, pktCapValid, static_cast<uint16_t>(capabilityType2Plus << 8));
    bytes[pktProductHigh] = 0;
    bytes[pktRevisionMinor] = 0;
    put16(bytes, pktCapWord, capabilityType2Plus);
    put16(bytes, pktOrigZone, from.zone);
    put16(bytes, pktDestZone, to.zone);
    put16(bytes, pktOrigPoint, from.point);
    put16(bytes, pktDestPoint, to.point);
    for (const FtnMessage& message : messages) {
        const size_t start = bytes.size();
        bytes.resize(start + packedHeaderSize, 0);
        put16(bytes, start, packedMessageType);
        put16(bytes, start + packedOrigNode, message.from.node);
        put16(bytes, start + packedDestNode, message.to.node);
        put16(bytes, start + packedOrigNet, message.from.net);
        put16(bytes, start + packedDestNet, message.to.net);
        put16(bytes, start + packedAttribute, message.attributes);
        putFixed(bytes, start + packedDateTime, message.dateTime, dateTimeSize);
        appendZeroEnded(bytes, message.toName, nameSize);
        appendZeroEnded(bytes, message.fromName, nameSize);
        appendZeroEnded(bytes, message.subject, subjectSize);
        appendZeroEnded(bytes, message.body, maxPackedBody);
    }
    append16(bytes, 0);
    return bytes;
}

PacketReading readPacket(const std::vector<uint8_t>& bytes) {
    PacketReading reading;
    if (bytes.size() < packetHeaderSize) {
        reading.problem = "shorter than a packet header";
        return reading;
    }
    if (get16(bytes, pktType) != packetType2) {
        reading.problem = "not a type 2 packet";
        return reading;
    }
    reading.from = {get16(bytes, pktQOrigZone), get16(bytes, pktOrigNet), get16(bytes, pktOrigNode),
                    0};
    reading.to = {get16(bytes, pktQDestZone), get16(bytes, pktDestNet), get16(bytes, pktDestNode),
                  0};
    const uint16_t capWord = get16(bytes, pktCapWord);
    const uint16_t capValid = get16(bytes, pktCapValid);
    if ((capWord & capabilityType2Plus) != 0 &&
        capValid == static_cast<uint16_t>((capWord >> 8) | (capWord << 8))) {
        reading.from.zone = get16(bytes, pktOrigZone);
        reading.to.zone = get16(bytes, pktDestZone);
        reading.from.point = get16(bytes, pktOrigPoint);
        reading.to.point = get16(bytes, pktDestPoint);
        if (reading.from.net == pointNet) {
            reading.from.net = get16(bytes, pktAuxNet);
        }
    }
    size_t pos = packetHeaderSize;
    while (true) {
        if (pos + 2 > bytes.size()) {
            reading.problem = "truncated: no end of packet";
            return reading;
        }
        const uint16_t type = get16(bytes, pos);
        if (type == 0) {
            return reading;
        }
        if (type != packedMessageType) {
            reading.problem = "a packed message of type " + std::to_string(type);
            return reading;
        }
        if (pos + packedHeaderSize > bytes.size()) {
            reading.problem = "truncated in a message header";
            return reading;
        }
        FtnMessage message;
        message.from = {reading.from.zone, get16(bytes, pos + packedOrigNet),
                        get16(bytes, pos + packedOrigNode), 0};
        message.to = {reading.to.zone, get16(bytes, pos + packedDestNet),
                      get16(bytes, pos + packedDestNode), 0};
        message.attributes = get16(bytes, pos + packedAttribute);
        message.dateTime = getFixed(bytes, pos + packedDateTime, dateTimeSize);
        pos += packedHeaderSize;
        if (!readZeroEnded(bytes, pos, nameSize, message.toName) ||
            !readZeroEnded(bytes, pos, nameSize, message.fromName) ||
            !readZeroEnded(bytes, pos, subjectSize, message.subject) ||
            !readZeroEnded(bytes, pos, maxPackedBody, message.body)) {
            reading.problem =
                "truncated or damaged in message " + std::to_string(reading.messages.size() + 1);
            return reading;
        }
        reading.messages.push_back(std::move(message));
    }
}

std::optional<FtnMessage> readStoredMessage(const std::vector<uint8_t>& bytes,
                                            std::string& problem) {
    problem.clear();
    if (bytes.size() < storedHeaderSize) {
        problem = "shorter than a message header";
        return std::nullopt;
    }
    FtnMessage message;
    message.fromName = getFixed(bytes, msgFrom, nameSize);
    message.toName = getFixed(bytes, msgTo, nameSize);
    message.subject = getFixed(bytes, msgSubject, subjectSize);
    message.dateTime = getFixed(bytes, msgDateTime, dateTimeSize);
    message.from = {get16(bytes, msgOrigZone), get16(bytes, msgOrigNet), get16(bytes, msgOrigNode),
                    get16(bytes, msgOrigPoint)};
    message.to = {get16(bytes, msgDestZone), get16(bytes, msgDestNet), get16(bytes, msgDestNode),
                  get16(bytes, msgDestPoint)};
    message.attributes = get16(bytes, msgAttribute);
    size_t end = storedHeaderSize;
    while (end < bytes.size() && bytes[end] != 0) {
        ++end;
    }
    message.body.assign(bytes.begin() + storedHeaderSize, bytes.begin() + static_cast<long>(end));
    return message;
}

std::vector<uint8_t> buildStoredMessage(const FtnMessage& message) {
    std::vector<uint8_t> bytes(storedHeaderSize, 0);
    putFixed(bytes, msgFrom, message.fromName, nameSize);
    putFixed(bytes, msgTo, message.toName, nameSize);
    putFixed(bytes, msgSubject, message.subject, subjectSize);
    putFixed(bytes, msgDateTime, message.dateTime, dateTimeSize);
    put16(bytes, msgDestNode, message.to.node);
    put16(bytes, msgOrigNode, message.from.node);
    put16(bytes, msgOrigNet, message.from.net);
    put16(bytes, msgDestNet, message.to.net);
    put16(bytes, msgDestZone, message.to.zone);
    put16(bytes, msgOrigZone, message.from.zone);
    put16(bytes, msgDestPoint, message.to.point);
    put16(bytes, msgOrigPoint, message.from.point);
    put16(bytes, msgAttribute, message.attributes);
    bytes.insert(bytes.end(), message.body.begin(), message.body.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace ibbs
