// Screen helpers for tests: the active text video memory read back as text rows and attributes.
#include "platform/board/memory.h"
#include "platform/devices/crt.h"
#include "tests/fake/fake_host.h"

#include <cstdio>

namespace fake {

namespace {

constexpr int columns = 80;

std::string rowCells(int row) {
    std::string cells(columns * 2, '\0');
    pc::copyFromMemory(pc::crtTextSegment(), static_cast<uint16_t>((row - 1) * columns * 2),
                       cells.data(), cells.size());
    return cells;
}

} // namespace

std::vector<std::string> screenRows(int firstRow, int lastRow) {
    std::vector<std::string> rows;
    for (int row = firstRow; row <= lastRow; ++row) {
        std::string cells = rowCells(row);
        std::string text(columns, ' ');
        for (int column = 0; column < columns; ++column) {
            text[column] = cells[column * 2];
        }
        rows.push_back(text);
    }
    return rows;
}

std::string screenRow(int row) {
    std::string text = screenRows(row, row).front();
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool screenShows(std::string_view text) {
    for (const std::string& row : screenRows()) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

uint8_t cellAttribute(int column, int row) {
    uint8_t attribute = 0;
    pc::copyFromMemory(pc::crtTextSegment(),
                       static_cast<uint16_t>(((row - 1) * columns + column - 1) * 2 + 1),
                       &attribute, 1);
    return attribute;
}

uint8_t cellCharacter(int column, int row) {
    uint8_t character = 0;
    pc::copyFromMemory(pc::crtTextSegment(),
                       static_cast<uint16_t>(((row - 1) * columns + column - 1) * 2), &character,
                       1);
    return character;
}

std::string attributeRow(int row, int firstColumn, int lastColumn) {
    std::string cells = rowCells(row);
    std::string text;
    for (int column = firstColumn; column <= lastColumn; ++column) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(cells[(column - 1) * 2 + 1]));
        text += pair;
    }
    return text;
}

} // namespace fake
