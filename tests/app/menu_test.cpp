// The main menu and the help screen on the fake host: the menu letters in either case, ESC as Q,
// keys that are no menu letter, the help pause and the guards that end a call waiting there.
#include "app/menu.h"
#include "platform/dos/program.h"
#include "tests/app/wall_fixture.h"

namespace {

using wall::WallTest;

const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

class MenuTest : public WallTest {};

TEST_F(MenuTest, MenuLettersInEitherCaseAct) {
    struct Case {
        std::string keys; // the menu letter, what its action reads, then the quit
        std::string shows;
    };
    const std::vector<Case> cases = {
        {"r"
         "q",
         "THERE ARE No oNELiNERS YET... YoU BETTER WRiTE oNE!"},
        {"R"
         "q",
         "THERE ARE No oNELiNERS YET... YoU BETTER WRiTE oNE!"},
        {"h"
         "q",
         "PRESS ANY KEY To CoNTiNUE..."},
        {"H"
         "q",
         "PRESS ANY KEY To CoNTiNUE..."},
        {"e"
         "\r"
         "n"
         "q",
         "iNCoGNiTo? [y/N] >"},
        {"E"
         "\r"
         "n"
         "q",
         "iNCoGNiTo? [y/N] >"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        startMachine();
        host.type(c.keys);
        EXPECT_EQ(run(app::runMainMenu), 0);
        EXPECT_NE(rowShowing(c.shows), 0);
        EXPECT_TRUE(host.keys.empty());
    }
}

TEST_F(MenuTest, QuitAndEscapeEndTheLoop) {
    for (std::string key : {"q", "Q", "\x1b"}) {
        SCOPED_TRACE(key);
        startMachine();
        host.type(key);
        EXPECT_EQ(run(app::runMainMenu), 0);
        EXPECT_TRUE(app::mainMenu.quitRequested);
        EXPECT_EQ(app::mainMenu.lastKey, static_cast<uint8_t>(key[0]));
    }
}

// Keys that are no menu letter are dropped without echo: the screen after them and a quit is the
// screen after the quit alone.
TEST_F(MenuTest, OtherKeysChangeNothingOnScreen) {
    host.type("q");
    ASSERT_EQ(run(app::runMainMenu), 0);
    std::vector<std::string> quitAlone = screen();
    std::string attributesAlone = fake::attributeRow(1) + fake::attributeRow(2);
    uint8_t columnAlone = console::cursorColumn();

    startMachine();
    host.type("xz5 \x08\x07\r\x7f\xdb"
              "q");
    ASSERT_EQ(run(app::runMainMenu), 0);
    EXPECT_EQ(screen(), quitAlone);
    EXPECT_EQ(fake::attributeRow(1) + fake::attributeRow(2), attributesAlone);
    EXPECT_EQ(console::cursorColumn(), columnAlone);
    EXPECT_EQ(host.bells, 0);
}

TEST_F(MenuTest, WithoutLogoTheMenuIsAnEmptyLineAndThePrompt) {
    host.type("q");
    ASSERT_EQ(run(app::runMainMenu), 0);
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(fake::screenRow(2), menuPrompt);
}

TEST_F(MenuTest, LogoIsShownBeforeEveryPrompt) {
    wall::writeFile("ONELLOGO", "** THE WALL **\r\n");
    host.type("rq");
    ASSERT_EQ(run(app::runMainMenu), 0);
    EXPECT_EQ(fake::screenRow(1), "** THE WALL **");
    EXPECT_EQ(fake::screenRow(3), menuPrompt);
    EXPECT_EQ(fake::screenRow(4), "THERE ARE No oNELiNERS YET... YoU BETTER WRiTE oNE!");
    EXPECT_EQ(fake::screenRow(5), "** THE WALL **");
    EXPECT_EQ(fake::screenRow(7), menuPrompt);
}

// Q at the help pause stays unread: the logo and prompt come once more, then the menu reads the Q.
TEST_F(MenuTest, HelpThenQuitAtThePause) {
    wall::writeFile("ONELHELP", "HOW THE WALL WORKS\r\n");
    host.type("hq");
    ASSERT_EQ(run(app::runMainMenu), 0);
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(fake::screenRow(2), menuPrompt);
    EXPECT_EQ(fake::screenRow(3), "HOW THE WALL WORKS");
    EXPECT_EQ(fake::screenRow(4), "PRESS ANY KEY To CoNTiNUE...");
    EXPECT_EQ(fake::screenRow(5), "");
    EXPECT_EQ(fake::screenRow(6), menuPrompt);
    EXPECT_EQ(fake::screenRow(7), "");
    EXPECT_TRUE(app::mainMenu.quitRequested);
}

TEST_F(MenuTest, HelpPauseLeavesTheCallersKeyUnread) {
    fake::Wire& wire = goRemote();
    wire.send("r");
    ASSERT_EQ(run([] {
                  app::showHelp();
                  EXPECT_TRUE(comm::byteAvailable());
                  EXPECT_EQ(comm::takeByte(), 'r');
              }),
              0);
    EXPECT_NE(wire.sent().find("PRESS ANY KEY To CoNTiNUE...\r\n"), std::string::npos);
}

// A caller who is gone, out of time or idle ends the call at the help pause as at any prompt.
TEST_F(MenuTest, HelpPauseEndsALostOrIdleCall) {
    struct Case {
        const char* name;
        void (*arrange)(fake::FakeHost& host, fake::Wire& wire);
        std::string shows;
        double atLeastSeconds;
        double atMostSeconds;
    };
    const std::vector<Case> cases = {
        {"carrier lost", [](fake::FakeHost&, fake::Wire& wire) { wire.dcd = false; },
         "PRESS ANY KEY To CoNTiNUE...No carrier or carrier dropped...", 0, 1},
        {"time used up",
         [](fake::FakeHost& host, fake::Wire&) {
             host.setTimeOfDay(10, 1);
             door::doorSettings.timeLimitActive = true;
             door::doorSettings.timeLimitMinutes = 0;
             door::doorSettings.startHour = 10;
             door::doorSettings.startMinute = 0;
         },
         "TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!", 0, 1},
        {"no key for five minutes", [](fake::FakeHost&, fake::Wire&) {},
         "PRESS ANY KEY To CoNTiNUE...HiT Me!", 301, 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Wire& wire = goRemote();
        host.idleLimitMicros = 600ull * 1000000; // a pause that never ends fails, not hangs
        c.arrange(host, wire);
        uint64_t start = host.nowMicros;
        EXPECT_EQ(run(app::showHelp), 0);
        double seconds = double(host.nowMicros - start) / 1e6;
        EXPECT_GE(seconds, c.atLeastSeconds);
        EXPECT_LE(seconds, c.atMostSeconds);
        EXPECT_NE(rowShowing(c.shows), 0) << ::testing::PrintToString(screen());
    }
}

// A caller pastes far more than the receive ring holds: the menu drops every key that is no letter
// of it and still sees the Q at the end.
TEST_F(MenuTest, APasteOf4000KeysEndsWithItsQ) {
    fake::Wire& wire = goRemote();
    std::string paste;
    for (int i = 0; i < 3999; ++i) {
        paste.push_back("xyz0123456789 .,"[i % 16]);
    }
    wire.send(paste + "Q");
    EXPECT_EQ(run(app::runMainMenu), 0);
    EXPECT_TRUE(app::mainMenu.quitRequested);
    EXPECT_EQ(app::mainMenu.lastKey, 'Q');
    EXPECT_TRUE(wire.toDoor.empty());
    EXPECT_FALSE(comm::byteAvailable());
}

// The program from its start: local console, start-up, a cleared screen, the menu, the end.
TEST_F(MenuTest, DoorProgramStartsClearsAndEndsWithZero) {
    host.type("\x1b");
    EXPECT_EQ(pc::runProgram(app::runDoorProgram), 0);
    EXPECT_EQ(pc::fileMode(), pc::modeReadWriteCompatible); // put back at the end
    EXPECT_EQ(app::mainMenu.oneLinerFile.name, "ONEL.DAT");
    EXPECT_NE(rowShowing(menuPrompt), 0);
    EXPECT_NE(rowShowing("END oF RiDE...THANKS 4 USiNG GaLLoP :)"), 0);
}

// A logo or help file the menu would not find is said once at start, with the names tried and the
// folder; the menu goes on without it (shown twice here: help, then Q at its pause).
TEST_F(MenuTest, AMissingLogoOrHelpFileIsSaidOnceAtStart) {
    const std::string in = " in " + folder.string() + ": ";
    const std::string noLogo = "no logo file ONELLOGO" + in + "the menu shows none\n";
    const std::string noAnsiLogo =
        "no logo file ONELLOGO, ONELLOGO.ANS or ONELLOGO.ASC" + in + "the menu shows none\n";
    const std::string noHelp = "no help file ONELHELP" + in + "H shows no help text\n";
    struct Case {
        std::vector<std::string> files;
        bool ansi;
        std::string notices;
    };
    const Case cases[] = {
        {{}, false, noLogo + noHelp},
        {{"ONELLOGO", "onelhelp"}, false, ""},
        {{"ONELLOGO.ANS", "ONELHELP.ASC"}, true, ""},
        {{"ONELLOGO.ANS", "ONELHELP"}, false, noLogo},
        {{"ONELLOGO/", "ONELHELP"}, true, noAnsiLogo}, // a folder is no logo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notices);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::filesystem::remove_all(entry.path());
        }
        for (const std::string& name : c.files) {
            if (name.back() == '/') {
                std::filesystem::create_directory(folder / name);
            } else {
                wall::writeFile(folder / name, "shown\r\n");
            }
        }
        std::string drop(door::dropRecordSize, '\0');
        drop[door::drop::ansiFlag] = c.ansi ? 1 : 0; // COM port 0: a local call
        wall::writeFile(folder / "HLXDOOR.DA0", drop);
        startMachine();
        host.notices.clear();
        host.type("hq");
        EXPECT_EQ(pc::runProgram(app::runDoorProgram), 0);
        EXPECT_EQ(host.notices, c.notices);
    }
}

} // namespace
