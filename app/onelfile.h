// The one-liner wall's shared file "ONEL.DAT": one record of the 100 newest one-liners, newest
// first, each a text and an author line; the insertion of a new one and the paged listing.
#pragma once

#include "term/output.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace app {

constexpr size_t oneLinerEntrySize = 122;
constexpr size_t oneLinerCount = 100;
constexpr size_t oneLinerTableSize = oneLinerEntrySize * oneLinerCount; // 12200

// Field offsets inside an entry.
constexpr size_t entryTextOffset = 0;    // CountedString[80]
constexpr size_t entryAuthorOffset = 81; // CountedString[40]
inline constexpr char oneLinerFileName[] = "ONEL.DAT";

struct OneLinerTable {
    std::array<uint8_t, oneLinerTableSize> bytes{};
};

struct OneLinerWall {
    OneLinerTable table;
};

extern OneLinerWall oneLinerWall;

// Entry 1..100 of a table.
pc::CountedString<80> entryText(const OneLinerTable& table, size_t entry);
pc::CountedString<40> entryAuthor(const OneLinerTable& table, size_t entry);

void showOneLiners();
void addOneLiner(term::Text text, term::Text authorLine);
void clearOneLinerTable();

} // namespace app
