// The local screen: the sysop's terminal (the controlling terminal, /dev/tty, so that standard
// output may be a line) showing the emulated PC's text video memory through ncursesw, as code
// page 437 glyphs in the PC's colours with blink and the cursor. Only changed cells are redrawn; a
// resize redraws everything. A terminal with fewer rows than the mode keeps the two top rows (the
// status bar's place) and shows below them the highest stretch of rows that holds the cursor's
// row; a narrower one shows the left part. Mode 7 is drawn in the monochrome adapter's attributes.
// At the end the last picture is left on the terminal's normal screen (or, headless, on standard
// error). The console viewer (onel-console) draws with this same code.
#pragma once

#include "platform/pc/host.h"

#include <string>

namespace host {

// The rows at the top that a short terminal always shows: the status bar's place.
constexpr int viewPinnedRows = 2;
// How many picture rows a terminal of terminalRows skips below the pinned rows, so that
// cursorRow (0-based) is in sight: terminal row r >= viewPinnedRows shows picture row r + shift.
int viewShift(int pictureRows, int terminalRows, int cursorRow);

// Takes over the controlling terminal; false, with the reason, when there is none or it cannot
// be driven. Makes sure a UTF-8 character type is in force for ncursesw, and asks the terminal to
// send ESC and the key for Alt (xterm's meta-sends-escape mode) until closeTerminal puts it back.
bool openTerminal(std::string& error);
bool terminalOpen();
// The descriptor that key bytes are read from (non-blocking), or -1 without a terminal.
int terminalInputDescriptor();
// True when descriptor writes to the terminal the screen is on.
bool onTerminal(int descriptor);

// Shows the picture (keeps a copy of it without a terminal, for the end).
void showPicture(const pc::ScreenPicture& picture);
// The terminal's size changed: take the new size and redraw everything.
void terminalResized();
void terminalBell();

// Gives the terminal back, leaving the last picture readable on its normal screen. Without a
// terminal, writes the last picture's non-empty rows to standard error as plain text when
// writeHeadless is set.
void closeTerminal(bool writeHeadless);
// For a signal handler as the program dies of a fault: the terminal off the alternate screen, its
// cursor shown and its modes as they were before; only write and tcsetattr.
void restoreTerminalAfterFault();

} // namespace host
