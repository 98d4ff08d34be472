// Code page 437, the PC's character set, and Unicode: the glyph of every one of the 256 bytes
// (the control range included, as the PC's video shows it) and the way back for keyboard input
// and for tests that read a terminal's Unicode screen as PC text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The glyph the PC shows for the byte; 00h shows as a space.
char32_t cp437ToUnicode(uint8_t byte);
// The byte whose glyph is the character, or -1 when code page 437 has none. ASCII control codes
// map to themselves, so typed control keys survive the round trip.
int unicodeToCp437(char32_t character);

// Whole texts: every byte as its glyph in UTF-8; UTF-8 back to bytes, dropping characters that
// have no code page 437 form and malformed sequences.
std::string cp437ToUtf8(std::string_view bytes);
std::string utf8ToCp437(std::string_view text);
// Appends the UTF-8 form of one character.
void appendUtf8(std::string& out, char32_t character);

} // namespace host
