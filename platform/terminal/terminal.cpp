// The ncursesw front end: the terminal it drives, the colour pairs of the PC's attributes, the
// cells last drawn (so that a picture redraws only what changed) and the last picture itself.
#include "platform/terminal/terminal.h"

#include "platform/terminal/cp437.h"

#include <ncursesw/curses.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// The PC's colour numbers (black, blue, green, cyan, red, magenta, brown, grey) in the order of
// the ANSI and curses colours (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int ansiOfPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t attributeForeground = 0x0F;
constexpr uint8_t attributeBright = 0x08;
constexpr uint8_t attributeBackgroundShift = 4;
constexpr uint8_t attributeBackground = 0x07;
constexpr uint8_t attributeBlink = 0x80;
constexpr int normalAttribute = 0x07; // grey on black

// xterm's default sends Alt+letter as the letter with its eighth bit set (Alt+c comes as "ã" in a
// UTF-8 locale), which no key decoder can tell from typing. Its meta-sends-escape mode (1036) makes
// it send ESC and the letter instead, as most other terminals do anyway; the mode's value is saved
// first (XTSAVE) and put back at the end (XTRESTORE), after a reset for terminals that cannot put
// it back. eightBitInput (1034) is not touched: with meta-sends-escape in force xterm does not look
// at it, so changing it would only be one more of the sysop's modes to put back.
constexpr char metaSendsEscapeOn[] = "\x1b[?1036s\x1b[?1036h";
constexpr char metaSendsEscapeBack[] = "\x1b[?1036l\x1b[?1036r";

// The terminal open now, for the fault handler, which has nothing else to find it by.
Terminal* openedTerminal = nullptr;

bool utf8CharacterType() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Only the character type: numbers keep the C locale's form.
void useUtf8Locale() {
    std::setlocale(LC_CTYPE, "");
    if (!utf8CharacterType()) {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            std::setlocale(LC_CTYPE, "en_US.UTF-8");
        }
    }
}

// Colour pair of a foreground (0..15, or 0..7 without sixteen colours) and a background. Curses
// draws pair 0 as white (grey) on black, the PC's normal attribute, so that one takes pair 0 and
// gives its number to black on black: 64 pairs are then enough for an eight-colour terminal.
short pairOf(const Terminal& terminal, int foreground, int background) {
    const int perBackground = terminal.sixteenColours ? 16 : 8;
    const int index = background * perBackground + foreground;
    return static_cast<short>(index == normalAttribute ? 0 : index == 0 ? normalAttribute : index);
}

int cursesColour(int pcColour) {
    const int ansi = ansiOfPcColour[pcColour & 7];
    return (pcColour & attributeBright) ? ansi + 8 : ansi;
}

void setUpColours(Terminal& terminal) {
    terminal.colours = has_colors() && start_color() == OK;
    if (!terminal.colours) {
        return;
    }
    terminal.sixteenColours = COLORS >= 16 && COLOR_PAIRS >= 128;
    if (!terminal.sixteenColours && COLOR_PAIRS < 64) {
        terminal.colours = false;
        return;
    }
    const int foregrounds = terminal.sixteenColours ? 16 : 8;
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < foregrounds; ++foreground) {
            const short pair = pairOf(terminal, foreground, background);
            if (pair != 0) {
                init_pair(pair, static_cast<short>(cursesColour(foreground)),
                          static_cast<short>(cursesColour(background)));
            }
        }
    }
}

// How the monochrome adapter shows an attribute: foreground and background both black (00h, 08h,
// 80h, 88h) show nothing, black on grey (70h) is reverse video, foreground 1 is underlined, any
// other is normal; bit 3 is the bright glyph and bit 7 blinks.
struct MonochromeLook {
    bool hidden = false;
    bool bright = false;
    bool underline = false;
    bool reverse = false;
    bool blink = false;
};

constexpr uint8_t monochromeColours = 0x77; // without the bright and blink bits
constexpr uint8_t monochromeReverse = 0x70;
constexpr uint8_t monochromeForeground = 0x07;
constexpr uint8_t monochromeUnderline = 0x01;

MonochromeLook monochromeLook(uint8_t attribute) {
    MonochromeLook look;
    const uint8_t colours = attribute & monochromeColours;
    look.hidden = colours == 0;
    look.reverse = colours == monochromeReverse;
    look.underline = !look.reverse && (attribute & monochromeForeground) == monochromeUnderline;
    look.bright = !look.hidden && (attribute & attributeBright) != 0;
    look.blink = !look.hidden && (attribute & attributeBlink) != 0;
    return look;
}

void drawCell(const Terminal& terminal, int row, int column, uint8_t character, uint8_t attribute) {
    wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(character)), 0};
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (terminal.monochrome) {
        // Grey on black in every case: the terminal's attributes carry the adapter's.
        const MonochromeLook look = monochromeLook(attribute);
        if (look.hidden) {
            glyph[0] = L' ';
        }
        attributes |= (look.bright ? A_BOLD : A_NORMAL) |
                      (look.underline ? A_UNDERLINE : A_NORMAL) |
                      (look.reverse ? A_REVERSE : A_NORMAL) | (look.blink ? A_BLINK : A_NORMAL);
        cchar_t cell;
        setcchar(&cell, glyph, attributes, pair, nullptr);
        mvadd_wch(row, column, &cell);
        return;
    }
    if (attribute & attributeBlink) {
        attributes |= A_BLINK;
    }
    int foreground = attribute & attributeForeground;
    const int background = (attribute >> attributeBackgroundShift) & attributeBackground;
    if (terminal.colours) {
        if (!terminal.sixteenColours && (foreground & attributeBright)) {
            attributes |= A_BOLD;
            foreground &= ~attributeBright;
        }
        pair = pairOf(terminal, foreground, background);
    } else {
        if (foreground & attributeBright) {
            attributes |= A_BOLD;
        }
        if (background != 0) {
            attributes |= A_REVERSE;
        }
    }
    cchar_t cell;
    setcchar(&cell, glyph, attributes, pair, nullptr);
    mvadd_wch(row, column, &cell);
}

void redraw(Terminal& terminal) {
    const int rows = terminal.rows < LINES ? terminal.rows : LINES;
    const int columns = terminal.columns < COLS ? terminal.columns : COLS;
    const int shift = viewShift(terminal.rows, LINES, terminal.cursorRow);
    const bool all = terminal.redrawAll || terminal.drawnColumns != terminal.columns ||
                     terminal.drawnRows != terminal.rows;
    bool changed = all;
    if (all) {
        erase();
        terminal.drawn.assign(terminal.cells.size(), 0);
    }
    // drawn holds what each row of the terminal shows, in the picture's geometry; a row that
    // shows its picture row already is passed over in one comparison, as most rows are.
    for (int row = 0; row < rows; ++row) {
        const int pictureRow = row < viewPinnedRows ? row : row + shift;
        if (!all &&
            std::memcmp(terminal.drawn.data() + static_cast<size_t>(row) * terminal.columns * 2,
                        terminal.cells.data() +
                            static_cast<size_t>(pictureRow) * terminal.columns * 2,
                        static_cast<size_t>(columns) * 2) == 0) {
            continue;
        }
        for (int column = 0; column < columns; ++column) {
            const size_t at = (static_cast<size_t>(pictureRow) * terminal.columns + column) * 2;
            const size_t shown = (static_cast<size_t>(row) * terminal.columns + column) * 2;
            if (!all && terminal.drawn[shown] == terminal.cells[at] &&
                terminal.drawn[shown + 1] == terminal.cells[at + 1]) {
                continue;
            }
            drawCell(terminal, row, column, terminal.cells[at], terminal.cells[at + 1]);
            terminal.drawn[shown] = terminal.cells[at];
            terminal.drawn[shown + 1] = terminal.cells[at + 1];
            changed = true;
        }
    }
    terminal.drawnColumns = terminal.columns;
    terminal.drawnRows = terminal.rows;
    terminal.redrawAll = false;

    const int cursorRow = terminal.cursorRow < viewPinnedRows || shift == 0
                              ? terminal.cursorRow
                              : terminal.cursorRow - shift;
    const bool cursorInside = terminal.cursorVisible && cursorRow >= 0 && cursorRow < rows &&
                              terminal.cursorColumn < columns;
    const int visibility = cursorInside ? 1 : 0;
    if (visibility != terminal.cursorShown) {
        curs_set(visibility);
        terminal.cursorShown = visibility;
        changed = true;
    }
    int atRow = 0;
    int atColumn = 0;
    getyx(stdscr, atRow, atColumn);
    if (cursorInside && (atRow != cursorRow || atColumn != terminal.cursorColumn)) {
        move(cursorRow, terminal.cursorColumn);
        changed = true;
    }
    if (changed) {
        if (all) {
            clearok(curscr, TRUE);
        }
        refresh();
    }
}

bool blankCell(uint8_t character, uint8_t attribute) {
    const bool blankGlyph = character == 0 || character == ' ' || character == 0xFF;
    return blankGlyph && ((attribute >> attributeBackgroundShift) & attributeBackground) == 0;
}

// The number of cells of row up to its last non-blank one.
int usedLength(const Terminal& terminal, int row) {
    for (int column = terminal.columns; column > 0; --column) {
        const size_t at = (static_cast<size_t>(row) * terminal.columns + column - 1) * 2;
        if (!blankCell(terminal.cells[at], terminal.cells[at + 1])) {
            return column;
        }
    }
    return 0;
}

// The glyph of the cell at byte offset at, as the adapter shows it.
char32_t shownCharacter(const Terminal& terminal, size_t at) {
    const bool hidden = terminal.monochrome && monochromeLook(terminal.cells[at + 1]).hidden;
    return hidden ? U' ' : cp437ToUnicode(terminal.cells[at]);
}

// The SGR sequence that sets attribute on the terminal's normal screen.
std::string colourSequence(const Terminal& terminal, uint8_t attribute) {
    if (terminal.monochrome) {
        const MonochromeLook look = monochromeLook(attribute);
        std::string sequence = "\x1b[0;37;40";
        sequence += look.bright ? ";1" : "";
        sequence += look.underline ? ";4" : "";
        sequence += look.reverse ? ";7" : "";
        sequence += look.blink ? ";5" : "";
        return sequence + "m";
    }
    const int foreground = attribute & attributeForeground;
    const int background = (attribute >> attributeBackgroundShift) & attributeBackground;
    const int colour = ansiOfPcColour[foreground & 7];
    const bool bright = (foreground & attributeBright) != 0;
    char sequence[48];
    std::snprintf(sequence, sizeof sequence, "\x1b[0;%s%d;%d%sm",
                  bright && !terminal.sixteenColours ? "1;" : "",
                  (bright && terminal.sixteenColours ? 90 : 30) + colour,
                  40 + ansiOfPcColour[background], (attribute & attributeBlink) ? ";5" : "");
    return sequence;
}

// The picture on the normal screen, rows up to the last non-empty one, in its colours.
void writePictureInColour(const Terminal& terminal, int terminalColumns) {
    int lastRow = terminal.rows - 1;
    while (lastRow >= 0 && usedLength(terminal, lastRow) == 0) {
        --lastRow;
    }
    std::string text;
    for (int row = 0; row <= lastRow; ++row) {
        int length = usedLength(terminal, row);
        if (length > terminalColumns) {
            length = terminalColumns;
        }
        int current = -1;
        for (int column = 0; column < length; ++column) {
            const size_t at = (static_cast<size_t>(row) * terminal.columns + column) * 2;
            if (terminal.cells[at + 1] != current) {
                current = terminal.cells[at + 1];
                text += colourSequence(terminal, terminal.cells[at + 1]);
            }
            appendUtf8(text, shownCharacter(terminal, at));
        }
        text += "\x1b[0m\n";
    }
    std::fwrite(text.data(), 1, text.size(), terminal.output);
    std::fflush(terminal.output);
}

void writePicturePlain(const Terminal& terminal) {
    std::string text;
    for (int row = 0; row < terminal.rows; ++row) {
        std::string line;
        for (int column = 0; column < terminal.columns; ++column) {
            const size_t at = (static_cast<size_t>(row) * terminal.columns + column) * 2;
            appendUtf8(line, shownCharacter(terminal, at));
        }
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) {
            text += line + "\n";
        }
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int viewShift(int pictureRows, int terminalRows, int cursorRow) {
    if (terminalRows >= pictureRows || terminalRows <= viewPinnedRows) {
        return 0;
    }
    const int shift = cursorRow - (terminalRows - 1);
    const int most = pictureRows - terminalRows;
    return shift < 0 ? 0 : shift > most ? most : shift;
}

// The terminal's own sequences for the end of a fault, kept while ncurses has its description.
void noteLeaveSequence(Terminal& terminal) {
    terminal.leaveLength = 0;
    for (const char* name : {"rmcup", "cnorm", "sgr0"}) {
        char* sequence = tigetstr(const_cast<char*>(name));
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) {
            continue;
        }
        const size_t length = std::strlen(sequence);
        if (terminal.leaveLength + length < sizeof terminal.leave) {
            std::memcpy(terminal.leave + terminal.leaveLength, sequence, length);
            terminal.leaveLength += length;
        }
    }
}

bool openTerminal(Terminal& terminal, std::string& error) {
    useUtf8Locale();
    const int outputFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (outputFd < 0) {
        error = std::string("no controlling terminal (") + std::strerror(errno) + ")";
        return false;
    }
    termios shellModes{};
    const bool shellModesSaved = tcgetattr(outputFd, &shellModes) == 0;
    // A description of its own, so that non-blocking reads leave ncurses' writes blocking.
    const int inputFd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    FILE* output = fdopen(outputFd, "w");
    FILE* input = inputFd >= 0 ? fdopen(dup(inputFd), "r") : nullptr;
    SCREEN* screen =
        output != nullptr && input != nullptr ? newterm(nullptr, output, input) : nullptr;
    if (screen == nullptr) {
        const char* type = getenv("TERM");
        error = std::string("cannot drive the terminal (TERM=") + (type ? type : "") + ")";
        if (input != nullptr) {
            std::fclose(input);
        }
        if (output != nullptr) {
            std::fclose(output);
        } else {
            close(outputFd);
        }
        if (inputFd >= 0) {
            close(inputFd);
        }
        return false;
    }
    terminal.open = true;
    openedTerminal = &terminal;
    terminal.shellModesSaved = shellModesSaved;
    terminal.shellModes = shellModes;
    noteLeaveSequence(terminal);
    terminal.outputFd = outputFd;
    terminal.inputFd = inputFd;
    terminal.output = output;
    terminal.input = input;
    terminal.cursesScreen = screen;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE); // the key decoder reads the bytes itself
    typeahead(-1);         // nor does a key waiting there hold a picture back
    setUpColours(terminal);
    // Until it has once ended and come back, ncurses writes out every cursor move by itself, so
    // that one picture reached the terminal in several writes; from then on a refresh is one.
    endwin();
    refresh();
    std::fputs(metaSendsEscapeOn, output);
    std::fflush(output);
    terminal.redrawAll = true;
    return true;
}

bool terminalOpen(const Terminal& terminal) {
    return terminal.open;
}

int terminalInputDescriptor(const Terminal& terminal) {
    return terminal.open ? terminal.inputFd : -1;
}

bool onTerminal(const Terminal& terminal, int descriptor) {
    // The screen is on the controlling terminal (a descriptor of /dev/tty does not name the
    // device itself): a terminal is that one when it answers with this process's session.
    return terminal.open && isatty(descriptor) && tcgetsid(descriptor) == getsid(0);
}

void showPicture(Terminal& terminal, const pc::ScreenPicture& picture) {
    const size_t size = static_cast<size_t>(picture.columns) * picture.rows * 2;
    terminal.cells.assign(picture.cells, picture.cells + size);
    terminal.columns = picture.columns;
    terminal.rows = picture.rows;
    terminal.cursorColumn = picture.cursorColumn;
    terminal.cursorRow = picture.cursorRow;
    terminal.cursorVisible = picture.cursorVisible;
    if (terminal.monochrome != picture.monochrome) {
        terminal.monochrome = picture.monochrome;
        terminal.redrawAll = true;
    }
    if (terminal.open) {
        redraw(terminal);
    }
}

void terminalResized(Terminal& terminal) {
    if (!terminal.open) {
        return;
    }
    winsize size{};
    if (ioctl(terminal.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
    terminal.redrawAll = true;
    if (!terminal.cells.empty()) {
        redraw(terminal);
    }
}

void terminalBell(const Terminal& terminal) {
    if (terminal.open) {
        beep();
    }
}

void restoreTerminalAfterFault() {
    if (openedTerminal == nullptr) {
        return;
    }
    const Terminal& terminal = *openedTerminal;
    if (write(terminal.outputFd, terminal.leave, terminal.leaveLength) < 0 ||
        write(terminal.outputFd, metaSendsEscapeBack, sizeof metaSendsEscapeBack - 1) < 0) {
        // Nothing more can be done for the terminal as the program dies.
    }
    if (terminal.shellModesSaved) {
        tcsetattr(terminal.outputFd, TCSANOW, &terminal.shellModes);
    }
}

void closeTerminal(Terminal& terminal, bool writeHeadless) {
    if (!terminal.open) {
        if (writeHeadless && !terminal.cells.empty()) {
            writePicturePlain(terminal);
        }
        terminal = {};
        return;
    }
    if (!terminal.cells.empty()) {
        redraw(terminal);
    }
    const int terminalColumns = COLS;
    endwin();
    std::fputs(metaSendsEscapeBack, terminal.output);
    if (!terminal.cells.empty()) {
        writePictureInColour(terminal, terminalColumns);
    }
    delscreen(terminal.cursesScreen);
    std::fclose(terminal.input);
    std::fclose(terminal.output);
    close(terminal.inputFd);
    openedTerminal = nullptr;
    terminal = {};
}

} // namespace host
