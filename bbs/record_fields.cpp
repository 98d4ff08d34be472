// The field tables of the drop and configuration records, and little-endian access by a field's
// kind.
#include "bbs/record_fields.h"

#include "door/records.h"
#include "platform/terminal/cp437.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace bbs {

namespace {

using namespace door;

constexpr RecordField dropFields[] = {
    {"userName", drop::userName, FieldKind::string, 30},
    {"userInfo", drop::userInfo, FieldKind::string, 30},
    {"lastTime", drop::lastTime, FieldKind::string, 8},
    {"lastDate", drop::lastDate, FieldKind::string, 8},
    {"firstDate", drop::firstDate, FieldKind::string, 8},
    {"birthDate", drop::birthDate, FieldKind::string, 8},
    {"postedCount", drop::postedCount, FieldKind::word},
    {"receivedCount", drop::receivedCount, FieldKind::word},
    {"accessLevel", drop::accessLevel, FieldKind::word},
    {"conferenceFlags", drop::conferenceFlags, FieldKind::word},
    {"callCount", drop::callCount, FieldKind::word},
    {"uploadCount", drop::uploadCount, FieldKind::word},
    {"downloadCount", drop::downloadCount, FieldKind::word},
    {"pageLength", drop::pageLength, FieldKind::word},
    {"uploadBytes", drop::uploadBytes, FieldKind::longint},
    {"downloadBytes", drop::downloadBytes, FieldKind::longint},
    {"killUserFlag", drop::killUserFlag, FieldKind::byte},
    {"vipFlag", drop::vipFlag, FieldKind::byte},
    {"comment", drop::comment, FieldKind::string, 45},
    {"uploadWeek", drop::uploadWeek, FieldKind::longint},
    {"downloadWeek", drop::downloadWeek, FieldKind::longint},
    {"topUploadCps", drop::topUploadCps, FieldKind::word},
    {"topDownloadCps", drop::topDownloadCps, FieldKind::word},
    {"byteCredits", drop::byteCredits, FieldKind::longint},
    {"fileCredits", drop::fileCredits, FieldKind::integer},
    {"uploadMonth", drop::uploadMonth, FieldKind::longint},
    {"downloadMonth", drop::downloadMonth, FieldKind::longint},
    {"chatRequestFlag", drop::chatRequestFlag, FieldKind::byte},
    {"comPort", drop::comPort, FieldKind::byte},
    {"baudRate", drop::baudRate, FieldKind::longint},
    {"lockRate", drop::lockRate, FieldKind::longint},
    {"minutesLeft", drop::minutesLeft, FieldKind::integer},
    {"ansiFlag", drop::ansiFlag, FieldKind::byte},
    {"localFlag", drop::localFlag, FieldKind::byte},
};

constexpr RecordField configFields[] = {
    {"pipeString1", config::pipeString1, FieldKind::string, 10},
    {"pipeString2", config::pipeString2, FieldKind::string, 10},
    {"pipeString3", config::pipeString3, FieldKind::string, 10},
    {"pipeString4", config::pipeString4, FieldKind::string, 10},
    {"sysopChatColour", config::sysopChatColour, FieldKind::string, 10},
    {"callerChatColour", config::callerChatColour, FieldKind::string, 10},
};

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerCase(x) == lowerCase(y);
           });
}

size_t sizeOf(FieldKind kind) {
    switch (kind) {
    case FieldKind::byte:
        return 1;
    case FieldKind::word:
    case FieldKind::integer:
        return 2;
    default:
        return 4;
    }
}

} // namespace

const RecordLayout dropLayout{"drop record", dropRecordSize, dropFields};
const RecordLayout configLayout{"configuration record", bbsConfigRecordSize, configFields};

const RecordField* findField(const RecordLayout& layout, std::string_view name) {
    for (const RecordField& field : layout.fields) {
        if (sameName(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

FieldRange rangeOf(FieldKind kind) {
    switch (kind) {
    case FieldKind::byte:
        return {0, 255};
    case FieldKind::word:
        return {0, 65535};
    case FieldKind::integer:
        return {-32768, 32767};
    default:
        return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    }
}

void setNumber(std::span<uint8_t> record, const RecordField& field, int64_t value) {
    assert(field.kind != FieldKind::string && value >= rangeOf(field.kind).low &&
           value <= rangeOf(field.kind).high);
    const uint32_t bits = static_cast<uint32_t>(value);
    for (size_t i = 0; i < sizeOf(field.kind); ++i) {
        record[field.offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

void setText(std::span<uint8_t> record, const RecordField& field, std::string_view cp437) {
    assert(field.kind == FieldKind::string && cp437.size() <= field.capacity);
    record[field.offset] = static_cast<uint8_t>(cp437.size());
    std::memcpy(record.data() + field.offset + 1, cp437.data(), cp437.size());
}

std::string fieldText(std::span<const uint8_t> record, const RecordField& field) {
    if (field.kind == FieldKind::string) {
        const size_t length = std::min<size_t>(record[field.offset], field.capacity);
        return host::cp437ToUtf8(std::string_view(
            reinterpret_cast<const char*>(record.data() + field.offset + 1), length));
    }
    uint32_t bits = 0;
    for (size_t i = sizeOf(field.kind); i-- > 0;) {
        bits = bits << 8 | record[field.offset + i];
    }
    switch (field.kind) {
    case FieldKind::integer:
        return std::to_string(static_cast<int16_t>(bits));
    case FieldKind::longint:
        return std::to_string(static_cast<int32_t>(bits));
    default:
        return std::to_string(bits);
    }
}

} // namespace bbs
