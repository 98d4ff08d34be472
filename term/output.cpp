// Output to both ends: pipe-code translation, the colour sequences, text to the caller through the
// serial line and to the local screen through consoleOutput, the screen commands and the number
// formatter. The module keeps no state; it reads the door-wide settings.
#include "term/output.h"

#include "comm/uart.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "platform/dos/textstream.h"

#include <string>

namespace term {

namespace {

constexpr uint8_t pipeCharacter = '|';
constexpr uint8_t bellCharacter = 7;
constexpr uint8_t carriageReturn = 13;
constexpr uint8_t lineFeed = 10;

constexpr uint8_t blinkingColour = 128; // added to a foreground colour 0..15 to make it blink
constexpr uint8_t brightColour = 8;
constexpr uint8_t colourMask = 0x07;

// Pipe-code ranges (the two digits read as a decimal number).
constexpr int foregroundFirst = 0, foregroundLast = 15;
constexpr int blinkingFirst = 20, blinkingLast = 35;
constexpr int backgroundFirst = 40, backgroundLast = 47;
constexpr int brightBackgroundFirst = 48, brightBackgroundLast = 55;
constexpr int pipeStringFirst = 61, pipeStringLast = 64;

bool isPipeCode(uint8_t first, uint8_t second) {
    return first >= '0' && first <= '6' && second >= '0' && second <= '9';
}

// What a pipe code becomes; nothing at all without ANSI.
Text pipeReplacement(int code) {
    Text replacement;
    if (!door::doorSettings.ansiEnabled) {
        return replacement;
    }
    if (code >= foregroundFirst && code <= foregroundLast) {
        replacement = foregroundSequence(static_cast<uint8_t>(code));
        replacement.append("m");
    } else if (code >= blinkingFirst && code <= blinkingLast) {
        replacement =
            foregroundSequence(static_cast<uint8_t>(code - blinkingFirst + blinkingColour));
        replacement.append("m");
    } else if (code >= backgroundFirst && code <= backgroundLast) {
        replacement = backgroundSequence(static_cast<uint8_t>(code - backgroundFirst));
        replacement.append("m");
    } else if (code >= brightBackgroundFirst && code <= brightBackgroundLast) {
        // The bright backgrounds 8..15 have no colour digit of their own, and an ANSI caller's
        // terminal has no bright backgrounds: they give the background of the colour modulo 8.
        replacement = backgroundSequence(static_cast<uint8_t>(code - brightBackgroundFirst));
        replacement.append("m");
    } else if (code >= pipeStringFirst && code <= pipeStringLast) {
        replacement = Text(door::pipeString(code - pipeStringFirst + 1));
    }
    return replacement;
}

void sendBytes(const Text& text) {
    for (size_t index = 0; index < text.length; ++index) {
        comm::sendByte(text[index]);
    }
}

void writeLocal(const Text& text) {
    pc::writeText(pc::consoleOutput, text.chars.data(), text.length);
}

// The local screen gets the text without its bells in quiet mode.
void writeShown(const Text& text) {
    if (!door::doorSettings.quietMode ||
        text.view().find(bellCharacter) == std::string_view::npos) {
        writeLocal(text);
        return;
    }
    Text kept;
    for (size_t index = 0; index < text.length; ++index) {
        if (text[index] != bellCharacter) {
            kept.append(text[index]);
        }
    }
    writeLocal(kept);
}

bool hasPipe(const Text& text) {
    return text.view().find(pipeCharacter) != std::string_view::npos;
}

// print and printLine once the pipe codes are translated.
void printTranslated(const Text& text) {
    sendText(text);
    writeShown(text);
}

void printLineTranslated(const Text& text) {
    sendTextLine(text);
    writeShown(text);
    pc::writeLineEnd(pc::consoleOutput);
}

} // namespace

void translatePipeCodes(Text& text) {
    if (!hasPipe(text)) {
        return;
    }
    std::string_view input = text.view();
    Text output;
    size_t bar;
    while ((bar = input.find(pipeCharacter)) != std::string_view::npos) {
        if (bar + 2 < input.size() && isPipeCode(input[bar + 1], input[bar + 2])) {
            output.append(input.substr(0, bar));
            int code = (input[bar + 1] - '0') * 10 + (input[bar + 2] - '0');
            // A replacement is appended as it stands and never scanned again.
            output.append(pipeReplacement(code).view());
            input.remove_prefix(bar + 3);
        } else {
            output.append(input.substr(0, bar + 1));
            input.remove_prefix(bar + 1);
        }
    }
    output.append(input);
    text = output;
}

Text foregroundSequence(uint8_t colour) {
    Text sequence("\x1B[");
    if (colour >= blinkingColour) {
        sequence.append("5;");
        colour = static_cast<uint8_t>(colour - blinkingColour);
    } else {
        sequence.append("0;");
    }
    if (colour > colourMask) {
        sequence.append("1;");
        colour = static_cast<uint8_t>(colour - brightColour);
    }
    sequence.append("3");
    // The mask keeps a colour outside 0..15 from reading past the table.
    sequence.append(static_cast<uint8_t>(ansiColourDigits[colour & colourMask]));
    return sequence;
}

Text backgroundSequence(uint8_t colour) {
    Text sequence("\x1B[4");
    sequence.append(static_cast<uint8_t>(ansiColourDigits[colour & colourMask]));
    return sequence;
}

void sendText(const Text& text) {
    if (door::doorSettings.localMode) {
        return;
    }
    sendBytes(text);
}

void sendTextLine(const Text& text) {
    if (door::doorSettings.localMode) {
        return;
    }
    sendBytes(text);
    comm::sendByte(carriageReturn);
    comm::sendByte(lineFeed);
}

// Most texts have no pipe code and go out as they are; the others are translated in a copy.
void print(const Text& text) {
    if (!hasPipe(text)) {
        printTranslated(text);
        return;
    }
    Text translated = text;
    translatePipeCodes(translated);
    printTranslated(translated);
}

void printCharacter(uint8_t character) {
    if (!door::doorSettings.localMode) {
        comm::sendByte(character);
    }
    if (door::doorSettings.quietMode && character == bellCharacter) {
        return;
    }
    pc::writeText(pc::consoleOutput, &character, 1);
}

void printLine(const Text& text) {
    if (!hasPipe(text)) {
        printLineTranslated(text);
        return;
    }
    Text translated = text;
    translatePipeCodes(translated);
    printLineTranslated(translated);
}

void newLine() {
    if (!door::doorSettings.localMode) {
        comm::sendByte(carriageReturn);
        comm::sendByte(lineFeed);
    }
    pc::writeLineEnd(pc::consoleOutput);
}

Text formatNumber(int32_t value, uint8_t width) {
    std::string digits = std::to_string(value);
    Text result;
    for (size_t pad = digits.size(); pad < width; ++pad) {
        result.append(" ");
    }
    result.append(digits);
    return result;
}

// ANSI.SYS homes the cursor on a clear; VT-style terminals clear where the cursor stands, so the
// caller is told to go home as well.
void clearScreen() {
    sendText("\x1B[2J\x1B[H");
    console::clearWindow();
}

void clearToEndOfLine() {
    sendText("\x1B[K");
    console::clearToLineEnd();
}

void saveCursor() {
    print("\x1B[s");
}

void restoreCursor() {
    print("\x1B[u");
}

} // namespace term
