// onel-drop: makes a HALCYONIX drop file (742 bytes) or configuration file (10521 bytes) from named
// fields and prints one back as "field=value" lines. Strings are given and shown in UTF-8 and kept
// in code page 437; numbers are decimal. The field offsets are the door's own.
#include "door/dropfile.h"
#include "platform/host/cp437.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int exitOk = 0;
constexpr int exitFileProblem = 1;
constexpr int exitUsage = 2;

enum class Kind { byte, word, integer, longint, string };

struct Field {
    std::string_view name;
    size_t offset;
    Kind kind;
    size_t capacity = 0; // characters of a string field
};

using namespace door;

constexpr Field dropFields[] = {
    {"userName", drop::userName, Kind::string, 30},
    {"userInfo", drop::userInfo, Kind::string, 30},
    {"lastTime", drop::lastTime, Kind::string, 8},
    {"lastDate", drop::lastDate, Kind::string, 8},
    {"firstDate", drop::firstDate, Kind::string, 8},
    {"birthDate", drop::birthDate, Kind::string, 8},
    {"postedCount", drop::postedCount, Kind::word},
    {"receivedCount", drop::receivedCount, Kind::word},
    {"accessLevel", drop::accessLevel, Kind::word},
    {"conferenceFlags", drop::conferenceFlags, Kind::word},
    {"callCount", drop::callCount, Kind::word},
    {"uploadCount", drop::uploadCount, Kind::word},
    {"downloadCount", drop::downloadCount, Kind::word},
    {"pageLength", drop::pageLength, Kind::word},
    {"uploadBytes", drop::uploadBytes, Kind::longint},
    {"downloadBytes", drop::downloadBytes, Kind::longint},
    {"killUserFlag", drop::killUserFlag, Kind::byte},
    {"vipFlag", drop::vipFlag, Kind::byte},
    {"comment", drop::comment, Kind::string, 45},
    {"uploadWeek", drop::uploadWeek, Kind::longint},
    {"downloadWeek", drop::downloadWeek, Kind::longint},
    {"topUploadCps", drop::topUploadCps, Kind::word},
    {"topDownloadCps", drop::topDownloadCps, Kind::word},
    {"byteCredits", drop::byteCredits, Kind::longint},
    {"fileCredits", drop::fileCredits, Kind::integer},
    {"uploadMonth", drop::uploadMonth, Kind::longint},
    {"downloadMonth", drop::downloadMonth, Kind::longint},
    {"chatRequestFlag", drop::chatRequestFlag, Kind::byte},
    {"comPort", drop::comPort, Kind::byte},
    {"baudRate", drop::baudRate, Kind::longint},
    {"lockRate", drop::lockRate, Kind::longint},
    {"minutesLeft", drop::minutesLeft, Kind::integer},
    {"ansiFlag", drop::ansiFlag, Kind::byte},
    {"localFlag", drop::localFlag, Kind::byte},
};

constexpr Field configFields[] = {
    {"pipeString1", config::pipeString1, Kind::string, 10},
    {"pipeString2", config::pipeString2, Kind::string, 10},
    {"pipeString3", config::pipeString3, Kind::string, 10},
    {"pipeString4", config::pipeString4, Kind::string, 10},
    {"sysopChatColour", config::sysopChatColour, Kind::string, 10},
    {"callerChatColour", config::callerChatColour, Kind::string, 10},
};

struct RecordKind {
    std::string_view name; // "drop record"
    size_t size;
    std::span<const Field> fields;
};

constexpr RecordKind dropKind{"drop record", dropRecordSize, dropFields};
constexpr RecordKind configKind{"configuration record", bbsConfigRecordSize, configFields};

void printUsage(std::ostream& out) {
    out << "usage: onel-drop drop FILE [field=value ...]\n"
           "       onel-drop config FILE [field=value ...]\n"
           "       onel-drop show FILE\n"
           "\n"
           "drop and config create FILE as a zero-filled drop record (742 bytes) or\n"
           "configuration record (10521 bytes) unless it exists, then set the named fields;\n"
           "every other byte stays as it was. show prints every named field of a drop or\n"
           "configuration file (told apart by size), one field=value a line.\n"
           "Strings are UTF-8 and stored in code page 437; numbers are decimal.\n"
           "\n"
           "drop fields:";
    for (const Field& field : dropFields) {
        out << ' ' << field.name;
    }
    out << "\nconfig fields:";
    for (const Field& field : configFields) {
        out << ' ' << field.name;
    }
    out << '\n';
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

const Field* findField(const RecordKind& kind, std::string_view name) {
    for (const Field& field : kind.fields) {
        if (sameName(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

std::optional<int64_t> parseDecimal(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size() || text.size() - pos > 12) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[pos] - '0');
    }
    return negative ? -value : value;
}

// Little-endian fields, kept here so the tool needs none of the door's modules.
uint32_t readLittleEndian(const uint8_t* bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

void writeLittleEndian(uint8_t* bytes, size_t offset, size_t size, uint32_t value) {
    for (size_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

size_t sizeOf(Kind kind) {
    switch (kind) {
    case Kind::byte:
        return 1;
    case Kind::word:
    case Kind::integer:
        return 2;
    default:
        return 4;
    }
}

struct Range {
    int64_t low;
    int64_t high;
};

Range rangeOf(Kind kind) {
    switch (kind) {
    case Kind::byte:
        return {0, 255};
    case Kind::word:
        return {0, 65535};
    case Kind::integer:
        return {-32768, 32767};
    default:
        return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    }
}

// The first character of UTF-8 text that code page 437 cannot store (or that is no UTF-8), as the
// sysop typed it; empty when every character has its byte.
std::string firstCharacterWithoutCp437(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 1;
        const std::string_view character = text.substr(i, length);
        if (host::utf8ToCp437(character).size() != 1) {
            return std::string(character);
        }
        i += length;
    }
    return {};
}

// Sets one field from its text; answers an explanation when the value does not fit the field.
std::optional<std::string> setField(std::vector<uint8_t>& record, const Field& field,
                                    std::string_view value) {
    uint8_t* bytes = record.data();
    if (field.kind == Kind::string) {
        if (const std::string missing = firstCharacterWithoutCp437(value); !missing.empty()) {
            std::string codes;
            for (char byte : missing) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(byte));
                codes += (codes.empty() ? "" : " ") + std::string(hex);
            }
            return "holds \"" + missing + "\" (bytes " + codes +
                   "), which code page 437 has no character for";
        }
        std::string text = host::utf8ToCp437(value);
        if (text.size() > field.capacity) {
            return "is " + std::to_string(text.size()) + " characters long; the field holds " +
                   std::to_string(field.capacity);
        }
        bytes[field.offset] = static_cast<uint8_t>(text.size());
        std::memcpy(bytes + field.offset + 1, text.data(), text.size());
        return std::nullopt;
    }
    std::optional<int64_t> number = parseDecimal(value);
    Range range = rangeOf(field.kind);
    if (!number || *number < range.low || *number > range.high) {
        return "is not a decimal number from " + std::to_string(range.low) + " to " +
               std::to_string(range.high);
    }
    writeLittleEndian(bytes, field.offset, sizeOf(field.kind), static_cast<uint32_t>(*number));
    return std::nullopt;
}

std::string fieldText(const std::vector<uint8_t>& record, const Field& field) {
    const uint8_t* bytes = record.data();
    if (field.kind != Kind::string) {
        uint32_t bits = readLittleEndian(bytes, field.offset, sizeOf(field.kind));
        switch (field.kind) {
        case Kind::integer:
            return std::to_string(static_cast<int16_t>(bits));
        case Kind::longint:
            return std::to_string(static_cast<int32_t>(bits));
        default:
            return std::to_string(bits);
        }
    }
    size_t length = std::min<size_t>(bytes[field.offset], field.capacity);
    return host::cp437ToUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes + field.offset + 1), length));
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

int setFields(const RecordKind& kind, const std::string& path, int count, char** assignments) {
    // Every assignment is checked before the file is touched, so a typo changes nothing.
    struct Assignment {
        const Field* field;
        std::string_view value;
    };
    std::vector<Assignment> wanted;
    for (int i = 0; i < count; ++i) {
        std::string_view text = assignments[i];
        size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            std::cerr << "onel-drop: \"" << text << "\" is not field=value\n";
            return exitUsage;
        }
        std::string_view name = text.substr(0, equals);
        const Field* field = findField(kind, name);
        if (field == nullptr) {
            std::cerr << "onel-drop: the " << kind.name << " has no field \"" << name
                      << "\" (onel-drop --help lists them)\n";
            return exitUsage;
        }
        wanted.push_back({field, text.substr(equals + 1)});
    }

    std::vector<uint8_t> record;
    errno = 0;
    if (!readWhole(path, record)) {
        if (errno != ENOENT) {
            std::cerr << "onel-drop: cannot read " << path << ": " << std::strerror(errno) << '\n';
            return exitFileProblem;
        }
        record.assign(kind.size, 0);
    } else if (record.size() != kind.size) {
        std::cerr << "onel-drop: " << path << " is " << record.size() << " bytes, not a "
                  << kind.name << " (" << kind.size << " bytes)\n";
        return exitFileProblem;
    }
    for (const Assignment& assignment : wanted) {
        if (std::optional<std::string> problem =
                setField(record, *assignment.field, assignment.value)) {
            std::cerr << "onel-drop: the value of " << assignment.field->name << " " << *problem
                      << '\n';
            return exitUsage;
        }
    }
    if (!writeWhole(path, record)) {
        std::cerr << "onel-drop: cannot write " << path << ": " << std::strerror(errno) << '\n';
        return exitFileProblem;
    }
    return exitOk;
}

int show(const std::string& path) {
    std::vector<uint8_t> record;
    errno = 0;
    if (!readWhole(path, record)) {
        std::cerr << "onel-drop: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return exitFileProblem;
    }
    const RecordKind* kind = record.size() == dropKind.size     ? &dropKind
                             : record.size() == configKind.size ? &configKind
                                                                : nullptr;
    if (kind == nullptr) {
        std::cerr << "onel-drop: " << path << " is " << record.size()
                  << " bytes, neither a drop record (742) nor a configuration record (10521)\n";
        return exitFileProblem;
    }
    for (const Field& field : kind->fields) {
        std::cout << field.name << '=' << fieldText(record, field) << '\n';
    }
    return exitOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(std::cout);
        return exitOk;
    }
    if (argc < 3) {
        printUsage(std::cerr);
        return exitUsage;
    }
    std::string_view command = argv[1];
    std::string path = argv[2];
    if (command == "drop") {
        return setFields(dropKind, path, argc - 3, argv + 3);
    }
    if (command == "config") {
        return setFields(configKind, path, argc - 3, argv + 3);
    }
    if (command == "show" && argc == 3) {
        return show(path);
    }
    printUsage(std::cerr);
    return exitUsage;
}
