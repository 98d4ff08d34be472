// Tests of display files on the emulated PC, in an empty folder of their own: the existence test,
// the ".ANS"/".ASC" fallback, Ctrl-Z, the page prompts, the 79-character names, local mode and
// carrier loss with the file closed.
#include "term/display.h"

#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/files.h"
#include "door/settings.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "sysop/statusbar.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/forwarding_file_system.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char noCarrierText[] = "No carrier or carrier dropped... Returning control to BBS.";
const char promptText[] = "MoRe [Y/n]: ";

// The caller's end of COM1; its carrier can drop after so many bytes.
struct CallerWire : fake::Wire {
    size_t carrierBytes = SIZE_MAX;
    pc::ModemLines modemLines() override {
        return {.carrierDetect = dcd && fromDoor.size() < carrierBytes, .clearToSend = cts};
    }
};

size_t openDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Lines "L1", "L2", ... each ending in CR LF, the last one without when lastCr is false.
std::string numberedLines(int count, bool lastCr = true) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "L" + std::to_string(i);
        if (i < count || lastCr) {
            text += "\r\n";
        }
    }
    return text;
}

class DisplayTest : public ::testing::Test {
  protected:
    fake::FakeHost host;
    CallerWire* wire = nullptr;
    fake::ScratchFolder scratch{"onel-display"};
    const fs::path& folder = scratch.path;

    void SetUp() override { start(true); }

    void start(bool remote) {
        fake::resetDoorModules();
        host.wires = {};
        host.keys.clear();
        auto caller = std::make_unique<CallerWire>();
        wire = caller.get();
        host.wires[0] = std::move(caller);
        fake::startMachine(host);
        console::initLocalConsole();
        if (remote) {
            door::doorSettings.localMode = false;
            comm::openSerialLine(door::lineSettings());
        }
    }
    void clearFolder() {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            fs::remove_all(entry.path());
        }
    }
    void writeFile(const std::string& name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    void setPageLength(uint16_t lines) {
        door::setWordAt(door::bbsFiles.dropRecord.bytes.data(), door::drop::pageLength, lines);
    }
    void receive(const std::string& bytes) {
        wire->send(bytes);
        for (size_t i = 0; i < 4 * bytes.size() + 200; ++i) {
            host.advance(1000); // bytes arrive at the line's rate
            pc::service();
        }
    }
};

TEST_F(DisplayTest, FileExistsForEveryKindOfEntry) {
    writeFile("ONELLOGO", "x");
    writeFile("lower.ans", "x");
    fs::create_directory(folder / "SUBDIR");
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {"ONELLOGO", true}, {"onellogo", true},   {"LOWER.ANS", true},
        {"SUBDIR", true},   {"ONEL*", true},      {"ONELLOG?", true},
        {"MISSING", false}, {"SUBDIR\\X", false}, {"ONELLOGO.ANS", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(door::fileExists(c.name), c.exists) << c.name;
    }
}

TEST_F(DisplayTest, FallbackForAnsiCallers) {
    struct Case {
        std::set<std::string> files;
        bool ansi;
        std::string shown;
    };
    const Case cases[] = {
        {{"ONELLOGO", "ONELLOGO.ANS", "ONELLOGO.ASC"}, true, "ONELLOGO"},
        {{"ONELLOGO.ANS", "ONELLOGO.ASC"}, true, "ONELLOGO.ANS"},
        {{"ONELLOGO.ASC"}, true, "ONELLOGO.ASC"},
        {{"onellogo.ans"}, true, "onellogo.ans"},
        {{"ONELLOGO.ASC"}, false, ""},
        {{"ONELLOGO.ANS"}, false, ""},
        {{"ONELLOGO"}, false, "ONELLOGO"},
        {{}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        start(true);
        clearFolder();
        for (const std::string& name : c.files) {
            // Each file says its own name, in colour.
            writeFile(name, "\x1B[1;33m" + name + "\r\n");
        }
        door::doorSettings.ansiEnabled = c.ansi;
        term::showFile("ONELLOGO", false);
        EXPECT_EQ(wire->sent(), c.shown.empty() ? "" : "\x1B[1;33m" + c.shown + "\r\n");
        EXPECT_EQ(fake::screenRow(1), c.shown);
    }
}

TEST_F(DisplayTest, CtrlZEndsTheFile) {
    writeFile("DOC", "abc\x1A"
                     "def\r\n");
    term::showFile("DOC", false);
    EXPECT_EQ(wire->sent(), "abc");
    EXPECT_EQ(fake::screenRow(1), "abc");
}

TEST_F(DisplayTest, BytesGoOutUntranslated) {
    writeFile("DOC", std::string("|09pipe\a\0\xFF", 9));
    door::doorSettings.ansiEnabled = true;
    door::doorSettings.quietMode = true;
    term::showFile("DOC", false);
    EXPECT_EQ(wire->sent(), std::string("|09pipe\a\0\xFF", 9));
    EXPECT_EQ(host.bells, 1); // even in quiet mode
}

TEST_F(DisplayTest, PagePrompts) {
    struct Case {
        const char* name;
        uint16_t pageLength;
        bool pagePause;
        int lines;
        bool lastCr;
        std::string answers;
        std::vector<int> promptAfter; // line numbers; lines + 1 is after the file's last byte
        int stopAfter;                // 0: the file runs to its end
    };
    const Case cases[] = {
        {"24 on 50", 24, true, 50, true, "yy", {23, 46}, 0},
        {"n stops", 24, true, 50, true, "n", {23}, 23},
        {"N stops", 24, true, 50, true, "N", {23}, 23},
        {"Enter and Y go on", 24, true, 50, true, "\rY", {23, 46}, 0},
        {"no page pause", 24, false, 50, true, "", {}, 0},
        {"length 0 never", 0, true, 50, true, "", {}, 0},
        // The end of the file after the last CR LF is a line end too.
        {"length 1 every line", 1, true, 3, true, "abcd", {1, 2, 3, 4}, 0},
        {"last line without CR", 5, true, 8, false, "yy", {4, 8}, 0},
        {"length 256 once in 255", 256, true, 300, true, "y", {255}, 0},
        {"length above 256 never", 257, true, 300, true, "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(true);
        writeFile("DOC", numberedLines(c.lines, c.lastCr));
        setPageLength(c.pageLength);
        receive(c.answers);

        ASSERT_EQ(fake::haltCode([&c] { term::showFile("DOC", c.pagePause); }), -1);

        std::string expected;
        for (int i = 1; i <= c.lines; ++i) {
            expected += "L" + std::to_string(i);
            if (std::count(c.promptAfter.begin(), c.promptAfter.end(), i)) {
                expected += std::string("\r\n") + promptText;
            }
            if (i == c.stopAfter) {
                expected += "\r\n";
                break;
            }
            if (i < c.lines || c.lastCr) {
                expected += "\r\n";
            }
        }
        if (std::count(c.promptAfter.begin(), c.promptAfter.end(), c.lines + 1)) {
            expected += std::string("\r\n") + promptText;
        }
        EXPECT_EQ(wire->sent(), expected);
        EXPECT_FALSE(comm::byteAvailable()) << "every answer was read";
    }
}

TEST_F(DisplayTest, LocalModeSendsNothingAndTestsNoCarrier) {
    start(false);
    wire->dcd = false;
    writeFile("DOC", numberedLines(5));
    setPageLength(4);
    host.type("n");
    size_t before = openDescriptors();
    term::showFile("DOC", true);
    EXPECT_EQ(wire->sent(), "");
    EXPECT_EQ(fake::screenRow(1), "L1");
    EXPECT_EQ(fake::screenRow(3), "L3");
    EXPECT_EQ(fake::screenRow(4), std::string(promptText).substr(0, 11));
    EXPECT_EQ(fake::screenRow(5), "");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DisplayTest, CarrierLossClosesTheFileAndEndsTheCall) {
    writeFile("DOC", numberedLines(100));
    wire->carrierBytes = 10;
    size_t before = openDescriptors();
    EXPECT_EQ(fake::haltCode([] { term::showFile("DOC", false); }), 0);
    // The UART sees the lost carrier when the machine next polls the line, within 1024 accesses
    // (three a byte sent); the file stops there.
    const std::string sent = wire->sent();
    EXPECT_EQ(sent, numberedLines(100).substr(0, sent.size()));
    EXPECT_GE(sent.size(), 10u);
    EXPECT_LE(sent.size(), 10u + 1024 / 3);
    EXPECT_TRUE(fake::screenShows(noCarrierText));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DisplayTest, FileClosedWhenTheCallEndsAtThePrompt) {
    writeFile("DOC", numberedLines(30));
    setPageLength(24);
    size_t before = openDescriptors();
    // Nobody answers: the inactivity guard ends the call inside the prompt.
    EXPECT_EQ(fake::haltCode([] { term::showFile("DOC", true); }), 0);
    EXPECT_NE(wire->sent().find("HiT Me!"), std::string::npos);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DisplayTest, LongNamesAreCutTo79Characters) {
    const std::string name79 = std::string(70, 'N') + "123456789";
    writeFile(name79, "cut base\r\n");
    term::showFile(name79 + "EXTRA", false);
    EXPECT_EQ(wire->sent(), "cut base\r\n");

    // The suffix of a 77-character base name keeps only ".A".
    start(true);
    const std::string base77(77, 'B');
    writeFile(base77 + ".A", "cut suffix\r\n");
    door::doorSettings.ansiEnabled = true;
    term::showFile(base77, false);
    EXPECT_EQ(wire->sent(), "cut suffix\r\n");
}

// The host's file system, but a file named SECRET cannot be opened, as for a user who may not read
// it (the tests may run as root, who reads every file).
struct UnreadableSecret final : fake::ForwardingFileSystem {
    int openFile(const std::string& path, pc::FileAccess access, bool create,
                 bool truncate) override {
        if (fs::path(path).filename() == "SECRET") {
            return -EACCES;
        }
        return ForwardingFileSystem::openFile(path, access, create, truncate);
    }
};

// A name that is no file that can be read shows nothing, like a missing file, and the door goes
// on: an ANSI caller gets the name's ".ANS" file instead where there is one.
TEST_F(DisplayTest, ANameThatIsNoReadableFileShowsNothing) {
    writeFile("A.TXT", "a text");
    writeFile("SECRET", "secret");
    fs::create_directory(folder / "SUBDIR");
    writeFile("SUBDIR.ANS", "subdir ans");
    ASSERT_EQ(mkfifo((folder / "PIPE").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "ZERO");
    UnreadableSecret files;
    host.fileSystem = &files;
    struct Case {
        const char* name;
        bool ansi;
        std::string shown;
    };
    const Case cases[] = {
        {"*.TXT", false, ""},
        {"?.TXT", true, ""},
        {"*", true, ""},
        {"SUBDIR", false, ""},
        {"SUBDIR", true, "subdir ans"},
        {"PIPE", true, ""},
        {"ZERO", true, ""},
        {"/dev/zero", false, ""},
        {"SECRET", true, ""},
        {"A.TXT", false, "a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire->forgetSent();
        door::doorSettings.ansiEnabled = c.ansi;
        // Were the FIFO opened, the open would wait for a writer: this one comes after a while
        // and sends a text, which the display would then show.
        std::atomic<bool> shown = false;
        std::thread writer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!shown && std::chrono::steady_clock::now() < until) {
                const int fd = open((folder / "PIPE").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    EXPECT_EQ(write(fd, "from the pipe", 13), 13);
                    close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        EXPECT_EQ(fake::haltCode([&] { term::showFile(c.name, true); }), -1);
        shown = true;
        writer.join();
        EXPECT_EQ(wire->sent(), c.shown);
    }
}

} // namespace
