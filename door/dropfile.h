// The host BBS's two records: the drop file (the caller and the line; read at start-up and
// written back at exit with the minutes left) and the configuration file (display strings; only
// read). Both are byte arrays read and written whole; fields are reached at their offsets,
// little-endian, and every byte not named is carried unchanged.
#pragma once

#include "platform/pc/counted_string.h"
#include "platform/pc/dos.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace door {

constexpr size_t dropRecordSize = 742;
constexpr size_t bbsConfigRecordSize = 10521;

// Field offsets of the drop record.
namespace drop {
constexpr size_t userName = 0;  // CountedString[30]
constexpr size_t userInfo = 31; // CountedString[30]
constexpr size_t lastTime = 94; // CountedString[8]
constexpr size_t lastDate = 103;
constexpr size_t firstDate = 112;
constexpr size_t birthDate = 121;
constexpr size_t postedCount = 175; // word
constexpr size_t receivedCount = 177;
constexpr size_t accessLevel = 179;
constexpr size_t conferenceFlags = 181;
constexpr size_t callCount = 185;
constexpr size_t uploadCount = 187;
constexpr size_t downloadCount = 189;
constexpr size_t pageLength = 195;
constexpr size_t uploadBytes = 211; // longint
constexpr size_t downloadBytes = 215;
constexpr size_t killUserFlag = 222; // byte
constexpr size_t vipFlag = 231;
constexpr size_t comment = 243;    // CountedString[45]
constexpr size_t uploadWeek = 289; // longint
constexpr size_t downloadWeek = 293;
constexpr size_t topUploadCps = 298; // word
constexpr size_t topDownloadCps = 300;
constexpr size_t byteCredits = 302; // longint
constexpr size_t fileCredits = 306; // integer
constexpr size_t uploadMonth = 310; // longint
constexpr size_t downloadMonth = 314;
constexpr size_t chatRequestFlag = 323; // byte
constexpr size_t comPort = 344;         // byte
constexpr size_t baudRate = 345;        // longint
constexpr size_t lockRate = 349;
constexpr size_t minutesLeft = 355; // integer
constexpr size_t ansiFlag = 357;    // byte
constexpr size_t localFlag = 421;   // byte
} // namespace drop

// Field offsets of the configuration record.
namespace config {
constexpr size_t pipeString1 = 1863; // CountedString[10] each, 11 bytes apart
constexpr size_t pipeString2 = 1874;
constexpr size_t pipeString3 = 1885;
constexpr size_t pipeString4 = 1896;
constexpr size_t sysopChatColour = 8843;
constexpr size_t callerChatColour = 8854;
} // namespace config

struct DropRecord {
    std::array<uint8_t, dropRecordSize> bytes{};
};
struct BbsConfigRecord {
    std::array<uint8_t, bbsConfigRecordSize> bytes{};
};

// The COM port the drop file names is 1..4; other values are handled in readDropFile.
constexpr uint8_t highestComPort = 4;

struct BbsFiles {
    DropRecord dropRecord;
    BbsConfigRecord bbsConfig;
    bool dropFilePresent = false;
    pc::DosFile dropFile; // assigned the name the drop file was read from; written back under it
};

extern BbsFiles bbsFiles;

// Little-endian access at an offset of a record.
uint8_t byteAt(const uint8_t* record, size_t offset);
uint16_t wordAt(const uint8_t* record, size_t offset);
int16_t integerAt(const uint8_t* record, size_t offset);
int32_t longintAt(const uint8_t* record, size_t offset);
void setByteAt(uint8_t* record, size_t offset, uint8_t value);
void setWordAt(uint8_t* record, size_t offset, uint16_t value);
void setIntegerAt(uint8_t* record, size_t offset, int16_t value);
void setLongintAt(uint8_t* record, size_t offset, int32_t value);
template <size_t N> pc::CountedString<N> stringAt(const uint8_t* record, size_t offset) {
    return pc::CountedString<N>::fromBytes(record + offset);
}

// The fields the rest of the door reads.
pc::CountedString<30> userName();
uint16_t pageLength();
pc::CountedString<10> pipeString(int number); // 1..4
pc::CountedString<10> sysopChatColour();
pc::CountedString<10> callerChatColour();

void readConfigFile();
void readDropFile();
void writeBackDropFile();
// Why the call is local, in one line naming the drop file's host path: none was found, it says
// local, or a switch made the call local.
std::string localCallOutcome();

} // namespace door
