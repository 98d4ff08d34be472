// Key input merged from the caller's line and the local keyboard, with the call guards (carrier,
// inactivity, time limit) and the hooks of the sysop console; line input; and endCall, the one way
// a guarded call ends.
#pragma once

#include "term/output.h"

#include <cstdint>

namespace term {

using KeyCode = uint8_t;

// The control keys the door's line editor, menu and chat act on.
constexpr KeyCode keyBackspace = 8;
constexpr KeyCode keyEnter = 13;
constexpr KeyCode keyEscape = 27;

// What the sysop console installs at start (sysop::installSysopHooks). A local extended key goes
// to sysopKey before the application sees it; the hook sets the key to 0 when it consumed it.
// waiting is called on every pass of a wait for a key, as the bar shows the minutes left.
struct KeyHooks {
    void (*sysopKey)(KeyCode& key) = nullptr;
    void (*waiting)() = nullptr;
};

struct KeyInput {
    bool extendedKeyFlag = false;
    bool lastKeyFromRemote = false;
    bool endingCall = false; // endCall is under way: a second request ends at once
    KeyHooks hooks;
};

extern KeyInput keyInput;

// The KeyCode of a local extended key by its scan code.
KeyCode mapExtendedKey(uint8_t scanCode);

// Key input's own hooks, installed at start: a line lost while sending ends the call (endCall
// without the bell), and the door's start-up and exit flush pending input with flushInput.
void installKeyInputHooks();

KeyCode getKey();
KeyCode readLocalKeyCode();
bool keyWaiting();
void flushInput();
void inputLine(Text& line, uint8_t limit);
uint16_t smallerWord(uint16_t a, uint16_t b);
[[noreturn]] void endCall(bool bell);

} // namespace term
