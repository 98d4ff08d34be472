// The local ANSI interpreter: the write action of consoleOutput. Plain text goes to the console's
// character writer in runs; escape sequences (cursor moves and position, clears, save and restore
// of the cursor, colours) are parsed and carried out with the console primitives. A sequence may
// be split across any number of writes.
#pragma once

#include "platform/dos/textstream.h"

#include <array>
#include <cstdint>

namespace console {

constexpr int maxAnsiParameters = 10; // further parameters are dropped

struct AnsiParserState {
    bool inEscape = false;
    std::array<uint8_t, maxAnsiParameters> parameters = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int16_t parameterCount = 0;
    uint8_t currentNumber = 0;
    bool digitSeen = false;
};

struct AnsiInterpreter {
    AnsiParserState parser;
    uint8_t savedCursorColumn = 1;
    uint8_t savedCursorRow = 1;
    uint8_t ansiForeground = 7;
    uint8_t ansiBackground = 0;
};

extern AnsiInterpreter ansiInterpreter;

// ANSI colour digit -> PC colour number.
constexpr std::array<uint8_t, 8> ansiToPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

void initLocalConsole();
int reopenConsoleOutput(pc::TextStream& stream);
int interpretConsoleOutput(pc::TextStream& stream);
void runAnsiCommand(uint8_t letter);
void applyAnsiAttributes();

} // namespace console
