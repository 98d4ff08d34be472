// The sysop at the console of the built door: the door's terminal is a pseudo-terminal rendered by
// libvterm as the sysop sees it, a caller dials in over TCP. The status bar, the hot keys typed as
// a terminal sends them, the chat, a file shown to the caller and the 50-line screen, and what the
// drop file says afterwards.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

// xterm's sequences for the sysop's keys.
const std::string keyF1 = "\x1bOP";
const std::string keyF2 = "\x1bOQ";
const std::string keyF10 = "\x1b[21~";
const std::string shiftUp = "\x1b[1;2A";
const std::string shiftPageUp = "\x1b[5;2~";
const std::string shiftEnd = "\x1b[1;2F";
const std::string shiftDelete = "\x1b[3;2~";
const std::string alt1 = "\0331";
const std::string altC = "\033c";
const std::string altH = "\033h";
const std::string altQ = "\033q";
const std::string altT = "\033t";

// Drop record offsets the hot keys change.
constexpr size_t accessLevelAt = 179;
constexpr size_t conferenceFlagsAt = 181;
constexpr size_t minutesLeftAt = 355;

constexpr int ansiBlue = 4;
constexpr int brightWhite = 15;

using e2e::readFile;

class SysopTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = e2e::makeDoorFolder("onel-sysop");
        ASSERT_FALSE(dir.empty());
        e2e::dropTool("drop " + drop().string() +
                      " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 "
                      "pageLength=24 minutesLeft=30 accessLevel=10 conferenceFlags=0 "
                      "callCount=42");
        e2e::dropTool("config " + (dir / "HALCYON.CF0").string() +
                      " 'sysopChatColour=|12' 'callerChatColour=|10'");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path drop() const { return dir / "HLXDOOR.DA0"; }

    // The door on a free loopback port, its console in a pseudo-terminal; the caller dialled in
    // and at the menu.
    void startCall(std::vector<std::string> environment = {}, int rows = 25) {
        environment.insert(environment.begin(), {"ONEL_VIDEO", "ONEL_CLOCK_START=12:00"});
        e2e::Launch launch = e2e::listeningDoor(dir, dir, environment);
        launch.rows = rows;
        door = std::make_unique<e2e::PtyProcess>(launch);
        const int port = e2e::waitForListeningPort(*door, startMs);
        ASSERT_GT(port, 0) << door->output;
        caller = std::make_unique<e2e::Caller>(port);
        ASSERT_TRUE(caller->waitForCp437(menuPrompt, startMs)) << caller->screen.text();
        ASSERT_TRUE(door->waitForCp437(menuPrompt, startMs)) << door->screen.text();
    }

    // Types a key at the sysop's terminal and waits until the console shows text.
    void sysopKey(const std::string& key, const std::string& shows) {
        door->type(key);
        ASSERT_TRUE(door->waitForCp437(shows, promptMs)) << door->screen.text();
    }
    std::string consoleRow(int row) { return door->screen.rowCp437(row); }

    fs::path dir;
    std::unique_ptr<e2e::PtyProcess> door;
    std::unique_ptr<e2e::Caller> caller;
};

TEST_F(SysopTest, TheBarAndTheHotKeysActOnTheCallAndGoBackInTheDropFile) {
    const std::string before = readFile(drop());
    startCall();
    // Page 1: the caller's name white on blue on the top row, the menu below the bar.
    EXPECT_EQ(consoleRow(0).substr(0, 19), " USeR [Test Caller ");
    const e2e::Cell name = door->screen.cell(0, 7);
    EXPECT_EQ(name.foreground, brightWhite);
    EXPECT_EQ(name.background, ansiBlue);
    EXPECT_EQ(door->screen.cell(0, 1).foreground, 7);

    sysopKey(keyF2, " CNF [123456789]");
    ASSERT_TRUE(door->waitForCp437("MiN [ 30]", promptMs)) << door->screen.text();
    EXPECT_NE(consoleRow(0).find("ACX [ 10]"), std::string::npos);
    EXPECT_NE(consoleRow(0).find("CALLS [   42]"), std::string::npos);
    sysopKey(shiftUp, "MiN [ 31]");
    sysopKey(shiftPageUp, "ACX [ 15]");
    sysopKey(alt1, " ACX [\xFE        ]");
    // The caller saw none of it.
    caller->settle(300, promptMs);
    EXPECT_EQ(caller->screen.text().find("CNF"), std::string::npos);

    // F10 gives the top rows back: the chat's opening text after its clear lands on row 1.
    door->type(keyF10);
    door->settle(300, promptMs);
    EXPECT_EQ(consoleRow(0).find("CNF"), std::string::npos);
    door->type(altC);
    ASSERT_TRUE(door->waitForCp437("SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...", promptMs));
    EXPECT_EQ(consoleRow(0), "SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...") << door->screen.text();
    door->type("\x1b");
    ASSERT_TRUE(caller->waitForCp437("END oF CHAT... ReTURNiNG CoNTRoL To DooR...", promptMs));

    // Alt-Q: the caller is thrown out with the texts and the countdown, the door ends with 1.
    door->type(altQ);
    ASSERT_TRUE(caller->waitForCp437("THe SYSoP iS THRoWiNG YoU OUT THe DOOR!", promptMs))
        << caller->screen.text();
    ASSERT_TRUE(caller->waitForCp437(" 5 4 3 2 1 PoFF!", promptMs)) << caller->screen.text();
    EXPECT_TRUE(caller->waitForCp437("STANDBY AS CoNTRoL ReTURNS To THe BBS.", promptMs));
    EXPECT_EQ(door->waitExit(promptMs), 1);

    // The drop file: the new minutes, access level and conference flags, every other byte as it
    // was.
    const std::string after = readFile(drop());
    ASSERT_EQ(after.size(), 742u);
    EXPECT_EQ(static_cast<uint8_t>(after[accessLevelAt]), 15);
    EXPECT_EQ(static_cast<uint8_t>(after[conferenceFlagsAt]), 1);
    EXPECT_EQ(static_cast<uint8_t>(after[minutesLeftAt]), 31);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i == accessLevelAt || i == conferenceFlagsAt || i == minutesLeftAt) {
            continue;
        }
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
}

TEST_F(SysopTest, EverySoundRingsTheSysopsBellOnce) {
    startCall();
    auto bells = [&] { return std::count(door->output.begin(), door->output.end(), '\a'); };
    door->settle(200, promptMs);
    const auto before = bells();
    sysopKey(keyF2, " CNF [123456789]");
    sysopKey(shiftPageUp, "ACX [ 15]"); // a beep: one tone
    door->settle(300, promptMs);
    EXPECT_EQ(bells(), before + 1);
    door->type(shiftDelete); // the sweep: 2001 tones in two seconds
    ASSERT_TRUE(door->waitForCp437("KiLL USER [\x04]", 4000)) << door->screen.text();
    door->settle(300, promptMs);
    EXPECT_EQ(bells(), before + 2);
    caller->type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(SysopTest, AltHClosesTheCallersConnectionAndEndsWithTwo) {
    startCall();
    const size_t received = caller->data.size();
    door->type(altH);
    EXPECT_TRUE(caller->waitForClose(promptMs));
    EXPECT_EQ(door->waitExit(promptMs), 2);
    EXPECT_EQ(caller->data.size(), received); // nothing printed
}

TEST_F(SysopTest, TheChatReachesBothEndsInEachSidesColour) {
    startCall();
    door->type(altC);
    ASSERT_TRUE(caller->waitForCp437("SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...", promptMs))
        << caller->screen.text();
    ASSERT_TRUE(door->waitForCp437("SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...", promptMs));
    door->type("hello caller");
    ASSERT_TRUE(caller->waitForCp437("hello caller", promptMs)) << caller->screen.text();
    caller->type("hi sysop");
    ASSERT_TRUE(caller->waitForCp437("hello callerhi sysop", promptMs)) << caller->screen.text();
    ASSERT_TRUE(door->waitForCp437("hello callerhi sysop", promptMs)) << door->screen.text();
    caller->type("\x1b"); // the caller's ESC ends nothing and shows nothing
    door->type("\r");
    door->type("!");
    ASSERT_TRUE(caller->waitForCp437("!", promptMs));
    ASSERT_TRUE(door->waitForCp437("!", promptMs));

    // Each side in its configured colour at both ends: |12 light red, |10 light green.
    for (e2e::VtScreen* screen : {&caller->screen, &door->screen}) {
        int row = -1;
        for (int r = 0; r < screen->rows(); ++r) {
            if (screen->rowCp437(r).find("hello callerhi sysop") != std::string::npos) {
                row = r;
            }
        }
        ASSERT_GE(row, 0) << screen->text();
        const size_t at = screen->rowCp437(row).find("hello caller");
        const e2e::Cell sysopText = screen->cell(row, static_cast<int>(at));
        const e2e::Cell callerText = screen->cell(row, static_cast<int>(at + 12));
        EXPECT_EQ(sysopText.foreground % 8, 1); // red
        EXPECT_TRUE(sysopText.bold || sysopText.foreground == 9);
        EXPECT_EQ(callerText.foreground % 8, 2); // green
        EXPECT_TRUE(callerText.bold || callerText.foreground == 10);
        EXPECT_EQ(screen->text().find("hi sysop\x1b"), std::string::npos);
    }

    // The sysop's ESC ends the chat with its closing text, and the menu goes on.
    door->type("\x1b");
    ASSERT_TRUE(caller->waitForCp437("END oF CHAT... ReTURNiNG CoNTRoL To DooR...", promptMs))
        << caller->screen.text();
    ASSERT_TRUE(door->waitForCp437("END oF CHAT... ReTURNiNG CoNTRoL To DooR...", promptMs));
    caller->type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(SysopTest, AltTShowsATypedFileToTheCallerWithPagePrompts) {
    {
        std::ofstream news(dir / "news.txt", std::ios::binary);
        for (int line = 1; line <= 40; ++line) {
            news << "news line " << line << "\r\n";
        }
    }
    startCall();
    door->type(altT);
    ASSERT_TRUE(
        door->waitForCp437("ENTER PATH & FiLENAME oN FiLE To TYPE oR ESC To QUiT", promptMs))
        << door->screen.text();
    const std::string path = (dir / "news.txt").string();
    door->type(path);
    ASSERT_TRUE(door->waitForCp437(" [" + path, promptMs)) << door->screen.text();
    door->type("\r");
    ASSERT_TRUE(caller->waitForCp437("news line 1", promptMs)) << caller->screen.text();
    ASSERT_TRUE(caller->waitForCp437("MoRe [Y/n]:", promptMs)) << caller->screen.text();
    EXPECT_TRUE(door->waitForCp437("MoRe [Y/n]:", promptMs));
    // The bar is back on its page.
    EXPECT_EQ(consoleRow(0).substr(0, 19), " USeR [Test Caller ");
    EXPECT_EQ(caller->screen.text().find(path), std::string::npos);
    caller->type("n");
    caller->type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(SysopTest, ShiftEndGivesFiftyRowsWithThePictureAndTheBarAndAgainTwentyFive) {
    startCall({"ONEL_VIDEO=vga"}, 50);
    int promptRow = -1;
    for (int row = 0; row < 25; ++row) {
        if (consoleRow(row).find(menuPrompt) != std::string::npos) {
            promptRow = row;
        }
    }
    ASSERT_GE(promptRow, 0) << door->screen.text();
    door->type(shiftEnd);
    door->settle(300, promptMs);
    EXPECT_EQ(consoleRow(0).substr(0, 19), " USeR [Test Caller ");
    EXPECT_NE(consoleRow(promptRow).find(menuPrompt), std::string::npos) << door->screen.text();
    // The window now reaches row 50: the caller's texts go on below row 25 without scrolling.
    for (int i = 0; i < 3; ++i) {
        caller->type("h");
        ASSERT_TRUE(caller->waitForCp437("PRESS ANY KEY", promptMs));
        caller->type(" ");
        caller->settle(200, promptMs);
    }
    door->settle(300, promptMs);
    bool below = false;
    for (int row = 25; row < 50; ++row) {
        below = below || !consoleRow(row).empty();
    }
    EXPECT_TRUE(below) << door->screen.text();
    EXPECT_EQ(consoleRow(0).substr(0, 19), " USeR [Test Caller ");

    door->type(shiftEnd);
    door->settle(300, promptMs);
    EXPECT_EQ(consoleRow(0).substr(0, 19), " USeR [Test Caller ");
    for (int row = 25; row < 50; ++row) {
        EXPECT_EQ(consoleRow(row), "") << row;
    }
    caller->type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

} // namespace
