// Display files shown to both ends: the bytes go unchanged to the caller and through the local
// ANSI interpreter to the screen, with the ".ANS"/".ASC" fallback for ANSI callers and an
// optional page pause; and fileExists, the door's existence test of a file, named here for the
// callers of the display.
#pragma once

#include "door/files.h"
#include "term/output.h"

namespace term {

using door::fileExists;
void showFile(Text baseName, bool pagePause);
void typeTextFile(Text name, bool pagePause);

} // namespace term
