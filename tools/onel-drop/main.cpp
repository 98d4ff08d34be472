// onel-drop: makes a HALCYONIX drop file (742 bytes) or configuration file (10521 bytes) from named
// fields and prints one back as "field=value" lines. Strings are given and shown in UTF-8 and kept
// in code page 437; numbers are decimal. The fields are the door's own, from the shared table.
#include "bbs/record_fields.h"
#include "platform/host/filesystem.h"
#include "platform/terminal/cp437.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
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

using bbs::RecordField;
using bbs::RecordLayout;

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
    for (const RecordField& field : bbs::dropLayout.fields) {
        out << ' ' << field.name;
    }
    out << "\nconfig fields:";
    for (const RecordField& field : bbs::configLayout.fields) {
        out << ' ' << field.name;
    }
    out << "\nSee onel-drop(1).\n";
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
std::optional<std::string> setField(std::vector<uint8_t>& record, const RecordField& field,
                                    std::string_view value) {
    if (field.kind == bbs::FieldKind::string) {
        if (const std::string missing = firstCharacterWithoutCp437(value); !missing.empty()) {
            std::string codes;
            for (char byte : missing) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(byte));
                if (!codes.empty()) {
                    codes += ' ';
                }
                codes += hex;
            }
            return "holds \"" + missing + "\" (bytes " + codes +
                   "), which code page 437 has no character for";
        }
        std::string text = host::utf8ToCp437(value);
        if (text.size() > field.capacity) {
            return "is " + std::to_string(text.size()) + " characters long; the field holds " +
                   std::to_string(field.capacity);
        }
        bbs::setText(record, field, text);
        return std::nullopt;
    }
    std::optional<int64_t> number = parseDecimal(value);
    bbs::FieldRange range = bbs::rangeOf(field.kind);
    if (!number || *number < range.low || *number > range.high) {
        return "is not a decimal number from " + std::to_string(range.low) + " to " +
               std::to_string(range.high);
    }
    bbs::setNumber(record, field, *number);
    return std::nullopt;
}

bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

int setFields(const RecordLayout& kind, const std::string& path, int count, char** assignments) {
    // Every assignment is checked before the file is touched, so a typo changes nothing.
    struct Assignment {
        const RecordField* field;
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
        const RecordField* field = bbs::findField(kind, name);
        if (field == nullptr) {
            std::cerr << "onel-drop: the " << kind.name << " has no field \"" << name
                      << "\" (onel-drop --help lists them)\n";
            return exitUsage;
        }
        wanted.push_back({field, text.substr(equals + 1)});
    }

    std::vector<uint8_t> record;
    errno = 0;
    if (!host::readWholeFile(path, record)) {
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
    if (!host::readWholeFile(path, record)) {
        std::cerr << "onel-drop: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return exitFileProblem;
    }
    const RecordLayout* kind = record.size() == bbs::dropLayout.size     ? &bbs::dropLayout
                               : record.size() == bbs::configLayout.size ? &bbs::configLayout
                                                                         : nullptr;
    if (kind == nullptr) {
        std::cerr << "onel-drop: " << path << " is " << record.size()
                  << " bytes, neither a drop record (742) nor a configuration record (10521)\n";
        return exitFileProblem;
    }
    for (const RecordField& field : kind->fields) {
        std::cout << field.name << '=' << bbs::fieldText(record, field) << '\n';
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
        return setFields(bbs::dropLayout, path, argc - 3, argv + 3);
    }
    if (command == "config") {
        return setFields(bbs::configLayout, path, argc - 3, argv + 3);
    }
    if (command == "show" && argc == 3) {
        return show(path);
    }
    printUsage(std::cerr);
    return exitUsage;
}
