// The local ANSI interpreter, installed as the write, flush and open actions of consoleOutput.
// It keeps the parser state of a sequence that may span several chunks of text, the cursor
// position stored by ESC [ s and the colours last set by the attribute command.
#include "console/ansi.h"

#include "console/primitives.h"

#include <algorithm>
#include <cstddef>

namespace console {

AnsiInterpreter ansiInterpreter;

namespace {

constexpr uint8_t escapeByte = 0x1B;

// Attribute byte layout.
constexpr uint8_t foregroundMask = 0x07;
constexpr uint8_t brightBit = 0x08;
constexpr uint8_t blinkBit = 0x80;
constexpr uint8_t backgroundOnly = 0xF0; // clears the foreground
constexpr int backgroundShift = 4;

// Text mode of the monochrome adapter: a coloured background shows as reverse video there.
constexpr uint16_t monochromeMode = 7;

// SGR parameters the attribute command knows.
constexpr uint8_t sgrReset = 0;
constexpr uint8_t sgrBold = 1;
constexpr uint8_t sgrBlink = 5;
constexpr uint8_t sgrForegroundFirst = 30;
constexpr uint8_t sgrBackgroundFirst = 40;

// The console's position operation takes 8-bit values; any target above this lies beyond every
// window (80 columns at most).
constexpr int16_t largestPosition = 255;

bool isLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Examines the bytes from at on while a sequence is open; answers where it stopped: after the
// command letter, or at end. The byte at end is an ESC, which ends the loop without a test of the
// position at every byte. The parser's number, count and digit flag are kept in locals while the
// bytes are read and written back once: as the state of a sequence still open at end, or for the
// command to read.
const uint8_t* examineSequence(const uint8_t* at, const uint8_t* end) {
    AnsiParserState& parser = ansiInterpreter.parser;
    uint8_t number = parser.currentNumber;
    bool digitSeen = parser.digitSeen;
    int16_t count = parser.parameterCount;
    while (true) {
        const uint8_t byte = *at++;
        const uint8_t digit = static_cast<uint8_t>(byte - '0');
        if (digit <= 9) {
            number = static_cast<uint8_t>(number * 10 + digit);
            digitSeen = true;
        } else if (byte == ';') {
            if (count < maxAnsiParameters) {
                // An empty parameter keeps its 1.
                if (digitSeen) {
                    parser.parameters[count] = number;
                    digitSeen = false;
                }
                ++count;
                number = 0;
            }
        } else if (isLetter(byte)) {
            if (count < maxAnsiParameters && digitSeen) {
                parser.parameters[count] = number;
                ++count;
            }
            parser.parameterCount = count;
            parser.currentNumber = number;
            parser.digitSeen = digitSeen;
            runAnsiCommand(byte);
            parser.inEscape = false;
            return at;
        } else if (at > end) {
            break;
        }
    }
    parser.parameterCount = count;
    parser.currentNumber = number;
    parser.digitSeen = digitSeen;
    return end;
}

// A relative move. A target above 255 is taken as beyond the window, so the cursor stays: the
// 8-bit reduction the console's position operation would apply turns a long move right or down
// into a jump back left or up (ESC [ 200 C from column 70 would land on column 14).
void moveRelative(int16_t column, int16_t row) {
    if (column > largestPosition || row > largestPosition) {
        return;
    }
    goToClamped(column, row);
}

} // namespace

void initLocalConsole() {
    uint8_t attribute = currentAttribute();
    ansiInterpreter.ansiForeground = attribute & foregroundMask;
    ansiInterpreter.ansiBackground = (attribute >> backgroundShift) & foregroundMask;
    noteWindowCorners();
    pc::consoleOutput.bufferPos = 0;
    pc::consoleOutput.writeAction = interpretConsoleOutput;
    pc::consoleOutput.flushAction = interpretConsoleOutput;
    pc::consoleOutput.openAction = reopenConsoleOutput;
    pc::openText(pc::consoleOutput);
}

int reopenConsoleOutput(pc::TextStream& stream) {
    stream.writeAction = interpretConsoleOutput;
    stream.flushAction = interpretConsoleOutput;
    stream.closeAction = interpretConsoleOutput;
    stream.bufferPos = 0;
    return 0;
}

int interpretConsoleOutput(pc::TextStream& stream) {
    // The chunk is taken out of the buffer before anything is drawn: a program end raised while
    // drawing (Ctrl-Break) must not leave these bytes behind to be shown again by the next write.
    // An ESC after the chunk's bytes ends the scans for the next ESC and through a sequence.
    std::array<uint8_t, pc::TextStream::bufferSize + 1> chunk;
    size_t length = std::min(stream.bufferPos, pc::TextStream::bufferSize);
    std::copy_n(stream.buffer.begin(), length, chunk.begin());
    chunk[length] = escapeByte;
    stream.bufferPos = 0;

    const uint8_t* at = chunk.data();
    const uint8_t* const end = at + length;
    AnsiParserState& parser = ansiInterpreter.parser;
    bool open = parser.inEscape;
    while (true) {
        if (open) {
            at = examineSequence(at, end);
        }
        if (at == end) {
            break;
        }
        const uint8_t* escape = at;
        while (*escape != escapeByte) {
            ++escape;
        }
        if (escape > at) {
            writeConsoleText(at, static_cast<size_t>(escape - at));
        }
        if (escape == end) {
            break;
        }
        parser.parameters.fill(1);
        parser.parameterCount = 0;
        parser.currentNumber = 0;
        parser.digitSeen = false;
        parser.inEscape = true;
        open = true;
        // The byte after the ESC introduces the sequence and is not examined.
        at = std::min(escape + 2, end);
    }
    return 0;
}

void runAnsiCommand(uint8_t letter) {
    // The attribute command, by far the most frequent, is told first; the cursor is read only
    // for the commands that use it.
    if (letter == 'm') {
        applyAnsiAttributes();
        return;
    }
    const AnsiParserState& parser = ansiInterpreter.parser;
    int16_t p1 = parser.parameters[0];
    int16_t p2 = parser.parameters[1];
    switch (letter) {
    case 'A':
        moveRelative(cursorColumn(), static_cast<int16_t>(cursorRow() - p1));
        break;
    case 'B':
        moveRelative(cursorColumn(), static_cast<int16_t>(cursorRow() + p1));
        break;
    case 'C':
        moveRelative(static_cast<int16_t>(cursorColumn() + p1), cursorRow());
        break;
    case 'D':
        moveRelative(static_cast<int16_t>(cursorColumn() - p1), cursorRow());
        break;
    case 'H':
    case 'f':
        goToClamped(p2, p1);
        break;
    case 'J':
        clearWindow();
        break;
    case 'K':
        clearToLineEnd();
        break;
    case 's':
        ansiInterpreter.savedCursorColumn = cursorColumn();
        ansiInterpreter.savedCursorRow = cursorRow();
        break;
    case 'u':
        goToClamped(ansiInterpreter.savedCursorColumn, ansiInterpreter.savedCursorRow);
        break;
    default:
        break;
    }
}

void applyAnsiAttributes() {
    const AnsiParserState& parser = ansiInterpreter.parser;
    // Bold and blink are the bits of the attribute in force; the colours are the stored ones.
    uint8_t brightAndBlink = currentAttribute() & (brightBit | blinkBit);
    uint8_t foreground = ansiInterpreter.ansiForeground;
    uint8_t background = ansiInterpreter.ansiBackground;
    for (int index = 0; index < parser.parameterCount; ++index) {
        const uint8_t value = parser.parameters[index];
        if (static_cast<uint8_t>(value - sgrForegroundFirst) < ansiToPcColour.size()) {
            foreground = ansiToPcColour[value - sgrForegroundFirst];
        } else if (static_cast<uint8_t>(value - sgrBackgroundFirst) < ansiToPcColour.size()) {
            background = ansiToPcColour[value - sgrBackgroundFirst];
        } else if (value == sgrReset) {
            foreground = 7;
            background = 0;
            brightAndBlink = 0;
        } else if (value == sgrBold) {
            brightAndBlink |= brightBit;
        } else if (value == sgrBlink) {
            brightAndBlink |= blinkBit;
        }
    }
    ansiInterpreter.ansiForeground = foreground;
    ansiInterpreter.ansiBackground = background;
    uint8_t result = static_cast<uint8_t>(foreground + (background << backgroundShift));
    if (background != 0 && currentTextMode() == monochromeMode) {
        result &= backgroundOnly;
    }
    setAttribute(result | brightAndBlink);
}

} // namespace console
