// The host BBS's two records: the drop file (the caller and the line; read at start-up and
// written back at exit with the minutes left) and the configuration file (display strings; only
// read). Both are byte arrays read and written whole; fields are reached at their offsets,
// little-endian, and every byte not named is carried unchanged.
#pragma once

#include "door/records.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/dos.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace door {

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
