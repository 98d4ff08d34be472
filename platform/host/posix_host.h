// The POSIX host behind the emulated PC: the clock (sped up by ONEL_CLOCK_RATE, the time of day
// starting at ONEL_CLOCK_START or the local time), the sysop's keys from the terminal and from the
// served console's viewers, the screen (shown on both), the COM lines of Lines, signals (SIGINT,
// SIGTERM, SIGHUP end the program as Ctrl-Break does, except a SIGHUP once the lines have no
// carrier; SIGPIPE is ignored; SIGWINCH redraws), and the wait on all of them through poll().
#pragma once

#include "platform/board/host.h"
#include "platform/host/signals.h"
#include "platform/lines/lines.h"
#include "platform/served_console/console_server.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/terminal.h"

#include <cstdint>
#include <deque>
#include <string>

namespace host {

using pc::microsPerDay;

struct ClockSettings {
    double rate = 1;               // emulated seconds per real second
    bool startGiven = false;       // the time of day at start is startOfDayMicros
    uint64_t startOfDayMicros = 0; // else the local time when the clock starts
};

// The emulated time that has passed after realElapsedMicros of real time.
uint64_t emulatedMicros(const ClockSettings& clock, uint64_t realElapsedMicros);
// The emulated time of day, from the time of day at start and the real time passed since.
uint64_t emulatedTimeOfDay(const ClockSettings& clock, uint64_t startOfDayMicros,
                           uint64_t realElapsedMicros);

// The sysop's views of the door, the terminal and the served console: the run owns them and
// opens them at start; the host shows the door on both and gives them up at the program's end,
// and whatever is still open when they go out of scope is closed then.
struct SysopViews {
    Terminal terminal;
    ConsoleServer console;

    SysopViews() = default;
    ~SysopViews();
    SysopViews(const SysopViews&) = delete;
    SysopViews& operator=(const SysopViews&) = delete;
};

struct PosixHost final : pc::Host {
    // Starts the clock and installs the signal handlers; the terminal is opened after this
    // (openTerminal), so that ncurses leaves these handlers in place.
    PosixHost(const ClockSettings& clock, Lines& lines, SysopViews& views);
    PosixHost(const PosixHost&) = delete;
    PosixHost& operator=(const PosixHost&) = delete;

    uint64_t monotonicMicros() override;
    uint64_t microsSinceMidnight() override;
    bool readKeystroke(pc::Keystroke& key) override;
    bool breakRequested() override;
    void present(const pc::ScreenPicture& picture) override;
    void bell() override;
    void tone(uint16_t hertz) override;
    pc::Line* line(int comIndex) override;
    pc::FileSystem& files() override;
    void wait(uint64_t timeoutMicros) override;
    void reportError(std::string_view message) override;
    void notice(std::string_view message) override;
    bool localKeyboard() override;
    void lineMissing(int comIndex) override;
    void callerNamed(std::string_view name) override;
    void finish(int exitCode, bool startupComplete) override;

    ClockSettings clock;
    Lines& lines;
    SysopViews& views;
    uint64_t realStartMicros = 0;  // CLOCK_MONOTONIC at start
    uint64_t startOfDayMicros = 0; // emulated time of day at start
    KeyDecoder decoder;
    std::deque<pc::Keystroke> keys;
    bool breakPending = false;
    uint64_t lastTerminalReadMicros = 0; // real time of the last look at the terminal
    uint64_t lastConsoleMicros = 0;      // and at the served console's viewers
    uint16_t toneHertz = 0;
    std::string heldErrors; // notices kept until the screen is given up

  private:
    uint64_t realMicros();
    // Takes what the terminal and the signals have delivered, without blocking.
    void takeInput();
    void takeSignals();
    // Lines are attached and none of them has carrier, or a far end that is still there.
    bool linesWithoutCarrier();
    // One line to standard error, or kept for the end while the screen is on that terminal.
    void writeLine(std::string line);
};

} // namespace host
