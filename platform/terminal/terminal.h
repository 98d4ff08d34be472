// The local screen: the sysop's terminal (the controlling terminal, /dev/tty, so that standard
// output may be a line) showing the emulated PC's text video memory through ncursesw, as code
// page 437 glyphs in the PC's colours with blink and the cursor. Only changed cells are redrawn; a
// resize redraws everything. A terminal with fewer rows than the mode keeps the two top rows (the
// status bar's place) and shows below them the highest stretch of rows that holds the cursor's
// row; a narrower one shows the left part. Mode 7 is drawn in the monochrome adapter's attributes.
// At the end the last picture is left on the terminal's normal screen (or, headless, on standard
// error). The console viewer (onel-console) draws with this same code.
#pragma once

#include "platform/board/host.h"

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ncurses' screen, which only the front end's own code touches.
struct screen;

namespace host {

// The rows at the top that a short terminal always shows: the status bar's place.
constexpr int viewPinnedRows = 2;
// How many picture rows a terminal of terminalRows skips below the pinned rows, so that
// cursorRow (0-based) is in sight: terminal row r >= viewPinnedRows shows picture row r + shift.
int viewShift(int pictureRows, int terminalRows, int cursorRow);

// The sysop's terminal as the front end drives it: its descriptors and ncurses screen, the last
// picture presented and what the terminal shows of it, and what puts it back after a fault. Its
// owner opens it with openTerminal and gives it back with closeTerminal.
struct Terminal {
    bool open = false;
    int outputFd = -1;
    int inputFd = -1;
    FILE* output = nullptr;
    FILE* input = nullptr;
    ::screen* cursesScreen = nullptr;
    bool colours = false;
    bool sixteenColours = false; // bright foregrounds as colours 8..15, else as bold
    // The last picture the program presented.
    std::vector<uint8_t> cells;
    int columns = 80;
    int rows = 25;
    int cursorColumn = 0;
    int cursorRow = 0;
    bool cursorVisible = true;
    bool monochrome = false; // drawn with the monochrome adapter's attributes
    // What the terminal shows now; a full redraw is due after a resize or at the start.
    std::vector<uint8_t> drawn;
    int drawnColumns = 0;
    int drawnRows = 0;
    int cursorShown = -1; // curses cursor visibility last set
    bool redrawAll = true;
    // What puts the terminal back when the program dies of a fault (a signal handler's work:
    // write and tcsetattr only): the modes before ncurses took it, and the terminal's sequences
    // that leave the alternate screen, show the cursor and reset the colours.
    termios shellModes{};
    bool shellModesSaved = false;
    char leave[128] = "";
    size_t leaveLength = 0;
};

// Takes over the controlling terminal; false, with the reason, when there is none or it cannot
// be driven. Makes sure a UTF-8 character type is in force for ncursesw, and asks the terminal to
// send ESC and the key for Alt (xterm's meta-sends-escape mode) until closeTerminal puts it back.
bool openTerminal(Terminal& terminal, std::string& error);
bool terminalOpen(const Terminal& terminal);
// The descriptor that key bytes are read from (non-blocking), or -1 without a terminal.
int terminalInputDescriptor(const Terminal& terminal);
// True when descriptor writes to the terminal the screen is on.
bool onTerminal(const Terminal& terminal, int descriptor);

// Shows the picture (keeps a copy of it without a terminal, for the end).
void showPicture(Terminal& terminal, const pc::ScreenPicture& picture);
// The terminal's size changed: take the new size and redraw everything.
void terminalResized(Terminal& terminal);
void terminalBell(const Terminal& terminal);

// Gives the terminal back, leaving the last picture readable on its normal screen. Without a
// terminal, writes the last picture's non-empty rows to standard error as plain text when
// writeHeadless is set.
void closeTerminal(Terminal& terminal, bool writeHeadless);
// For a signal handler as the program dies of a fault: the open terminal off the alternate screen,
// its cursor shown and its modes as they were before; only write and tcsetattr.
void restoreTerminalAfterFault();

} // namespace host
