// The BIOS keyboard as the CRT console's KeyPressed and ReadKey reach it: keystrokes from the host
// wait in the BIOS keyboard buffer, an extended key is read in two halves. crt.h includes it, as
// the console's keys are part of the console.
#pragma once

#include <cstdint>

namespace pc {

// crtReadKey waits; an extended key answers 0 and then its scan code. Reading a key puts its shift
// state into 0040:0017, where it stays until the next key is read.
bool crtKeyPressed();
uint8_t crtReadKey();

} // namespace pc
