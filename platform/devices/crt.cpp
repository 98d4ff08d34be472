// The CRT console: the video adapter, the text window, the current attribute, the text modes, the
// character writer that puts cells into video memory, the delay and the speaker; the keys it reads
// are the BIOS keyboard's (keyboard.cpp). The console's cursor is the BIOS cursor of page 0 at
// 0040:0050, on the whole screen and 0-based.
#include "platform/devices/crt.h"

#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/internal.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pc {

namespace {

constexpr uint8_t screenColumns = 80; // also in modes 0 and 1, shown 80 wide
constexpr uint8_t normalRows = 25;
constexpr uint8_t egaFontRows = 43;
constexpr uint8_t vgaFontRows = 50;
constexpr uint8_t bootAttribute = 0x07;

constexpr uint16_t biosPageSize = 0x4C;    // word: bytes of one video page
constexpr uint16_t biosCursorShape = 0x60; // word: end line (low), start line (high)
constexpr uint16_t biosCrtcPort = 0x63;    // word: 3D4h colour, 3B4h monochrome
constexpr uint16_t cursorShapeColour = 0x0607;
constexpr uint16_t cursorShapeMono = 0x0B0C;

constexpr uint8_t bel = 0x07;
constexpr uint8_t bs = 0x08;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t space = 0x20;

struct CrtState {
    VideoAdapter adapter = VideoAdapter::vga; // taken at the machine's reset
    WindowCorners window;
    uint8_t attribute = bootAttribute;
    uint8_t startAttribute = bootAttribute;
    uint8_t videoMode = modeColour80;
    uint8_t rows = normalRows;
    // The text segments written since the machine started (bit 0 B000h, bit 1 B800h): a restart
    // clears the one it does not fill, and the one it fills only once.
    uint8_t segmentsUsed = 0;
};

CrtState crtState;

uint16_t textSegment() {
    return crtState.videoMode == modeMono ? monochromeTextSegment : colourTextSegment;
}

uint8_t segmentBit(uint16_t segment) {
    return segment == monochromeTextSegment ? 1 : 2;
}

uint8_t* cell(int column, int row) {
    return detail::memoryBytes() + detail::linearAddress(textSegment(), 0) +
           (row * screenColumns + column) * 2;
}

// A cell as the 16-bit unit it is in video memory: the character at the lower address, then the
// attribute. Units of a character alone and of an attribute alone combine with |.
constexpr uint16_t cellUnit(uint8_t character, uint8_t attribute) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<uint16_t>(character | attribute << 8);
    } else {
        return static_cast<uint16_t>(character << 8 | attribute);
    }
}
void putCell(uint8_t* at, uint16_t unit) {
    std::memcpy(at, &unit, sizeof unit);
}

// What crtWrite puts on the screen as a character rather than acting on: all but BEL, BS, LF and
// CR, tested as one bit of a mask.
constexpr uint32_t controlBytes = 1u << bel | 1u << bs | 1u << lf | 1u << cr;
bool isPrintable(uint8_t byte) {
    return byte > cr || ((1u << byte) & controlBytes) == 0;
}

// Puts the printable run that starts at text[0] from column on, at most room characters; answers
// how many it took. The window lies on the screen, so a run that starts on it fits.
size_t putRun(int column, int row, const uint8_t* text, size_t length, size_t room) {
    const size_t limit = std::min(length, room);
    size_t count = 1;
    while (count < limit && isPrintable(text[count])) {
        ++count;
    }
    if (row < crtState.rows && column < screenColumns) {
        const size_t fits = std::min(count, static_cast<size_t>(screenColumns - column));
        const uint16_t attribute = cellUnit(0, crtState.attribute);
        uint8_t* at = cell(column, row);
        for (size_t i = 0; i < fits; ++i) {
            putCell(at + 2 * i, attribute | cellUnit(text[i], 0));
        }
        detail::markVideoChanged();
    }
    return count;
}

// Blanks the cells from left to right of one row (those on the screen).
void fillRow(int row, int left, int right, uint8_t attribute) {
    right = std::min(right, screenColumns - 1);
    if (row >= crtState.rows || left > right) {
        return;
    }
    const uint16_t blank = cellUnit(space, attribute);
    uint8_t* at = cell(left, row);
    const size_t count = static_cast<size_t>(right - left + 1);
    for (size_t i = 0; i < count; ++i) {
        putCell(at + 2 * i, blank);
    }
    detail::markVideoChanged();
}

void setCursor(int column, int row) {
    detail::setRawByte(biosDataSegment, biosCursorPositions, static_cast<uint8_t>(column));
    detail::setRawByte(biosDataSegment, biosCursorPositions + 1, static_cast<uint8_t>(row));
}

void scrollWindowUp() {
    const WindowCorners& w = crtState.window;
    size_t width = static_cast<size_t>(w.right - w.left + 1) * 2;
    if (w.left == 0 && w.right == screenColumns - 1 && w.top < w.bottom) {
        // Full-width rows lie back to back: the window moves up in one copy.
        std::copy_n(cell(0, w.top + 1), width * static_cast<size_t>(w.bottom - w.top),
                    cell(0, w.top));
    } else {
        for (int row = w.top; row < w.bottom; ++row) {
            std::copy_n(cell(w.left, row + 1), width, cell(w.left, row));
        }
    }
    fillRow(w.bottom, w.left, w.right, crtState.attribute);
}

void writeVideoBiosData() {
    detail::setRawByte(biosDataSegment, biosVideoMode, crtState.videoMode);
    detail::setRawWord(biosDataSegment, biosScreenColumns, screenColumns);
    detail::setRawByte(biosDataSegment, biosScreenRowsMinusOne,
                       static_cast<uint8_t>(crtState.rows - 1));
    detail::setRawWord(biosDataSegment, biosPageSize,
                       static_cast<uint16_t>(crtState.rows * screenColumns * 2));
    bool mono = crtState.videoMode == modeMono;
    detail::setRawWord(biosDataSegment, biosCursorShape,
                       mono ? cursorShapeMono : cursorShapeColour);
    detail::setRawWord(biosDataSegment, biosCrtcPort, mono ? 0x3B4 : 0x3D4);
    for (int page = 0; page < 8; ++page) {
        detail::setRawWord(biosDataSegment, static_cast<uint16_t>(biosCursorPositions + page * 2),
                           0);
    }
}

// Sets the mode as the BIOS does, clearing the whole of its video memory in attribute.
void applyMode(uint16_t mode, uint8_t attribute) {
    const VideoAdapter adapter = crtState.adapter;
    uint8_t videoMode = static_cast<uint8_t>(mode & 0xFF);
    if (adapter == VideoAdapter::mda) {
        videoMode = modeMono; // the only mode a monochrome adapter has
    } else if (videoMode > modeColour80 &&
               (videoMode != modeMono || adapter == VideoAdapter::cga)) {
        videoMode = modeColour80; // graphics modes, or mode 7 on a CGA: the console stays in text
    }
    uint8_t rows = normalRows;
    if (mode & font8x8) {
        rows = adapter == VideoAdapter::vga   ? vgaFontRows
               : adapter == VideoAdapter::ega ? egaFontRows
                                              : normalRows;
    }
    crtState.videoMode = videoMode;
    crtState.rows = rows;
    crtState.window = {0, 0, screenColumns - 1, static_cast<uint8_t>(rows - 1)};
    // One cell, then the filled part copied onto the rest: a machine start clears all of it.
    uint8_t* cells = detail::memoryBytes() + detail::linearAddress(textSegment(), 0);
    crtState.segmentsUsed |= segmentBit(textSegment());
    cells[0] = space;
    cells[1] = attribute;
    for (size_t filled = 2; filled < textMemorySize; filled *= 2) {
        std::memcpy(cells + filled, cells, std::min(filled, textMemorySize - filled));
    }
    detail::markVideoChanged();
    writeVideoBiosData();
}

} // namespace

namespace detail {

// The machine's memory is cleared but for the text segments, which only the CRT writes directly:
// the start's mode fills its own, and the other is cleared if the last run wrote it.
void resetCrt(VideoAdapter adapter) {
    const uint8_t segmentsUsed = crtState.segmentsUsed;
    crtState = {};
    crtState.adapter = adapter;
    applyMode(adapter == VideoAdapter::mda ? modeMono : modeColour80, bootAttribute);
    for (uint16_t segment : {monochromeTextSegment, colourTextSegment}) {
        if ((segmentsUsed & segmentBit(segment)) && segment != textSegment()) {
            std::memset(detail::memoryBytes() + detail::linearAddress(segment, 0), 0,
                        textMemorySize);
        }
    }
}

VideoAdapter videoAdapter() {
    return crtState.adapter;
}

uint8_t cursorColumn() {
    return rawByte(biosDataSegment, biosCursorPositions);
}
uint8_t cursorRow() {
    return rawByte(biosDataSegment, biosCursorPositions + 1);
}

} // namespace detail

void crtSetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    detail::callIntoMachine();
    if (left == 0 || top == 0 || left > right || top > bottom || right > screenColumns ||
        bottom > crtState.rows) {
        return;
    }
    crtState.window = {static_cast<uint8_t>(left - 1), static_cast<uint8_t>(top - 1),
                       static_cast<uint8_t>(right - 1), static_cast<uint8_t>(bottom - 1)};
    setCursor(left - 1, top - 1);
}

WindowCorners crtWindow() {
    return crtState.window;
}

void crtGoTo(uint8_t column, uint8_t row) {
    detail::callIntoMachine();
    const WindowCorners& w = crtState.window;
    if (column == 0 || row == 0 || column > w.right - w.left + 1 || row > w.bottom - w.top + 1) {
        return;
    }
    setCursor(w.left + column - 1, w.top + row - 1);
}

uint8_t crtColumn() {
    detail::callIntoMachine();
    return static_cast<uint8_t>(detail::cursorColumn() - crtState.window.left + 1);
}

uint8_t crtRow() {
    detail::callIntoMachine();
    return static_cast<uint8_t>(detail::cursorRow() - crtState.window.top + 1);
}

void crtClearWindow() {
    detail::callIntoMachine();
    const WindowCorners& w = crtState.window;
    for (int row = w.top; row <= w.bottom; ++row) {
        fillRow(row, w.left, w.right, crtState.attribute);
    }
    setCursor(w.left, w.top);
}

void crtClearToLineEnd() {
    detail::callIntoMachine();
    fillRow(detail::cursorRow(), detail::cursorColumn(), crtState.window.right, crtState.attribute);
}

uint8_t crtAttribute() {
    return crtState.attribute;
}
void crtSetAttribute(uint8_t attribute) {
    crtState.attribute = attribute;
}
uint8_t crtStartAttribute() {
    return crtState.startAttribute;
}

void crtSetMode(uint16_t mode) {
    detail::callIntoMachine();
    crtState.attribute = crtState.startAttribute;
    applyMode(mode, crtState.attribute);
}

uint16_t crtMode() {
    return static_cast<uint16_t>(crtState.videoMode | (crtState.rows > normalRows ? font8x8 : 0));
}

uint8_t crtScreenRows() {
    return crtState.rows;
}
uint8_t crtScreenColumns() {
    return screenColumns;
}
uint16_t crtTextSegment() {
    return textSegment();
}

namespace {

// The writer's general case: control bytes, wraps and scrolls, from column and row on; leaves the
// cursor where the text ends.
[[gnu::noinline]] void writeFrom(const uint8_t* text, size_t length, int column, int row,
                                 uint8_t* cursor) {
    const WindowCorners& w = crtState.window;
    auto lineFeed = [&] {
        if (++row > w.bottom) {
            scrollWindowUp();
            row = w.bottom;
        }
    };
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = text[i];
        switch (byte) {
        case bel:
            detail::host().bell();
            break;
        case bs:
            if (column > w.left) {
                --column;
            }
            break;
        case lf:
            lineFeed();
            break;
        case cr:
            column = w.left;
            break;
        default: {
            // The printable run up to the window's right edge goes in at once.
            const size_t room = static_cast<size_t>(std::max(1, w.right - column + 1));
            const size_t count = putRun(column, row, text + i, length - i, room);
            i += count - 1;
            column += static_cast<int>(count);
            if (column > w.right) {
                column = w.left;
                lineFeed();
            }
        }
        }
    }
    cursor[0] = static_cast<uint8_t>(column);
    cursor[1] = static_cast<uint8_t>(row);
}

} // namespace

void crtWrite(const uint8_t* text, size_t length) {
    detail::checkBreak();
    detail::callIntoMachine();
    detail::noteActivity();
    // The BIOS cursor of page 0, read before and written after the whole text.
    uint8_t* cursor =
        detail::memoryBytes() + detail::linearAddress(biosDataSegment, biosCursorPositions);
    const int column = cursor[0];
    const int row = cursor[1];
    // Most writes are a run of printable text that ends before the window's right edge: its cells
    // go in as they are read, with no wrap to look for. A control byte hands the text to the
    // general case, which writes the same cells again.
    if (row < crtState.rows && static_cast<size_t>(column) + length <= crtState.window.right) {
        const uint16_t attribute = cellUnit(0, crtState.attribute);
        uint8_t* at = cell(column, row);
        size_t i = 0;
        while (i < length && isPrintable(text[i])) {
            putCell(at + 2 * i, attribute | cellUnit(text[i], 0));
            ++i;
        }
        if (i > 0) {
            detail::markVideoChanged();
        }
        if (i == length) {
            cursor[0] = static_cast<uint8_t>(column + length);
            return;
        }
    }
    writeFrom(text, length, column, row, cursor);
}

void crtDelay(uint16_t milliseconds) {
    detail::checkBreak();
    detail::callIntoMachine();
    if (detail::insideHandler()) {
        return; // no time passes inside a handler
    }
    Host& host = detail::host();
    uint64_t end = host.monotonicMicros() + uint64_t(milliseconds) * 1000;
    for (uint64_t now = host.monotonicMicros(); now < end; now = host.monotonicMicros()) {
        detail::waitForHost(end - now);
        detail::checkBreak();
        detail::callIntoMachine();
    }
}

void crtSound(uint16_t hertz) {
    detail::callIntoMachine();
    detail::host().tone(hertz);
}

void crtNoSound() {
    detail::callIntoMachine();
    detail::host().tone(0);
}

} // namespace pc
