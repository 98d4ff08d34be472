// The sysop's hot keys: local extended keys offered before the application sees them. They page
// the status bar, change the caller's record and time, ring the caller, send line noise, clear the
// local window, chat, show a file, switch the screen lines, hang up and throw the caller out.
#pragma once

#include "term/input.h"

#include <cstdint>

namespace sysop {

// The garbage generator: a linear congruential sequence, seeded from the clock at its first use
// unless a test seeded it.
struct HotKeys {
    bool randomSeeded = false;
    uint32_t randomSeed = 0;
};

extern HotKeys hotKeys;

// Puts the sysop console into key input at start: the hot keys, and the bar's minutes left
// refreshed while a key is awaited.
void installSysopHooks();

// Acts on a hot key and sets key to 0 (clearing the extended-key flag); leaves other keys alone.
void handleSysopKey(term::KeyCode& key);
void beep();
void toggleConferenceFlag(uint8_t conference); // 1..9
// A pseudo-random number 0..range-1 from the garbage generator.
uint16_t randomBelow(uint16_t range);

} // namespace sysop
