// FidoNet Technology Network records: node addresses, the type 2+ packet a tosser takes in (a
// 58-byte header, packed messages, two zero bytes) and the stored "*.msg" message (a 190-byte
// header and the text), all little-endian byte arrays read and written field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ibbs {

struct FtnAddress {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};

// "zone:net/node" with an optional ".point" and "@domain" (the domain is not kept).
std::optional<FtnAddress> parseAddress(std::string_view text);
// "zone:net/node", with ".point" when the point is not 0.
std::string formatAddress(const FtnAddress& address);

// The fixed sizes of the header fields (the names' room includes their terminating zero).
constexpr size_t dateTimeSize = 20;
constexpr size_t nameSize = 36;
constexpr size_t subjectSize = 72;

constexpr size_t packetHeaderSize = 58;
constexpr size_t storedHeaderSize = 190;

// One message: its header fields as the two records carry them and the body (kludges, text,
// tear, origin and the tosser's lines), CR-ended, without the terminating zero.
struct FtnMessage {
    FtnAddress from;
    FtnAddress to;
    uint16_t attributes = 0;
    std::string dateTime; // "DD Mon YY  HH:MM:SS"
    std::string toName;
    std::string fromName;
    std::string subject;
    std::string body;
};

struct CivilTime {
    int year = 1980; // four digits
    int month = 1;   // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// "21 Dec 26  12:48:43", the date form of both records.
std::string formatDateTime(const CivilTime& time);
// Reads that form (and the SEAdog one, "Mon 21 Dec 26 12:48"); the year of two digits is taken
// from 1980 to 2079.
std::optional<CivilTime> parseDateTime(std::string_view text);

// A packet from one system to another holding the messages, with the time of its making.
std::vector<uint8_t> buildPacket(const FtnAddress& from, const FtnAddress& to,
                                 std::string_view password, const CivilTime& made,
                                 const std::vector<FtnMessage>& messages);

struct PacketReading {
    FtnAddress from;
    FtnAddress to;
    std::vector<FtnMessage> messages; // the whole ones, in order
    std::string problem;              // empty when the packet was read to its end
};

// Reads a packet: the messages up to the first damage, and what the damage was.
PacketReading readPacket(const std::vector<uint8_t>& bytes);

// Reads one stored message; empty problem when it is whole.
std::optional<FtnMessage> readStoredMessage(const std::vector<uint8_t>& bytes,
                                            std::string& problem);
// The stored form (as a *.msg area holds it), for tests and for tools that post locally.
std::vector<uint8_t> buildStoredMessage(const FtnMessage& message);

} // namespace ibbs
