// The named fields of the HALCYONIX BBS's two records (the drop record and the configuration
// record): each field's name, offset, kind and size in one table per record, from the door's own
// layout, and setting or showing a field by its kind. The drop-file tool and the host's converter
// of other BBS software's drop files both write records through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bbs {

enum class FieldKind { byte, word, integer, longint, string };

struct RecordField {
    std::string_view name; // the record's own name of the field, "userName"
    size_t offset;
    FieldKind kind;
    size_t capacity = 0; // characters of a string field
};

struct RecordLayout {
    std::string_view name; // "drop record"
    size_t size;
    std::span<const RecordField> fields;
};

extern const RecordLayout dropLayout;
extern const RecordLayout configLayout;

// The field of that name, in any case; nullptr when the record has none.
const RecordField* findField(const RecordLayout& layout, std::string_view name);

struct FieldRange {
    int64_t low;
    int64_t high;
};
// The numbers a field of the kind holds.
FieldRange rangeOf(FieldKind kind);

// Sets a number field, little-endian; the value lies within rangeOf(field.kind).
void setNumber(std::span<uint8_t> record, const RecordField& field, int64_t value);
// Sets a string field to code page 437 text of at most field.capacity characters.
void setText(std::span<uint8_t> record, const RecordField& field, std::string_view cp437);
// A field as shown: numbers in decimal, text in UTF-8 (never more than the field holds).
std::string fieldText(std::span<const uint8_t> record, const RecordField& field);

} // namespace bbs
