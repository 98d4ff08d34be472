// The one-liner wall's shared file "ONEL.DAT": one record of the 100 newest one-liners, newest
// first, each a text and an author line; the insertion of a new one and the paged listing.
#pragma once

#include "door/records.h"
#include "term/output.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace app {

struct OneLinerTable {
    std::array<uint8_t, door::oneLinerTableSize> bytes{};
};

struct OneLinerWall {
    OneLinerTable table;
};

extern OneLinerWall oneLinerWall;

// Entry 1..100 of a table.
pc::CountedString<door::entryTextRoom> entryText(const OneLinerTable& table, size_t entry);
pc::CountedString<door::entryAuthorRoom> entryAuthor(const OneLinerTable& table, size_t entry);

void showOneLiners();
void addOneLiner(term::Text text, term::Text authorLine);
void clearOneLinerTable();

} // namespace app
