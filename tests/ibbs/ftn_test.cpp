// FidoNet records: the type 2+ packet header laid out as crashwrite lays it, packets read back
// whole and, cut anywhere, read up to the damage; stored *.msg messages; addresses and dates.
#include "ibbs/ftn.h"

#include <gtest/gtest.h>

namespace {

ibbs::FtnMessage sample(const std::string& body) {
    ibbs::FtnMessage message;
    message.from = {21, 1, 1, 0};
    message.to = {21, 1, 1, 0};
    message.dateTime = "21 Dec 26  12:48:43";
    message.toName = "IBBS1LINE";
    message.fromName = "Alice";
    message.subject = "InterBBS Oneliner";
    message.body = body;
    return message;
}

TEST(FtnPacket, HeaderIsType2PlusWithZonesAndPoints) {
    const ibbs::CivilTime made{2026, 12, 21, 12, 48, 43};
    const std::vector<uint8_t> bytes =
        ibbs::buildPacket({21, 1, 2, 0}, {21, 1, 1, 0}, "SECRET", made, {});
    const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 58);
    // As crashwrite writes it (product code and password aside).
    const std::vector<uint8_t> expected = {
        2, 0, 1, 0, 0xEA, 7, 11,  0,   21,  0,   12,  0,   48, 0, 43, 0, 0,  0, 2, 0,
        1, 0, 1, 0, 0xFE, 1, 'S', 'E', 'C', 'R', 'E', 'T', 0,  0, 21, 0, 21, 0, 0, 0,
        0, 1, 0, 0, 1,    0, 21,  0,   21,  0,   0,   0,   0,  0, 0,  0, 0,  0};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 58, bytes.end()), (std::vector<uint8_t>{0, 0}));
}

TEST(FtnPacket, MessagesComeBackWhole) {
    const std::vector<ibbs::FtnMessage> messages = {sample("one\r"), sample("two\r")};
    const auto bytes = ibbs::buildPacket({21, 1, 1, 0}, {21, 1, 2, 3}, "", {}, messages);
    const ibbs::PacketReading reading = ibbs::readPacket(bytes);
    EXPECT_EQ(reading.problem, "");
    EXPECT_EQ(ibbs::formatAddress(reading.to), "21:1/2.3");
    ASSERT_EQ(reading.messages.size(), 2u);
    EXPECT_EQ(reading.messages[1].body, "two\r");
    EXPECT_EQ(reading.messages[0].fromName, "Alice");
    EXPECT_EQ(reading.messages[0].dateTime, "21 Dec 26  12:48:43");
}

TEST(FtnPacket, ATruncatedPacketGivesTheWholeMessagesBeforeTheCut) {
    const auto bytes =
        ibbs::buildPacket({21, 1, 1, 0}, {21, 1, 2, 0}, "", {}, {sample("one\r"), sample("two\r")});
    const size_t secondStart = 58 + 34 + 10 + 6 + 18 + 5;
    for (size_t length = 0; length < bytes.size(); ++length) {
        const ibbs::PacketReading reading =
            ibbs::readPacket(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
        EXPECT_NE(reading.problem, "") << length;
        EXPECT_EQ(reading.messages.size(), length < secondStart        ? 0u
                                           : length < bytes.size() - 2 ? 1u
                                                                       : 2u)
            << length;
    }
}

TEST(FtnStoredMessage, HeaderFieldsAndTextUpToItsZero) {
    ibbs::FtnMessage message = sample("\x01MSGID: 21:1/1 1\rtext\r");
    message.from = {21, 1, 2, 0};
    std::vector<uint8_t> bytes = ibbs::buildStoredMessage(message);
    ASSERT_EQ(bytes.size(), 190u + message.body.size() + 1);
    bytes[6] = 0x55; // what follows a name's zero is left undefined by writers
    std::string problem;
    const auto read = ibbs::readStoredMessage(bytes, problem);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fromName, "Alice");
    EXPECT_EQ(read->body, message.body);
    EXPECT_EQ(ibbs::formatAddress(read->from), "21:1/2");
    EXPECT_FALSE(
        ibbs::readStoredMessage(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 189), problem));
    EXPECT_NE(problem, "");
}

TEST(FtnAddress, ParsedAndRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"21:1/100", "21:1/100"},
        {"21:1/100.5", "21:1/100.5"},
        {"21:1/100@fsxnet", "21:1/100"},
        {"2:200/207.0", "2:200/207"},
        {"21:1", ""},
        {"0:1/1", ""},
        {"21:1/x", ""},
        {"21:99999/1", ""},
        {"", ""},
    };
    for (const auto& [text, formatted] : cases) {
        const auto address = ibbs::parseAddress(text);
        EXPECT_EQ(address ? ibbs::formatAddress(*address) : "", formatted) << text;
    }
}

TEST(FtnDateTime, BothFormsRead) {
    EXPECT_EQ(ibbs::formatDateTime({2026, 1, 5, 9, 7, 3}), "05 Jan 26  09:07:03");
    const auto fido = ibbs::parseDateTime("21 Dec 26  12:48:43");
    ASSERT_TRUE(fido);
    EXPECT_EQ(fido->year, 2026);
    EXPECT_EQ(fido->month, 12);
    EXPECT_EQ(fido->second, 43);
    const auto seadog = ibbs::parseDateTime("Mon 21 Dec 99 12:48");
    ASSERT_TRUE(seadog);
    EXPECT_EQ(seadog->year, 1999);
    EXPECT_FALSE(ibbs::parseDateTime("21 Foo 26  12:48:43"));
    EXPECT_FALSE(ibbs::parseDateTime("21 Dec 26  25:48:43"));
    EXPECT_FALSE(ibbs::parseDateTime(""));
}

} // namespace

namespace {

// Damaged input of every kind reads as far as it goes and never past its end (the test build
// runs under AddressSanitizer): a valid packet and stored message with bytes changed at random.
TEST(FtnRecords, RandomDamageIsReadWithinTheBytes) {
    const auto packet = ibbs::buildPacket({21, 1, 1, 0}, {21, 1, 2, 0}, "", {},
                                          {sample("InterBBS Oneliner\rOneliner: x\r")});
    const auto stored = ibbs::buildStoredMessage(sample("Oneliner: x\r"));
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        for (std::vector<uint8_t> bytes : {packet, stored}) {
            const int changes = 1 + static_cast<int>(next() % 8);
            for (int i = 0; i < changes; ++i) {
                bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
            }
            bytes.resize(next() % (bytes.size() + 1));
            const ibbs::PacketReading reading = ibbs::readPacket(bytes);
            for (const ibbs::FtnMessage& message : reading.messages) {
                EXPECT_LE(message.body.size(), bytes.size());
            }
            std::string problem;
            if (const auto message = ibbs::readStoredMessage(bytes, problem)) {
                EXPECT_LE(message->body.size(), bytes.size());
            }
        }
    }
}

} // namespace
