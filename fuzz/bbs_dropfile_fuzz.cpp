// Fuzz target of the DOOR32.SYS and DOOR.SYS readers: the input is given to both as a file's text.
// A file read gives a record the door can take (names within their fields, a COM port of 0 to 4
// that is 0 exactly for a local call, the flags 0 or 1, nothing beyond the mapped fields set) and
// a line the machine can wire; a refused file gives one line that names a line of the file.
#include "door/records.h"
#include "platform/host/drop_files.h"
#include "platform/host/record_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view mappedFields[] = {"userName",    "userInfo", "accessLevel",
                                             "minutesLeft", "ansiFlag", "pageLength",
                                             "baudRate",    "comPort",  "localFlag"};
constexpr int highestHandle = 1 << 20;

size_t sizeOf(const host::RecordField& field) {
    switch (field.kind) {
    case host::FieldKind::string:
        return field.capacity + 1;
    case host::FieldKind::byte:
        return 1;
    case host::FieldKind::longint:
        return 4;
    default:
        return 2;
    }
}

uint8_t byteOf(const host::ForeignDrop& drop, std::string_view name) {
    return drop.record[host::findField(host::dropLayout, name)->offset];
}

void checkRecord(const host::ForeignDrop& drop) {
    std::vector<bool> mapped(door::dropRecordSize, false);
    for (std::string_view name : mappedFields) {
        const host::RecordField& field = *host::findField(host::dropLayout, name);
        std::fill_n(mapped.begin() + static_cast<long>(field.offset), sizeOf(field), true);
        if (field.kind == host::FieldKind::string && drop.record[field.offset] > field.capacity) {
            std::abort();
        }
    }
    for (size_t offset = 0; offset < door::dropRecordSize; ++offset) {
        if (!mapped[offset] && drop.record[offset] != 0) {
            std::abort();
        }
    }
    const uint8_t comPort = byteOf(drop, "comPort");
    const uint8_t localFlag = byteOf(drop, "localFlag");
    if (comPort > 4 || localFlag > 1 || byteOf(drop, "ansiFlag") > 1 ||
        (comPort == 0) != (localFlag == 1) || drop.node < 0) {
        std::abort();
    }
    if (drop.handle != -1 &&
        (drop.handle < 0 || drop.handle > highestHandle || comPort != 1 || drop.handleLine != 2)) {
        std::abort();
    }
}

void checkError(const std::string& error, std::string_view text) {
    if (error.rfind("line ", 0) != 0 || error.find('\n') != std::string::npos) {
        std::abort();
    }
    // The line named exists, or is the first one after the file's end.
    const long named = std::strtol(error.c_str() + 5, nullptr, 10);
    const long lineCount = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (named < 1 || named > lineCount + 1) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto reader : {host::readDoor32Sys, host::readDoorSys}) {
        host::ForeignDrop drop;
        std::string error;
        if (reader(text, drop, error)) {
            checkRecord(drop);
        } else {
            checkError(error, text);
        }
    }
    return 0;
}
