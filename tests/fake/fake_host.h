// The fake host for unit tests: a virtual clock that moves only when the test moves it or when the
// machine waits, a scripted keyboard, an in-memory wire per COM port whose DCD, CTS and transmit
// readiness the test sets, and the last presented screen.
#pragma once

#include "platform/board/host.h"
#include "platform/pc/machine.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// A state of a wire that a test sets: the machine is told at once, as the wire tells it when bytes
// arrive, so the UART sees the change at its next access.
struct WireSignal {
    bool value;
    WireSignal(bool initial) : value(initial) {}
    WireSignal& operator=(bool changed);
    operator bool() const { return value; }
};

// The in-memory far end of a COM port.
struct Wire : pc::Line {
    std::deque<uint8_t> toDoor; // bytes the caller has sent, not yet received by the UART
    std::string fromDoor;       // every byte the line was handed, in order
    // Every byte the door transmitted, in order: the machine hands over what it collected first.
    const std::string& sent() {
        pc::handOverLineOutput();
        return fromDoor;
    }
    // Forgets what the door has transmitted so far.
    void forgetSent() {
        pc::handOverLineOutput();
        fromDoor.clear();
    }
    WireSignal dcd = true;
    WireSignal cts = true;
    WireSignal stalled = false; // the caller stops reading: transmit() takes nothing
    bool dtr = false;           // last modem-control outputs seen
    bool rts = false;
    int dtrDrops = 0; // how often DTR went from on to off

    void send(std::string_view bytes); // the caller types bytes
    size_t receive(uint8_t* buffer, size_t capacity) override;
    size_t transmit(const uint8_t* bytes, size_t count) override;
    void flush() override {}
    pc::ModemLines modemLines() override { return {.carrierDetect = dcd, .clearToSend = cts}; }
    void setModemControl(bool dtr, bool rts) override;
};

// A key the keyboard delivers once the virtual clock reaches atMicros.
struct ScriptedKey {
    uint64_t atMicros = 0;
    pc::Keystroke key;
};

// Thrown by wait() when the program has idled past idleLimitMicros of virtual time with nothing
// scripted: the test is waiting for something that will never come.
struct Stuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The real file system the tests' scratch folders lie on: the POSIX host's, linked into a test
// program from tests/fake/disk_files.cpp, so that the fake needs the host interface only.
pc::FileSystem& diskFiles();

struct FakeHost : pc::Host {
    uint64_t nowMicros = 0;            // virtual monotonic clock
    uint64_t midnightOffsetMicros = 0; // time of day when nowMicros was 0
    std::deque<ScriptedKey> keys;
    std::array<std::unique_ptr<Wire>, 4> wires; // attached lines; empty = no line on that port
    bool breakPending = false;
    int bells = 0;
    std::vector<uint16_t> tones;      // every tone() call in order (0 = off)
    std::vector<uint8_t> lastPicture; // cells of the last present()
    pc::ScreenPicture lastPictureInfo;
    int presents = 0;
    std::string errors;            // reportError lines, each ending in "\n"
    std::string notices;           // notice lines, each ending in "\n"
    bool keyboard = true;          // what localKeyboard() answers
    std::vector<int> linesMissing; // every lineMissing() port index in order
    std::string callerName;        // as callerNamed() gave it last
    int finishedCode = -1;
    bool finishedAfterStartup = false;
    uint64_t idleLimitMicros = 3ull * 3600 * 1000000; // virtual time wait() may idle
    uint64_t idledMicros = 0;             // virtual time waited since the last key was read
    int waits = 0;                        // wait() calls
    pc::FileSystem* fileSystem = nullptr; // what files() hands out; nullptr: the real one

    ~FakeHost() override;

    // Test helpers.
    Wire& attachWire(int comIndex); // makes a line on COM1..COM4 (index 0..3)
    // The same as attachWire on a port that has a line already, keeping its buffers: a fuzz
    // target's restart costs no allocation.
    Wire& reattachWire(int comIndex);
    void setTimeOfDay(int hour, int minute, int second = 0);
    void advance(uint64_t micros) { nowMicros += micros; }
    void advanceSeconds(double seconds);
    // Queues characters as ordinary keys (scan code 0), available now or at a later time.
    void type(std::string_view characters, uint64_t atMicros = 0);
    // Queues an extended key (character 0) with its scan code and shift state.
    void typeExtended(uint8_t scanCode, uint8_t shiftFlags = 0, uint64_t atMicros = 0);

    uint64_t monotonicMicros() override { return nowMicros; }
    uint64_t microsSinceMidnight() override;
    bool readKeystroke(pc::Keystroke& key) override;
    bool breakRequested() override;
    void present(const pc::ScreenPicture& picture) override;
    void bell() override { ++bells; }
    void tone(uint16_t hertz) override { tones.push_back(hertz); }
    pc::Line* line(int comIndex) override;
    // The disk (diskFiles) unless fileSystem is set: the tests work in a scratch folder of their
    // own, the fuzz targets in memory. A lock request answers at once: the virtual clock waits.
    pc::FileSystem& files() override;
    // Jumps the virtual clock to the next scripted key or by the time-out, whichever is sooner.
    void wait(uint64_t timeoutMicros) override;
    void reportError(std::string_view message) override;
    void notice(std::string_view message) override;
    bool localKeyboard() override { return keyboard; }
    void lineMissing(int comIndex) override { linesMissing.push_back(comIndex); }
    void callerNamed(std::string_view name) override { callerName = name; }
    void finish(int exitCode, bool startupComplete) override;
};

// Starts the emulated PC on host with config (arguments, environment, video adapter).
void startMachine(FakeHost& host, pc::MachineConfig config = {});

// The active text video memory as text rows (code page 437 bytes, trailing blanks kept, 80 each)
// and as attribute rows: one character per cell, the attribute's hexadecimal digit pair collapsed
// through attributeCode (so a test writes a short picture such as "7777FFFF").
std::vector<std::string> screenRows(int firstRow = 1, int lastRow = 25);
std::string screenRow(int row); // 1-based, trailing blanks removed
// True when text stands on some row of the screen.
bool screenShows(std::string_view text);
uint8_t cellAttribute(int column, int row); // 1-based screen position
uint8_t cellCharacter(int column, int row);
// The attributes of a row as hexadecimal pairs separated by nothing ("1F1F17..."), for columns
// first..last.
std::string attributeRow(int row, int firstColumn = 1, int lastColumn = 80);

} // namespace fake
