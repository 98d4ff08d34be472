// The seam between the emulated PC and the world outside it. The machine reaches the sysop's
// terminal, the clock and the caller's line only through a Host; production has the POSIX host
// (platform/host), tests have the fake host (tests/fake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// One keystroke as the BIOS keyboard service delivers it: the character (0 for an extended key)
// and the PC scan code, plus the shift-state byte (layout of 0040:0017) in force when it was typed.
struct Keystroke {
    uint8_t character = 0;
    uint8_t scanCode = 0;
    uint8_t shiftFlags = 0;
};

// The two modem status lines a line drives.
struct ModemLines {
    bool carrierDetect = false; // DCD
    bool clearToSend = false;   // CTS
};

// The far side of one COM port: a line transport that moves bytes and carries the modem lines.
// None of its operations blocks.
struct Line {
    virtual ~Line() = default;
    // Moves up to capacity received bytes into buffer; 0 when nothing has arrived.
    virtual size_t receive(uint8_t* buffer, size_t capacity) = 0;
    // True while the transport can take another byte (its output buffer has room).
    virtual bool transmitReady() = 0;
    // How many more bytes the transport takes before it must be asked again (0 when it takes
    // none now); only transmit() lowers it meanwhile. A transport that knows its free room
    // answers it, so that a sender needs no call per byte to learn that it may go on.
    virtual size_t transmitRoom() { return transmitReady() ? 1 : 0; }
    // Queues one byte; called only when transmitReady() answered true.
    virtual void transmit(uint8_t byte) = 0;
    // Queues count bytes in order, within the room transmitRoom() answered.
    virtual void transmitBytes(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            transmit(bytes[i]);
        }
    }
    // Pushes queued bytes towards the far end as far as it will take them now.
    virtual void flush() = 0;
    virtual bool carrierDetect() = 0; // DCD
    virtual bool clearToSend() = 0;   // CTS
    // Both modem status lines at once, as the UART samples them on every status read.
    virtual ModemLines modemLines() {
        ModemLines lines;
        lines.clearToSend = clearToSend();
        lines.carrierDetect = carrierDetect();
        return lines;
    }
    // Where a line whose modem lines change only inside its own operations keeps them, or
    // nullptr. The UART then reads them there after the machine has called the line, instead of
    // asking on every status read, so a carrier test per byte sent costs no call; the place stays
    // valid while the line exists.
    virtual const ModemLines* keptModemLines() { return nullptr; }
    // DTR and RTS from the UART's modem control register; DTR falling hangs the line up.
    virtual void setModemControl(bool dtr, bool rts) = 0;
};

// What the local screen shows: the active text video memory and the hardware cursor.
struct ScreenPicture {
    const uint8_t* cells = nullptr; // character, attribute pairs, row by row
    int columns = 80;
    int rows = 25;
    int cursorColumn = 0; // 0-based screen position
    int cursorRow = 0;
    bool cursorVisible = true;
    // Mode 7: the attributes are the monochrome adapter's (underline, bright, reverse, blink).
    bool monochrome = false;
};

struct Host {
    virtual ~Host() = default;

    // Time that only moves forward, in microseconds from an arbitrary origin.
    virtual uint64_t monotonicMicros() = 0;
    // The emulated wall clock: microseconds since local midnight, below 86400000000.
    virtual uint64_t microsSinceMidnight() = 0;

    // Takes the next decoded local key, if one is waiting.
    virtual bool readKeystroke(Keystroke& key) = 0;
    // Ctrl-Break at the local keyboard, or a signal asking the program to end.
    virtual bool breakRequested() = 0;

    // Shows the picture; called at a bounded rate and whenever the machine is about to wait.
    virtual void present(const ScreenPicture& picture) = 0;
    virtual void bell() = 0;
    // Speaker on at that frequency; 0 turns it off.
    virtual void tone(uint16_t hertz) = 0;

    // The transport attached to COM1..COM4 (index 0..3), or nullptr when none is.
    virtual Line* line(int comIndex) = 0;

    // Blocks until a local key or line data arrives, a line with queued output can write, or the
    // time-out passes. A fake host advances its virtual clock instead.
    virtual void wait(uint64_t timeoutMicros) = 0;

    // One line for the sysop about a fatal error, which the machine has also written on its own
    // screen (standard error in production).
    virtual void reportError(std::string_view message) = 0;
    // One line for the sysop about how the machine is set up, which its screen does not show
    // (standard error in production).
    virtual void notice(std::string_view message) = 0;
    // The sysop can type at the machine: someone is there to end a local call.
    virtual bool localKeyboard() = 0;
    // The program set up the UART of COM1..COM4 (index 0..3) though no line is attached to it.
    virtual void lineMissing(int comIndex) = 0;
    // The program has ended with this exit code; the last picture is left readable.
    virtual void finish(int exitCode, bool startupComplete) = 0;
};

} // namespace pc
