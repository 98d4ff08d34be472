// The command-line switches in their two passes (node, drop-file directory and help before the BBS
// files are read; everything else after, so a switch overrides the drop file), the switch help
// screen and the numbered fatal start-up errors, all shown on the local console only.
#include "door/switches.h"

#include "comm/uart.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "platform/dos/dos.h"
#include "platform/dos/textstream.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace door {

namespace {

constexpr std::string_view directoryEnvironmentName = "HALCYONIX";

constexpr uint8_t errorBadArgument = 2;
constexpr uint8_t errorTimeValue = 3;
constexpr uint8_t errorComValue = 4;
constexpr uint8_t errorLocalWithLine = 5;
constexpr uint8_t errorIrqFormat = 6;
constexpr uint8_t errorIrqAddress = 7;
constexpr uint8_t errorNodeValue = 8;

constexpr std::string_view badArgumentMessage = "Unknown or incorrect argument on command line.";
constexpr std::string_view localWithLineMessage = "/L can not be used with either /C or /I";
constexpr std::string_view irqFormatMessage =
    "Invalid format in /I:i:nnnn. 'i'= IRQ 'nnnn'= adress";

// The time limit a /T switch may give, in minutes; larger values are cut to it.
constexpr int longestTimeLimit = 60;
// Digits beyond this value cannot change the outcome (anything above 60 is 60), so the reading
// stops growing there and no numeral overflows.
constexpr int numeralCeiling = 1000;

// "\" is the directory separator of the paths the door builds file names from.
constexpr char separator = '\\';

void writeLine(std::string_view text) {
    pc::writeText(pc::consoleOutput, text);
    pc::writeLineEnd(pc::consoleOutput);
}

char upperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Every argument is one switch: "/" or "-", the letter, then the value.
void checkForm(const std::string& argument) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) {
        fatalError(errorBadArgument, badArgumentMessage);
    }
}

char switchLetter(const std::string& argument) {
    return upperCase(argument[1]);
}

// The value of an I, P or T switch: after the letter and one optional ":".
std::string switchValue(const std::string& argument) {
    std::string value = argument.substr(2);
    if (!value.empty() && value[0] == ':') {
        value.erase(0, 1);
    }
    return value;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value 0..15 of a hexadecimal digit: the low four bits of its code, plus 9 for a letter.
uint8_t hexDigitValue(char c) {
    uint8_t low = static_cast<uint8_t>(c) & 0x0F;
    return isDecimalDigit(c) ? low : static_cast<uint8_t>(low + 9);
}

// A decimal numeral as the runtime reads one: leading blanks, an optional sign, at least one
// digit and nothing after the digits. Answers false when that is not what the text holds or the
// number is negative: a time limit below zero is no setting, so /T refuses it like a non-number.
// Values above 255 are accepted here and cut to the 60-minute limit like any value above 60.
bool readMinutes(const std::string& text, int& minutes) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) {
        return false;
    }
    int value = 0;
    for (; pos < text.size(); ++pos) {
        if (!isDecimalDigit(text[pos])) {
            return false;
        }
        value = std::min(value * 10 + (text[pos] - '0'), numeralCeiling);
    }
    if (negative && value != 0) {
        return false;
    }
    minutes = value;
    return true;
}

// The directory HALCYONIX names, ending in "\" unless it is empty.
pc::CountedString<79> environmentDirectory(const std::string& value) {
    pc::CountedString<79> directory(value);
    if (!directory.empty() && directory[directory.length - 1] != separator) {
        directory.append(static_cast<uint8_t>(separator));
    }
    return directory;
}

// The directory a /P switch names, always ending in "\" before the cut.
pc::CountedString<79> switchDirectory(std::string value) {
    if (value.empty() || value.back() != separator) {
        value += separator;
    }
    return pc::CountedString<79>(value);
}

void readIrqValue(const std::string& argument) {
    DoorSettings& settings = doorSettings;
    std::string value = switchValue(argument);
    if (value.empty() || !isHexDigit(value[0])) {
        fatalError(errorIrqFormat, irqFormatMessage);
    }
    settings.irqNumber = hexDigitValue(value[0]);
    settings.irqVector = comm::irqVectors[settings.irqNumber];
    settings.picMask = comm::irqMasks[settings.irqNumber];
    if (value.size() < 2 || value[1] != ':') {
        fatalError(errorIrqFormat, irqFormatMessage);
    }
    std::string address = value.substr(2);
    if (address.size() != 4) {
        fatalError(errorIrqFormat, irqFormatMessage);
    }
    uint16_t base = 0;
    for (char c : address) {
        if (!isHexDigit(c)) {
            fatalError(errorIrqAddress,
                       address + " is not a valid Hexadecimal address in /I statement.");
        }
        base = static_cast<uint16_t>(base << 4 | hexDigitValue(c));
    }
    settings.portBase = base;
}

void readTimeValue(const std::string& argument) {
    DoorSettings& settings = doorSettings;
    if (argument.size() < 3) {
        fatalError(errorBadArgument, badArgumentMessage);
    }
    int minutes = 0;
    if (!readMinutes(switchValue(argument), minutes)) {
        fatalError(errorTimeValue, "Invalid or missing value in /T:n. 'n' should be a number.");
    }
    settings.timeLimitActive = true;
    settings.timeLimitMinutes = static_cast<int16_t>(std::min(minutes, longestTimeLimit));
    pc::TimeOfDay now = pc::getTime();
    settings.startHour = now.hour;
    settings.startMinute = now.minute;
}

void readComValue(const std::string& argument) {
    DoorSettings& settings = doorSettings;
    settings.comSwitchGiven = true;
    if (settings.localSwitchGiven) {
        fatalError(errorLocalWithLine, localWithLineMessage);
    }
    settings.localMode = false;
    char last = argument.back();
    if (last < '1' || last > '4') {
        fatalError(errorComValue, "Invalid or missing value in /C:n. 'n' should be 1-4");
    }
    settings.portIndex = static_cast<uint16_t>(last - '1');
    settings.portBase = comm::comBasePorts[settings.portIndex];
}

} // namespace

void readSwitchesFirstPass() {
    DoorSettings& settings = doorSettings;
    settings.dropPath = environmentDirectory(pc::getEnv(directoryEnvironmentName));
    settings.bbsPath = settings.dropPath;
    for (int index = 1; index <= pc::paramCount(); ++index) {
        std::string argument = pc::paramStr(index);
        checkForm(argument);
        switch (switchLetter(argument)) {
        case 'N': {
            char last = argument.back();
            if (!isDecimalDigit(last)) {
                fatalError(errorNodeValue, "Invalid or missing value in /N:n. 'n' should be 0-9");
            }
            settings.nodeChar = last;
            break;
        }
        case 'P':
            if (argument.size() < 3) {
                fatalError(errorBadArgument, badArgumentMessage);
            }
            settings.dropPath = switchDirectory(switchValue(argument));
            break;
        case '?':
            showSwitchHelp();
        default:
            break;
        }
    }
    readConfigFile();
    readDropFile();
}

void readSwitchesSecondPass() {
    DoorSettings& settings = doorSettings;
    for (int index = 1; index <= pc::paramCount(); ++index) {
        std::string argument = pc::paramStr(index);
        checkForm(argument);
        switch (switchLetter(argument)) {
        case 'A':
            settings.ansiEnabled = false;
            break;
        case 'B':
            settings.rtsCtsFlowControl = true;
            break;
        case 'C':
            readComValue(argument);
            break;
        case 'F':
            settings.fossilCheck = false;
            break;
        case 'I':
            settings.irqSwitchGiven = true;
            if (settings.localSwitchGiven) {
                fatalError(errorLocalWithLine, localWithLineMessage);
            }
            settings.localMode = false;
            readIrqValue(argument);
            break;
        case 'K':
            settings.carrierCheck = false;
            break;
        case 'L':
            settings.localSwitchGiven = true;
            break;
        case 'Q':
            settings.quietMode = true;
            break;
        case 'T':
            readTimeValue(argument);
            break;
        default: // N, P and ? belong to the first pass; other letters mean nothing
            break;
        }
    }
    if (settings.localSwitchGiven && (settings.comSwitchGiven || settings.irqSwitchGiven)) {
        fatalError(errorLocalWithLine, localWithLineMessage);
    }
    if (settings.localSwitchGiven) {
        settings.localMode = true;
    }
}

void showSwitchHelp() {
    writeLine("");
    writeLine(
        std::string(" Valid Command Line Switches For All Doors Written With GaLLoP Version ") +
        kitVersion);
    writeLine("");
    writeLine(" Syntax: -|/ SWITCH [:] (VALUE)     ie. -C1 OR /C:1");
    writeLine("");
    writeLine("          /A  Force No ANSI Color switch");
    writeLine("          /B  Locked Baud Rate RTS/CTS switch");
    writeLine("          /C  Communication Port Override switch");
    writeLine("          /F  Fossil Detect Override switch");
    writeLine("          /I  IRQ/PortAddress Customization switch");
    writeLine("          /K  Carrier Detect Override switch");
    writeLine("          /L  Force Local Mode switch");
    writeLine("          /N  Node Number switch");
    writeLine("          /P  Path to Dropfile switch");
    writeLine("          /Q  Local quiet mode switch");
    writeLine("          /T  Time Limit Override switch");
    writeLine("          /?  This Help Screen switch");
    writeLine("");
    writeLine(" \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
              "[GaLLoP / CoDE BY KoBoLD - YoUR TiCKeT To RiDE!]"
              "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ");
    pc::halt(0);
}

void fatalError(uint8_t number, pc::CountedString<255> message) {
    writeLine("Abnormal Termination Of Program:");
    pc::writeText(pc::consoleOutput, "ERROR #" + std::to_string(number) + ", ");
    writeLine(message.view());
    writeLine("");
    writeLine("Use /? Or -? For Help With Command Line Switches...");
    writeLine("");
    pc::halt(number);
}

} // namespace door
