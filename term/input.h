// Key input merged from the caller's line and the local keyboard, with the call guards (carrier,
// inactivity, time limit) and the sysop hot-key hook; line input; the tick-count timing; the
// minutes left; and endCall, the one way a guarded call ends.
#pragma once

#include "term/output.h"

#include <cstdint>

namespace term {

using KeyCode = uint8_t;

// The control keys the door's line editor, menu and chat act on.
constexpr KeyCode keyBackspace = 8;
constexpr KeyCode keyEnter = 13;
constexpr KeyCode keyEscape = 27;

struct KeyInput {
    bool extendedKeyFlag = false;
    bool lastKeyFromRemote = false;
    bool endingCall = false; // endCall is under way: a second request ends at once
};

extern KeyInput keyInput;

// The KeyCode of a local extended key by its scan code.
KeyCode mapExtendedKey(uint8_t scanCode);

KeyCode getKey();
KeyCode readLocalKeyCode();
bool keyWaiting();
void flushInput();
void inputLine(Text& line, uint8_t limit);
uint16_t smallerWord(uint16_t a, uint16_t b);
uint32_t tickStamp();
bool secondsPassed(uint32_t stamp, uint16_t limit);
int16_t currentMinutesLeft();
[[noreturn]] void endCall(bool bell);

} // namespace term
