// DOOR32.SYS and DOOR.SYS read line by line into the door's drop record (fields by meaning, every
// other byte zero), and ONEL_DROPFILE: the file checked before anything starts, the record written
// into a private temporary folder for the run, the folder removed at the end. These formats are
// never written back: the BBS keeps the caller's time itself.
#include "bbs/drop_files.h"

#include "bbs/record_fields.h"
#include "platform/host/filesystem.h"
#include "platform/terminal/cp437.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace bbs {

namespace {

constexpr const char* settingName = "ONEL_DROPFILE";
constexpr std::string_view fileLineWord = "dropfile";

// Both formats are a few hundred bytes; a larger file is no drop file and is not read further.
constexpr size_t largestFile = 64 * 1024;
// DOS editors end a text file with Ctrl-Z; nothing after it counts.
constexpr char endOfFileMark = '\x1A';
constexpr char tab = '\t';
// Digits beyond this cannot change what a field holds (every field is cut to its range), so the
// reading stops growing there and no numeral overflows.
constexpr int64_t numeralCeiling = 1'000'000'000'000;
// The highest descriptor a handle may name, as for ONEL_COMn=fd:N.
constexpr int64_t highestHandle = 1 << 20;
// A BBS that does not share its socket with the door (it runs the door on standard streams, or
// the door connects back to it) writes one of these as the handle: the line is the sysop's.
constexpr int64_t noSocketHandles[] = {-1, 0};
constexpr int highestComPort = 4;
constexpr size_t longestQuotedValue = 40;
// Without a page length in the file, the door pages as for a 25-line terminal.
constexpr int64_t defaultPageLength = 24;
// The door cuts the name of its drop file, directory included, at this length.
constexpr size_t longestDoorPath = 79;
constexpr std::string_view dropFileName = "HLXDOOR.DA"; // and the node digit

constexpr size_t door32LineCount = 11;
namespace door32 {
constexpr int lineType = 1;
constexpr int handle = 2;
constexpr int baudRate = 3;
constexpr int realName = 6;
constexpr int alias = 7;
constexpr int securityLevel = 8;
constexpr int minutesLeft = 9;
constexpr int emulation = 10;
constexpr int node = 11;
} // namespace door32
constexpr int64_t lineTypeLocal = 0;
constexpr int64_t lineTypeSerial = 1;
constexpr int64_t lineTypeTelnet = 2;

constexpr size_t doorSysLineCount = 52;
namespace doorsys {
constexpr int comPort = 1;
constexpr int baudRate = 2;
constexpr int node = 4;
constexpr int fullName = 10;
constexpr int securityLevel = 15;
constexpr int minutesLeft = 19;
constexpr int graphics = 20;
constexpr int pageLength = 21;
constexpr int alias = 36;
} // namespace doorsys

// A value of the file as an error shows it: in UTF-8 for the sysop's terminal, and cut short, so
// that a line of any length still makes a one-line message.
std::string inQuotes(std::string_view text) {
    std::string shown = "\"" + host::cp437ToUtf8(text.substr(0, longestQuotedValue));
    if (text.size() > longestQuotedValue) {
        shown += "...";
    }
    return shown + "\"";
}

std::string lineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

std::string hexByte(uint8_t byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 0x0F]} + "h";
}

// The file's lines, numbered from 1, without their CR LF or LF; false when a line holds a control
// character other than a tab.
bool splitLines(std::string_view text, std::vector<std::string_view>& lines, std::string& error) {
    text = text.substr(0, text.find(endOfFileMark));
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        for (char c : line) {
            if (static_cast<uint8_t>(c) < 0x20 && c != tab) {
                error = lineError(static_cast<int>(lines.size() + 1),
                                  "holds the control character " + hexByte(uint8_t(c)) +
                                      "; the file is not text");
                return false;
            }
        }
        lines.push_back(line);
    }
    return true;
}

bool checkLineCount(const std::vector<std::string_view>& lines, size_t wanted,
                    std::string_view format, std::string& error) {
    if (lines.size() >= wanted) {
        return true;
    }
    error = lineError(static_cast<int>(lines.size() + 1),
                      "missing: the file ends after " + std::to_string(lines.size()) + " lines; " +
                          std::string(format) + " has " + std::to_string(wanted));
    return false;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == tab; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number with an optional sign, blanks around it allowed.
bool parseNumber(std::string_view text, int64_t& value) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = std::min(number * 10 + (c - '0'), numeralCeiling);
    }
    value = negative ? -number : number;
    return true;
}

// Reads a number line; what names the field in the error.
bool numberAt(const std::vector<std::string_view>& lines, int line, std::string_view what,
              int64_t& value, std::string& error) {
    if (parseNumber(lines[line - 1], value)) {
        return true;
    }
    error = lineError(line, "the " + std::string(what) + " " + inQuotes(lines[line - 1]) +
                                " is not a number");
    return false;
}

const RecordField& dropField(std::string_view name) {
    const RecordField* field = findField(dropLayout, name);
    assert(field != nullptr);
    return *field;
}

// A number as the record's field holds it: values beyond its range are cut to the range.
void putNumber(ForeignDrop& drop, std::string_view name, int64_t value) {
    const RecordField& field = dropField(name);
    const FieldRange range = rangeOf(field.kind);
    setNumber(drop.record, field, std::clamp(value, range.low, range.high));
}

// Text beyond what the field holds is cut.
void putText(ForeignDrop& drop, std::string_view name, std::string_view text) {
    const RecordField& field = dropField(name);
    setText(drop.record, field, trimmed(text).substr(0, field.capacity));
}

// The caller's name is the alias, or the real name when the BBS gives no alias.
void putNames(ForeignDrop& drop, std::string_view realName, std::string_view alias) {
    putText(drop, "userName", trimmed(alias).empty() ? realName : alias);
    putText(drop, "userInfo", realName);
}

bool readNode(const std::vector<std::string_view>& lines, int line, ForeignDrop& drop,
              std::string& error) {
    if (!numberAt(lines, line, "node number", drop.node, error)) {
        return false;
    }
    if (drop.node < 0) {
        error = lineError(line, "the node number " + inQuotes(lines[line - 1]) + " is negative");
        return false;
    }
    return true;
}

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// "COM0:" (a local call) to "COM4:"; the colon may be left out.
bool parseComPort(std::string_view text, int64_t& port) {
    std::string name = upperCase(trimmed(text));
    if (!name.empty() && name.back() == ':') {
        name.pop_back();
    }
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name[3] < '0' || name[3] > '9') {
        return false;
    }
    return parseNumber(std::string_view(name).substr(3), port) && port <= highestComPort;
}

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    const int descriptor = host::openFile(path, host::FileAccess::read, false, false);
    if (descriptor == -ENXIO) {
        error = std::string(settingName) + ": " + path +
                " is not a regular file (a FIFO, socket or device); it is no drop file";
        return false;
    }
    if (descriptor < 0) {
        error =
            std::string(settingName) + ": cannot read " + path + ": " + std::strerror(-descriptor);
        return false;
    }
    text.resize(largestFile + 1);
    const long got = host::readFile(descriptor, text.data(), text.size());
    host::closeFile(descriptor);
    if (got < 0) {
        error = std::string(settingName) + ": cannot read " + path + ": " +
                std::strerror(static_cast<int>(-got));
        return false;
    }
    if (static_cast<size_t>(got) > largestFile) {
        error = std::string(settingName) + ": " + path + " is larger than " +
                std::to_string(largestFile / 1024) + " KiB; it is no drop file";
        return false;
    }
    text.resize(static_cast<size_t>(got));
    return true;
}

} // namespace

bool readDoor32Sys(std::string_view text, ForeignDrop& drop, std::string& error) {
    drop = {};
    std::vector<std::string_view> lines;
    if (!splitLines(text, lines, error) ||
        !checkLineCount(lines, door32LineCount, "DOOR32.SYS", error)) {
        return false;
    }
    int64_t lineType = 0;
    if (!parseNumber(lines[door32::lineType - 1], lineType) ||
        (lineType != lineTypeLocal && lineType != lineTypeSerial && lineType != lineTypeTelnet)) {
        error =
            lineError(door32::lineType, "the line type " + inQuotes(lines[door32::lineType - 1]) +
                                            " is not 0 (local), 1 (serial) or 2 (telnet)");
        return false;
    }
    int64_t handle = 0;
    const bool numeral = parseNumber(lines[door32::handle - 1], handle);
    const bool noSocket =
        numeral && std::ranges::find(noSocketHandles, handle) != std::end(noSocketHandles);
    if (!noSocket && (!numeral || handle < 0 || handle > highestHandle)) {
        error = lineError(door32::handle, "the handle " + inQuotes(lines[door32::handle - 1]) +
                                              " is not a descriptor number");
        return false;
    }
    int64_t baudRate = 0;
    int64_t securityLevel = 0;
    int64_t minutesLeft = 0;
    int64_t emulation = 0;
    if (!numberAt(lines, door32::baudRate, "baud rate", baudRate, error) ||
        !numberAt(lines, door32::securityLevel, "security level", securityLevel, error) ||
        !numberAt(lines, door32::minutesLeft, "time left", minutesLeft, error) ||
        !numberAt(lines, door32::emulation, "emulation", emulation, error) ||
        !readNode(lines, door32::node, drop, error)) {
        return false;
    }

    const bool local = lineType == lineTypeLocal;
    if (!local) {
        drop.handle = noSocket ? -1 : static_cast<int>(handle);
        drop.telnet = lineType == lineTypeTelnet;
        drop.handleLine = door32::handle;
    }
    putNames(drop, lines[door32::realName - 1], lines[door32::alias - 1]);
    putNumber(drop, "accessLevel", securityLevel);
    putNumber(drop, "minutesLeft", minutesLeft);
    putNumber(drop, "ansiFlag", emulation > 0 ? 1 : 0); // ANSI, Avatar, RIP: all take ANSI
    putNumber(drop, "pageLength", defaultPageLength);
    putNumber(drop, "baudRate", baudRate);
    putNumber(drop, "comPort", local ? 0 : 1);
    putNumber(drop, "localFlag", local ? 1 : 0);
    return true;
}

bool readDoorSys(std::string_view text, ForeignDrop& drop, std::string& error) {
    drop = {};
    std::vector<std::string_view> lines;
    if (!splitLines(text, lines, error) ||
        !checkLineCount(lines, doorSysLineCount, "DOOR.SYS", error)) {
        return false;
    }
    int64_t comPort = 0;
    if (!parseComPort(lines[doorsys::comPort - 1], comPort)) {
        error =
            lineError(doorsys::comPort, "the COM port " + inQuotes(lines[doorsys::comPort - 1]) +
                                            " is not COM0: (local) or COM1: to COM4:");
        return false;
    }
    int64_t baudRate = 0;
    int64_t securityLevel = 0;
    int64_t minutesLeft = 0;
    int64_t pageLength = 0;
    if (!numberAt(lines, doorsys::baudRate, "baud rate", baudRate, error) ||
        !readNode(lines, doorsys::node, drop, error) ||
        !numberAt(lines, doorsys::securityLevel, "security level", securityLevel, error) ||
        !numberAt(lines, doorsys::minutesLeft, "minutes left", minutesLeft, error) ||
        !numberAt(lines, doorsys::pageLength, "page length", pageLength, error)) {
        return false;
    }
    const std::string graphics = upperCase(trimmed(lines[doorsys::graphics - 1]));

    putNames(drop, lines[doorsys::fullName - 1], lines[doorsys::alias - 1]);
    putNumber(drop, "accessLevel", securityLevel);
    putNumber(drop, "minutesLeft", minutesLeft);
    // GR is ANSI graphics, and a RIP terminal takes ANSI too; NG and 7E are plain text.
    putNumber(drop, "ansiFlag", graphics == "GR" || graphics == "RIP" ? 1 : 0);
    putNumber(drop, "pageLength", pageLength);
    putNumber(drop, "baudRate", baudRate);
    putNumber(drop, "comPort", comPort);
    putNumber(drop, "localFlag", comPort == 0 ? 1 : 0);
    return true;
}

namespace {

// ONEL_COM1=dropfile[,options]: the line the drop file names, with line options of the sysop's
// added (a DOOR32.SYS handle is only known when the BBS writes the file). Answers false for any
// other value; options gets what follows the word.
bool namesTheFilesLine(const char* sysopLine, std::string& options) {
    const std::string line = sysopLine == nullptr ? "" : sysopLine;
    const std::string word = upperCase(line.substr(0, fileLineWord.size()));
    if (word != upperCase(std::string(fileLineWord)) ||
        (line.size() > fileLineWord.size() && line[fileLineWord.size()] != ',')) {
        return false;
    }
    options = line.substr(fileLineWord.size());
    return true;
}

} // namespace

bool readDropFileSetting(const host::EnvironmentLookup& environment, ServedDrop& served,
                         std::string& error) {
    served = {};
    const char* value = environment(settingName);
    const char* sysopLine = environment("ONEL_COM1");
    std::string options;
    const bool fileLine = namesTheFilesLine(sysopLine, options);
    if (value == nullptr || *value == '\0') {
        if (fileLine) {
            error = std::string("ONEL_COM1=\"") + sysopLine + "\": " + std::string(fileLineWord) +
                    " is the line a DOOR32.SYS names, and ONEL_DROPFILE names none";
            return false;
        }
        return true;
    }
    served.given = true;
    const std::string path = value;
    const std::string name = upperCase(path.substr(path.rfind('/') + 1));
    bool (*reader)(std::string_view, ForeignDrop&, std::string&) = nullptr;
    if (name == "DOOR32.SYS") {
        reader = readDoor32Sys;
    } else if (name == "DOOR.SYS") {
        reader = readDoorSys;
    } else {
        error = std::string(settingName) + "=\"" + path + "\"" +
                ": expected the path of a DOOR32.SYS or DOOR.SYS file (the name in any case)";
        return false;
    }
    std::string text;
    if (!readWholeFile(path, text, error)) {
        return false;
    }
    std::string fault;
    if (!reader(text, served.drop, fault)) {
        error = std::string(settingName) + ": " + path + " " + fault;
        return false;
    }
    if (fileLine && served.drop.handle < 0) {
        error = std::string(settingName) + ": " + path + " names no line for ONEL_COM1=\"" +
                sysopLine + "\" (a DOOR32.SYS of line type 1 or 2 with a handle above 0 does)";
        return false;
    }
    const bool sysopWired = !fileLine && sysopLine != nullptr && *sysopLine != '\0';
    if (served.drop.handle < 0 && served.drop.handleLine != 0 && !sysopWired) {
        error = std::string(settingName) + ": " + path + " " +
                lineError(served.drop.handleLine,
                          "the handle names no socket of the BBS, and no line is set for COM1 "
                          "(set ONEL_COM1 or --com1 to the caller's line)");
        return false;
    }
    if (served.drop.handle < 0 || sysopWired) {
        return true;
    }
    if (const std::string fault = host::descriptorFault(served.drop.handle, served.drop.telnet);
        !fault.empty()) {
        error = std::string(settingName) + ": " + path + " " +
                lineError(served.drop.handleLine,
                          "the handle " + std::to_string(served.drop.handle) + " " + fault);
        return false;
    }
    served.com1Line = "fd:" + std::to_string(served.drop.handle);
    if (served.drop.telnet) {
        served.com1Line += ",telnet";
    }
    served.com1Line += options;
    return true;
}

host::EnvironmentLookup withServedLine(const host::EnvironmentLookup& environment,
                                       const ServedDrop& served) {
    return [environment, line = served.com1Line](const char* name) -> const char* {
        if (!line.empty() && std::strcmp(name, "ONEL_COM1") == 0) {
            return line.c_str();
        }
        return environment(name);
    };
}

bool writeServedRecord(ServedDrop& served, std::string& error) {
    if (!served.given) {
        return true;
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string folder = base + "/onel-drop-XXXXXX";
    const char nodeDigit = static_cast<char>('0' + served.drop.node % 10);
    const std::string fileName = std::string(dropFileName) + nodeDigit;
    if (folder.size() + 1 + fileName.size() > longestDoorPath) {
        error = std::string(settingName) + ": the temporary folder in " + base +
                " would make too long a name for the door's drop file (at most " +
                std::to_string(longestDoorPath) + " characters); set TMPDIR to a shorter folder";
        return false;
    }
    // mkdtemp makes the folder for this user alone.
    if (mkdtemp(folder.data()) == nullptr) {
        error = std::string(settingName) + ": cannot make a temporary folder in " + base + ": " +
                std::strerror(errno);
        return false;
    }
    served.folder = folder;
    const std::string path = folder + "/" + fileName;
    const int descriptor = host::openFile(path, host::FileAccess::write, true, true);
    const long written = descriptor < 0 ? descriptor
                                        : host::writeFile(descriptor, served.drop.record.data(),
                                                          served.drop.record.size());
    if (descriptor >= 0) {
        host::closeFile(descriptor);
    }
    if (written != static_cast<long>(served.drop.record.size())) {
        error = std::string(settingName) + ": cannot write " + path + ": " +
                std::strerror(written < 0 ? static_cast<int>(-written) : EIO);
        removeServedRecord(served);
        return false;
    }
    // The door's last switches win: its drop file is the one made here, under the file's node.
    served.arguments = {"/P:" + folder, std::string("/N:") + nodeDigit};
    return true;
}

void removeServedRecord(ServedDrop& served) {
    if (served.folder.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(served.folder, ignored);
    served.folder.clear();
}

} // namespace bbs
