// Reading a JAM base: the subfields and the text of a message as the body the reader takes, a
// deleted message passed over, and a header whose text or subfields run past their file refused.
#include "ibbs/jam.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

namespace {

void put32(std::string& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
}

void subfield(std::string& bytes, uint16_t id, const std::string& data) {
    bytes += static_cast<char>(id & 0xFF);
    bytes += static_cast<char>(id >> 8);
    bytes += std::string(2, '\0');
    put32(bytes, static_cast<uint32_t>(data.size()));
    bytes += data;
}

// A message header: the 76 bytes with their subfields.
std::string header(uint32_t attribute, uint32_t textAt, uint32_t textLength,
                   const std::string& subfields, uint32_t subfieldLength) {
    std::string bytes("JAM\0", 4);
    bytes += std::string("\x01\0\0\0", 4); // revision 1, reserved
    put32(bytes, subfieldLength);
    bytes += std::string(24, '\0'); // times read, CRCs, reply links
    put32(bytes, 1797848400);       // written 21 Dec 2026 10:20:00
    bytes += std::string(12, '\0'); // received, processed, number
    put32(bytes, attribute);
    put32(bytes, 0);
    put32(bytes, textAt);
    put32(bytes, textLength);
    bytes += std::string(8, '\0'); // password CRC, cost
    return bytes + subfields;
}

TEST(JamBase, MessagesReadDeletedPassedOverDamageRefused) {
    fake::ScratchFolder folder{"onel-ibbs-jam"};
    const std::string text = "InterBBS Oneliner\rAuthor: Bob\rSource: S\rOneliner: hi\r";
    std::string fields;
    subfield(fields, 2, "Bob");
    subfield(fields, 3, "IBBS1LINE");
    subfield(fields, 6, "InterBBS Oneliner");
    subfield(fields, 4, "21:2/100 0000abcd");
    subfield(fields, 2000, "CHRS: CP437 2");
    subfield(fields, 2002, "2/100");
    std::string base("JAM\0", 4);
    base += std::string(16, '\0');
    put32(base, 5); // the first message's number
    base.resize(1024, '\0');
    std::vector<uint32_t> offsets;
    auto add = [&](const std::string& message) {
        offsets.push_back(static_cast<uint32_t>(base.size()));
        base += message;
    };
    const auto size = static_cast<uint32_t>(fields.size());
    const auto length = static_cast<uint32_t>(text.size());
    add(header(0, 0, length, fields, size));
    add(header(0x80000000, 0, length, fields, size)); // deleted
    add(header(0, 10, length, fields, size));         // text past the end of the text file
    add(header(0, 0, length, fields, size + 4000));   // subfields past the header file
    std::string index;
    for (uint32_t offset : offsets) {
        put32(index, 0);
        put32(index, offset);
    }
    fake::writeFile(folder.path / "FSX_DAT.jhr", base);
    fake::writeFile(folder.path / "FSX_DAT.jdx", index);
    fake::writeFile(folder.path / "FSX_DAT.jdt", text);

    std::string problem;
    const std::vector<ibbs::JamEntry> entries =
        ibbs::readJamBase((folder.path / "FSX_DAT").string(), 0, problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].number, 5u);
    ASSERT_TRUE(entries[0].message);
    EXPECT_EQ(entries[0].message->fromName, "Bob");
    EXPECT_EQ(entries[0].message->toName, "IBBS1LINE");
    EXPECT_EQ(entries[0].message->subject, "InterBBS Oneliner");
    EXPECT_EQ(entries[0].message->dateTime, "21 Dec 26  10:20:00");
    EXPECT_EQ(entries[0].message->body, "\x01MSGID: 21:2/100 0000abcd\r\x01"
                                        "CHRS: CP437 2\r" +
                                            text);
    EXPECT_FALSE(entries[1].message);
    EXPECT_EQ(entries[1].problem, "");
    EXPECT_FALSE(entries[2].message);
    EXPECT_EQ(entries[2].problem, "its text runs past the text file");
    EXPECT_FALSE(entries[3].message);
    EXPECT_EQ(entries[3].problem, "its subfields run past the header file");

    EXPECT_EQ(ibbs::readJamBase((folder.path / "FSX_DAT").string(), 6, problem).size(), 2u);
    EXPECT_TRUE(ibbs::readJamBase((folder.path / "NONE").string(), 0, problem).empty());
    EXPECT_EQ(problem, ""); // a base the tosser has not written yet
    // Bytes of the header and the index changed at random are read within their files (the
    // test build runs under AddressSanitizer).
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string damagedBase = base;
        std::string damagedIndex = index;
        for (int i = 0; i < 6; ++i) {
            damagedBase[1024 + next() % (base.size() - 1024)] = static_cast<char>(next());
            damagedIndex[next() % index.size()] = static_cast<char>(next());
        }
        fake::writeFile(folder.path / "FSX_DAT.jhr", damagedBase);
        fake::writeFile(folder.path / "FSX_DAT.jdx", damagedIndex);
        for (const ibbs::JamEntry& entry :
             ibbs::readJamBase((folder.path / "FSX_DAT").string(), 0, problem)) {
            if (entry.message) {
                EXPECT_LE(entry.message->body.size(), base.size() + text.size());
            }
        }
    }
    fake::writeFile(folder.path / "FSX_DAT.jhr", "JAM");
    ibbs::readJamBase((folder.path / "FSX_DAT").string(), 0, problem);
    EXPECT_NE(problem, "");
}

} // namespace
