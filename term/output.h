// Output to both ends: pipe codes become ANSI colour sequences (or vanish without ANSI), the text
// goes to the caller through the serial line and to the local screen through consoleOutput. The
// caller always receives a text before the local screen shows it.
#pragma once

#include "platform/dos/counted_string.h"

#include <cstdint>

namespace term {

using Text = pc::CountedString<255>;

// PC colour number (0..7) -> ANSI colour digit.
inline constexpr char ansiColourDigits[] = "04261537";

void translatePipeCodes(Text& text);
Text foregroundSequence(uint8_t colour); // 0..15, or 128..143 blinking; no final "m"
Text backgroundSequence(uint8_t colour); // 0..7; no final "m"
void sendText(const Text& text);
void sendTextLine(const Text& text);
void print(const Text& text);
// print of a text of one character (which is never a pipe code), as the line editor echoes a key.
void printCharacter(uint8_t character);
void printLine(const Text& text);
void newLine();
Text formatNumber(int32_t value, uint8_t width);
void clearScreen();
void clearToEndOfLine();
void saveCursor();
void restoreCursor();

} // namespace term
