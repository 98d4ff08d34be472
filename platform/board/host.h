// The seam between the emulated PC and the world outside it. The machine reaches the sysop's
// terminal, the clock, the caller's line and the file system only through a Host; production has
// the POSIX host (platform/host, with its rooms platform/terminal, platform/served_console and
// platform/lines), tests have the fake host (tests/fake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// One keystroke as the BIOS keyboard service delivers it: the character (0 for an extended key)
// and the PC scan code, plus the shift-state byte (layout of 0040:0017) in force when it was typed.
struct Keystroke {
    uint8_t character = 0;
    uint8_t scanCode = 0;
    uint8_t shiftFlags = 0;
};

// Microseconds in a day: the time of day runs from 0 to below this.
constexpr uint64_t microsPerDay = 86400ull * 1000000;

// The two modem status lines a line drives.
struct ModemLines {
    bool carrierDetect = false; // DCD
    bool clearToSend = false;   // CTS
};

// The far side of one COM port, what a serial line is: bytes in, bytes out, the modem status and
// the modem control. None of its operations blocks; how a transport moves its bytes is its own
// business behind these.
struct Line {
    virtual ~Line() = default;
    // Moves up to capacity received bytes into buffer; 0 when nothing has arrived.
    virtual size_t receive(uint8_t* buffer, size_t capacity) = 0;
    // Takes as many of the count bytes as it can now, in order, and answers how many (0 while it
    // takes none: a caller who stops reading).
    virtual size_t transmit(const uint8_t* bytes, size_t count) = 0;
    // Pushes taken bytes towards the far end as far as it will take them now.
    virtual void flush() = 0;
    // DCD and CTS as they are now.
    virtual ModemLines modemLines() = 0;
    // DTR and RTS from the UART's modem control register; DTR falling hangs the line up.
    virtual void setModemControl(bool dtr, bool rts) = 0;
};

enum class FileAccess { read, write, readWrite };
enum class LockKind { shared, exclusive, unlock };

struct FileStatus {
    bool isDirectory = false;
    bool ownerWritable = true;
    uint64_t size = 0;
};

// The file system the DOS services stand on: descriptors, whole-file and byte-range locks, status,
// directory listing and the case-insensitive resolution of a path. Failures are answered as a
// negative errno value (platform/host/filesystem.h says what each operation answers).
struct FileSystem {
    virtual ~FileSystem() = default;
    virtual int openFile(const std::string& path, FileAccess access, bool create,
                         bool truncate) = 0;
    virtual int closeFile(int descriptor) = 0;
    virtual long readFile(int descriptor, void* buffer, size_t length) = 0;
    virtual long writeFile(int descriptor, const void* buffer, size_t length) = 0;
    // The same at offset, the descriptor's position left as it is (pread, pwrite).
    virtual long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) = 0;
    virtual long writeFileAt(int descriptor, const void* buffer, size_t length,
                             uint64_t offset) = 0;
    virtual int seekFile(int descriptor, uint64_t offset) = 0;
    virtual int64_t fileSize(int descriptor) = 0;
    // Cuts the file to size bytes (a failed write's part goes again).
    virtual int truncateFile(int descriptor, uint64_t size) = 0;
    virtual int lockFile(int descriptor, LockKind kind) = 0;
    // Takes the lock as lockFile does, but where another holder keeps a conflicting one the request
    // waits in the system's queue of requests for it, for at most timeoutMicros: answers 0 once
    // granted, -EAGAIN when the time passed first (at once where nothing can wait), or -errno.
    virtual int waitLock(int descriptor, LockKind kind, uint64_t timeoutMicros) = 0;
    // lockFile on the bytes start..start+length-1 alone: locks of other ranges of the file do not
    // conflict with it (a whole-file lock does).
    virtual int lockRange(int descriptor, LockKind kind, uint64_t start, uint64_t length) = 0;
    // A watch of the moments any program closes the file at path (the moment a holder's lock goes
    // with its open), until endWatch: its number, or -errno where none can be kept (then the waits
    // that would use it end by their time alone).
    virtual int watchCloses(const std::string& path) = 0;
    // Waits for a close the watch saw since the last call, for at most timeoutMicros: 0 after one,
    // -EAGAIN when the time passed first (at once where nothing can wait), or -errno.
    virtual int waitForClose(int watch, uint64_t timeoutMicros) = 0;
    virtual void endWatch(int watch) = 0;
    // Removes the name of a file (not of a folder).
    virtual int removeFile(const std::string& path) = 0;
    virtual int statPath(const std::string& path, FileStatus& status) = 0;
    virtual int listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
    virtual std::string absolutePath(const std::string& path) = 0;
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
    // The emulated wall clock: microseconds since local midnight, below microsPerDay.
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
    // The files the program's DOS services open.
    virtual FileSystem& files() = 0;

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
    // The caller's name as the program's records give it (code page 437, at most 30 characters),
    // for the sysop's views of the door that list it.
    virtual void callerNamed(std::string_view name) = 0;
    // The program has ended with this exit code; the last picture is left readable.
    virtual void finish(int exitCode, bool startupComplete) = 0;
};

} // namespace pc
