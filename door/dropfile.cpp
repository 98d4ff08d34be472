// The drop file and the BBS configuration file of the node: found in their directories by name and
// node digit, read whole into their records at start-up; the line, ANSI, local-mode and time-limit
// settings derived from the drop record; the drop record written back at exit.
#include "door/dropfile.h"

#include "comm/uart.h"
#include "door/files.h"
#include "door/settings.h"

#include <string>
#include <string_view>

namespace door {

BbsFiles bbsFiles;

namespace {

constexpr std::string_view dropFileBaseName = "HLXDOOR.DA";
constexpr std::string_view configFileBaseName = "HALCYON.CF";

// A drop file naming no usable COM port keeps the line fields of COM1 on interrupt line 4, the
// defaults of the settings, so the serial line can never be set up on line 0 (the system timer).
constexpr uint16_t defaultPortIndex = 0;
constexpr uint8_t defaultIrqNumber = 4;

FileName nodeFileName(const pc::CountedString<79>& directory, std::string_view baseName) {
    // Never more than the field holds, whatever its length byte says.
    FileName name(directory.view().substr(0, directory.capacity));
    name.append(baseName);
    name.append(static_cast<uint8_t>(doorSettings.nodeChar));
    return name;
}

// Reads the one record of an existing file under the current sharing mode. A failure still
// closes the file, so no descriptor outlives the program's end.
void readRecordFile(pc::DosFile& file, uint8_t* record, uint16_t size) {
    try {
        pc::resetFile(file, size);
        pc::readRecords(file, record, 1);
        pc::closeFile(file);
    } catch (const pc::Halt&) {
        if (file.handle >= 0) {
            pc::closeFile(file);
        }
        throw;
    }
}

} // namespace

uint8_t byteAt(const uint8_t* record, size_t offset) {
    return record[offset];
}

uint16_t wordAt(const uint8_t* record, size_t offset) {
    return static_cast<uint16_t>(record[offset] | record[offset + 1] << 8);
}

int16_t integerAt(const uint8_t* record, size_t offset) {
    return static_cast<int16_t>(wordAt(record, offset));
}

int32_t longintAt(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(uint32_t(wordAt(record, offset)) |
                                uint32_t(wordAt(record, offset + 2)) << 16);
}

void setByteAt(uint8_t* record, size_t offset, uint8_t value) {
    record[offset] = value;
}

void setWordAt(uint8_t* record, size_t offset, uint16_t value) {
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void setIntegerAt(uint8_t* record, size_t offset, int16_t value) {
    setWordAt(record, offset, static_cast<uint16_t>(value));
}

void setLongintAt(uint8_t* record, size_t offset, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    setWordAt(record, offset, static_cast<uint16_t>(bits));
    setWordAt(record, offset + 2, static_cast<uint16_t>(bits >> 16));
}

pc::CountedString<30> userName() {
    return stringAt<30>(bbsFiles.dropRecord.bytes.data(), drop::userName);
}

uint16_t pageLength() {
    return wordAt(bbsFiles.dropRecord.bytes.data(), drop::pageLength);
}

pc::CountedString<10> pipeString(int number) {
    constexpr size_t offsets[] = {config::pipeString1, config::pipeString2, config::pipeString3,
                                  config::pipeString4};
    if (number < 1 || number > 4) {
        return {};
    }
    return stringAt<10>(bbsFiles.bbsConfig.bytes.data(), offsets[number - 1]);
}

pc::CountedString<10> sysopChatColour() {
    return stringAt<10>(bbsFiles.bbsConfig.bytes.data(), config::sysopChatColour);
}

pc::CountedString<10> callerChatColour() {
    return stringAt<10>(bbsFiles.bbsConfig.bytes.data(), config::callerChatColour);
}

void readConfigFile() {
    FileName name = nodeFileName(doorSettings.bbsPath, configFileBaseName);
    if (!fileExists(name)) {
        return;
    }
    pc::DosFile file;
    pc::assignFile(file, name.view());
    readRecordFile(file, bbsFiles.bbsConfig.bytes.data(), bbsConfigRecordSize);
}

void readDropFile() {
    DoorSettings& settings = doorSettings;
    FileName name = nodeFileName(settings.dropPath, dropFileBaseName);
    if (!fileExists(name)) {
        bbsFiles.dropFilePresent = false;
        return;
    }
    bbsFiles.dropFilePresent = true;
    pc::assignFile(bbsFiles.dropFile, name.view());
    uint8_t* record = bbsFiles.dropRecord.bytes.data();
    readRecordFile(bbsFiles.dropFile, record, dropRecordSize);

    uint8_t comPort = byteAt(record, drop::comPort);
    if (comPort >= 1 && comPort <= highestComPort) {
        settings.portIndex = comPort - 1;
        settings.irqNumber =
            comPort % 2 == 1 ? 4 : 3; // COM1 and COM3 on line 4, COM2 and COM4 on 3
    } else {
        settings.portIndex = defaultPortIndex;
        settings.irqNumber = defaultIrqNumber;
    }
    settings.ansiEnabled = byteAt(record, drop::ansiFlag) != 0;
    // COM port 0 is how a BBS marks a local call; the switches /C and /I can still make it remote.
    settings.localMode = byteAt(record, drop::localFlag) != 0 || comPort == 0;

    settings.timeLimitMinutes = integerAt(record, drop::minutesLeft);
    settings.timeLimitActive = true;
    pc::TimeOfDay now = pc::getTime();
    settings.startHour = now.hour;
    settings.startMinute = now.minute;

    settings.portBase = comm::comBasePorts[settings.portIndex];
    settings.irqVector = comm::irqVectors[settings.irqNumber];
    settings.picMask = comm::irqMasks[settings.irqNumber];
}

std::string localCallOutcome() {
    const std::string path =
        pc::hostPath(nodeFileName(doorSettings.dropPath, dropFileBaseName).view());
    if (!bbsFiles.dropFilePresent) {
        return "no drop file " + path + ": the call is local";
    }
    const uint8_t* record = bbsFiles.dropRecord.bytes.data();
    if (const uint8_t localFlag = byteAt(record, drop::localFlag); localFlag != 0) {
        return "drop file " + path + " says localFlag=" + std::to_string(localFlag) +
               ": the call is local";
    }
    if (byteAt(record, drop::comPort) == 0) {
        return "drop file " + path + " says comPort=0: the call is local";
    }
    return "/L: the call is local (drop file " + path + ")";
}

void writeBackDropFile() {
    if (!bbsFiles.dropFilePresent) {
        return;
    }
    uint8_t* record = bbsFiles.dropRecord.bytes.data();
    if (doorSettings.timeLimitActive) {
        setIntegerAt(record, drop::minutesLeft, currentMinutesLeft());
    }
    pc::DosFile& file = bbsFiles.dropFile;
    pc::setFileMode(pc::modeReadWriteDenyWrite);
    try {
        pc::resetFile(file, dropRecordSize);
        pc::seekRecord(file, 0);
        pc::writeRecords(file, record, 1);
        pc::closeFile(file);
    } catch (const pc::Halt&) {
        if (file.handle >= 0) {
            pc::closeFile(file);
        }
        throw;
    }
}

} // namespace door
