// Tests of the status bar's cell writer: the cells and attributes it writes in the two bar rows,
// the wrap from row 1 into row 2, the cut at cell 159, and the monochrome video segment.
#include "sysop/statusbar.h"

#include "door/startup.h"
#include "platform/pc/crt.h"
#include "platform/pc/memory.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr uint16_t colourSegment = 0xB800;
constexpr uint16_t monoSegment = 0xB000;
constexpr uint8_t sentinel = 0xEE;

// Cells 0..160 of a segment as characters and attributes (cell 160 is the first below the bar).
struct Cells {
    std::array<uint8_t, 322> bytes{};
    uint8_t character(int cell) const { return bytes[cell * 2]; }
    uint8_t attribute(int cell) const { return bytes[cell * 2 + 1]; }
};

Cells readCells(uint16_t segment) {
    Cells cells;
    pc::copyFromMemory(segment, 0, cells.bytes.data(), cells.bytes.size());
    return cells;
}

class StatusBarTest : public ::testing::Test {
  protected:
    fake::FakeHost host;

    void SetUp() override {
        sysop::statusBar = {};
        door::startupState = {};
        fake::startMachine(host);
        for (uint16_t segment : {colourSegment, monoSegment}) {
            std::array<uint8_t, 322> fill;
            fill.fill(sentinel);
            pc::copyToMemory(segment, 0, fill.data(), fill.size());
        }
    }
};

TEST_F(StatusBarTest, PutBarTextWritesCellsAndAttribute) {
    struct Case {
        uint8_t foreground, background, column, row;
        std::string text;
        int firstCell;
        uint8_t attribute;
        int cellsWritten;
    };
    const Case cases[] = {
        {15, 1, 1, 1, "AB", 0, 0x1F, 2},       {7, 1, 24, 2, " 29", 103, 0x17, 3},
        {138, 1, 78, 1, "\x04", 77, 0x9A, 1},  // blinking light green marker
        {140, 1, 78, 2, "\x04", 157, 0x9C, 1}, // blinking light red marker
        {15, 1, 79, 1, "WXYZ", 78, 0x1F, 4},   // goes on at column 1 of row 2
        {15, 1, 79, 2, "XYZ", 158, 0x1F, 2},   // cut after cell 159
        {255, 255, 1, 2, "m", 80, 0xEF, 1},    // only the low 8 bits of the sum count
        {15, 1, 5, 1, "", 4, 0x1F, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        sysop::putBarText(c.foreground, c.background, c.column, c.row, c.text);
        Cells cells = readCells(colourSegment);
        for (int cell = 0; cell <= 160; ++cell) {
            int k = cell - c.firstCell;
            if (k >= 0 && k < c.cellsWritten) {
                EXPECT_EQ(cells.character(cell), static_cast<uint8_t>(c.text[k])) << cell;
                EXPECT_EQ(cells.attribute(cell), c.attribute) << cell;
            } else {
                EXPECT_EQ(cells.character(cell), sentinel) << cell;
                EXPECT_EQ(cells.attribute(cell), sentinel) << cell;
            }
        }
    }
}

TEST_F(StatusBarTest, MonochromeVideoWritesSegmentB000) {
    door::startupState.monochromeVideo = true;
    sysop::putBarText(15, 1, 1, 1, "M");
    EXPECT_EQ(readCells(monoSegment).character(0), 'M');
    EXPECT_EQ(readCells(monoSegment).attribute(0), 0x1F);
    EXPECT_EQ(readCells(colourSegment).character(0), sentinel);
}

TEST_F(StatusBarTest, PutBarTextLeavesTheConsoleAlone) {
    pc::crtGoTo(5, 7);
    pc::crtSetAttribute(0x4E);
    sysop::putBarText(15, 1, 10, 2, "field");
    EXPECT_EQ(pc::crtColumn(), 5);
    EXPECT_EQ(pc::crtRow(), 7);
    EXPECT_EQ(pc::crtAttribute(), 0x4E);
    EXPECT_FALSE(sysop::statusBar.barShown);
}

} // namespace
