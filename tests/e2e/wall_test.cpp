// The built door as a sysop uses it at the console: started in a pseudo-terminal in an empty
// folder without a drop file (a local call, no ANSI, so the pipe codes vanish), the menu, a key
// that is no menu letter, a post, the listing, the help pause and the quit; then the exit code,
// the end banner and the bytes of "ONEL.DAT".
#include "tests/e2e/support/terminal.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

using fake::readFile;

// How many rows of the screen show text.
int rowsShowing(const e2e::VtScreen& screen, const std::string& text) {
    int count = 0;
    for (int row = 0; row < screen.rows(); ++row) {
        count += screen.rowCp437(row).find(text) != std::string::npos;
    }
    return count;
}

// Reads the door's output until the screen shows text on at least count rows.
bool waitForRows(e2e::PtyProcess& door, const std::string& text, int count, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (rowsShowing(door.screen, text) < count) {
        if (std::chrono::steady_clock::now() > end || door.exited()) {
            return false;
        }
        door.read(50);
    }
    return true;
}

TEST(WallEndToEnd, SysopPostsReadsHelpsAndQuits) {
    fake::ScratchFolder folder{"onel-e2e"};
    e2e::Launch launch;
    launch.program = ONEL_BINARY;
    launch.workingDirectory = folder.path.string();
    launch.environment = {"HALCYONIX",  "ONEL_COM1",       "ONEL_COM2",
                          "ONEL_COM3",  "ONEL_COM4",       "ONEL_CONSOLE",
                          "ONEL_VIDEO", "ONEL_CLOCK_RATE", "ONEL_CLOCK_START=09:05"};
    e2e::PtyProcess door(launch);

    ASSERT_TRUE(door.waitForCp437(menuPrompt, 10000)) << door.screen.text();
    door.settle(200, 2000);
    std::string menuScreen = door.screen.text();

    int menuCursorColumn = door.screen.cursorColumn();
    door.type("x");
    door.settle(300, 2000);
    EXPECT_EQ(door.screen.text(), menuScreen);
    EXPECT_EQ(door.screen.cursorColumn(), menuCursorColumn);

    door.type("e");
    door.type("hello\r");
    ASSERT_TRUE(door.waitForCp437("iNCoGNiTo? [y/N] >", 5000)) << door.screen.text();
    door.type("n");
    ASSERT_TRUE(waitForRows(door, menuPrompt, 2, 5000)) << door.screen.text();

    door.type("r");
    // Without a drop file the page length is 0: a page prompt follows every entry.
    ASSERT_TRUE(door.waitForCp437("CoNTiNUE [Y/n/c] >", 5000)) << door.screen.text();
    door.type("y");
    ASSERT_TRUE(waitForRows(door, menuPrompt, 1, 5000)) << door.screen.text();
    int textRow = -1;
    for (int row = 0; row < door.screen.rows(); ++row) {
        if (door.screen.rowCp437(row) == "\xDA\xAFhello") {
            textRow = row;
        }
    }
    ASSERT_GE(textRow, 0) << door.screen.text();
    EXPECT_EQ(door.screen.rowCp437(textRow + 1), "\xC0\xC4"
                                                 "09:05\xC4[  ]");
    EXPECT_EQ(door.screen.rowCp437(textRow + 2), ""); // the erased page prompt
    EXPECT_EQ(door.screen.rowCp437(textRow + 3), menuPrompt);

    door.type("h");
    ASSERT_TRUE(door.waitForCp437("PRESS ANY KEY To CoNTiNUE...", 5000)) << door.screen.text();
    door.type("q");
    EXPECT_EQ(door.waitExit(10000), 0) << door.screen.text();
    EXPECT_GE(rowsShowing(door.screen, "\xFE END oF RiDE...THANKS 4 USiNG GaLLoP :)"), 1)
        << door.screen.text();
    // The Q that ended the pause was read by the menu, shown once more below the pause.
    int pauseRow = -1;
    for (int row = 0; row < door.screen.rows(); ++row) {
        if (door.screen.rowCp437(row) == "PRESS ANY KEY To CoNTiNUE...") {
            pauseRow = row;
        }
    }
    ASSERT_GE(pauseRow, 0) << door.screen.text();
    EXPECT_EQ(door.screen.rowCp437(pauseRow + 1), "");
    EXPECT_EQ(door.screen.rowCp437(pauseRow + 2), menuPrompt);

    std::string bytes = readFile(folder.path / "ONEL.DAT");
    ASSERT_EQ(bytes.size(), 12200u);
    std::string text = "|09\xDA\xAF|15hello";
    std::string author = "|09\xC0\xC4"
                         "09:05\xC4[ |15|09 ]";
    std::string expected(12200, '\0');
    expected[0] = static_cast<char>(text.size());
    expected.replace(1, text.size(), text);
    expected[81] = static_cast<char>(author.size());
    expected.replace(82, author.size(), author);
    EXPECT_EQ(bytes, expected);
}

} // namespace
