// End-to-end test support: a program (or a function in a forked child) run in a new
// pseudo-terminal, with its output rendered by libvterm, an emulator independent of ours.
//
//   e2e::Launch launch;                      // what to run and where
//   launch.program = ONEL_BINARY;
//   launch.arguments = {"/L"};
//   launch.environment = {"ONEL_CLOCK_START=23:59", "HALCYONIX"};  // set one, remove one
//   e2e::PtyProcess door(launch);            // forkpty, 80x25 unless launch says otherwise
//   ASSERT_TRUE(door.waitForText("PRESS ANY KEY", 5000));
//   door.type("\x1bOP");                     // xterm's F1
//   EXPECT_EQ(door.screen.rowCp437(0), "...");
//   EXPECT_EQ(door.screen.cell(0, 0).foreground, 9);
//   EXPECT_EQ(door.waitExit(5000), 0);
//
// Everything the program writes goes into `output` and the screen; what libvterm answers (device
// attribute queries and the like) goes back to the program, as a real terminal's answer would.
// Rows and columns are 0-based here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

// One cell of the rendered screen. Colours are palette indexes (0..15 for the PC's colours; a
// bold low colour stays low with bold set); -1 is the terminal's default colour.
struct Cell {
    char32_t character = U' '; // an empty cell reads as a space
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
};

// A libvterm screen in UTF-8 mode. Input is fed in chunks of at most 4 KiB: one large write
// overflows libvterm's stack.
class VtScreen {
  public:
    VtScreen(int rows, int columns);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void feed(std::string_view bytes);
    // Bytes the terminal wants to send back (answers to queries); taken once.
    std::string takeReplies();
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    Cell cell(int row, int column) const;
    std::string rowText(int row) const;  // UTF-8, trailing spaces removed
    std::string rowCp437(int row) const; // code page 437 bytes, trailing spaces removed
    std::string text() const;            // every row's text, each followed by "\n"
    int cursorRow() const;
    int cursorColumn() const;

  private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    std::string replies_;
};

struct Launch {
    std::string program; // run through execvp; unused when a child function is given
    std::vector<std::string> arguments;
    // Changes to the test's own environment: "NAME=value" sets, a bare "NAME" removes. TERM is
    // xterm-256color unless set here.
    std::vector<std::string> environment;
    std::string workingDirectory; // empty: the test's own
    int rows = 25;
    int columns = 80;
};

class PtyProcess {
  public:
    // Runs launch.program in a new pseudo-terminal.
    explicit PtyProcess(const Launch& launch);
    // Runs child() in a forked child in a new pseudo-terminal (its standard streams and
    // controlling terminal are the slave); its answer is the exit code.
    PtyProcess(const Launch& launch, const std::function<int()>& child);
    // Kills a child still running.
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    int master() const { return master_; }

    // Writes input as typed at the terminal.
    void type(std::string_view bytes);
    // Waits up to timeoutMs for output, then takes what is there; answers the bytes read.
    std::string read(int timeoutMs);
    // Keeps reading until the screen shows text (UTF-8) somewhere, or the time runs out.
    bool waitForText(std::string_view text, int timeoutMs);
    // The same for code page 437 text, compared through cp437.h.
    bool waitForCp437(std::string_view text, int timeoutMs);
    // Reads until the program has been quiet for quietMs (at most timeoutMs in all).
    void settle(int quietMs, int timeoutMs);
    // Waits for the child's end while reading its output: its exit code, 128 + the signal
    // number when a signal ended it, or -1 when it is still running after timeoutMs.
    int waitExit(int timeoutMs);
    bool exited() const { return exited_; }
    // Changes the pseudo-terminal's size (the child gets SIGWINCH) and the screen's.
    void resize(int rows, int columns);

    VtScreen screen;
    std::string output; // every byte read from the program so far

  private:
    void start(const Launch& launch, const std::function<int()>* child);
    // Takes what is readable within timeoutMs into output and the screen; false at end of file.
    bool pump(int timeoutMs);
    void reap(bool block);

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

} // namespace e2e
