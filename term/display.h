// Display files shown to both ends: the bytes go unchanged to the caller and through the local
// ANSI interpreter to the screen, with the ".ANS"/".ASC" fallback for ANSI callers and an
// optional page pause (a name that is no readable file shows nothing).
#pragma once

#include "term/output.h"

namespace term {

// Whether showFile finds a file to show for the base name, as the caller's settings are now.
bool displayFileFound(Text baseName);
void showFile(Text baseName, bool pagePause);
void typeTextFile(Text name, bool pagePause);

} // namespace term
