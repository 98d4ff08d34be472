// Tests of start-up and the exit procedure: the display state noted at start and restored at the
// end, the order of the exit steps and the hand-over to the exit procedure installed before, the
// end banner below the last screen contents, and a failed write-back that still lets the line go,
// restores the display, prints the banner and ends with the runtime's error code.
#include "comm/uart.h"
#include "console/primitives.h"
#include "door/startup.h"
#include "door_fixture.h"
#include "platform/board/interrupts.h"
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/dos/textstream.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using doortest::bannerRule;
using doortest::DoorTest;
using doortest::dropRecord;
using doortest::endBannerText;
using doortest::readFile;
using doortest::writeFile;

uint8_t videoModeByte() {
    return pc::peekByte(pc::biosDataSegment, pc::biosVideoMode);
}

void say(const char* text) {
    pc::writeText(pc::consoleOutput, text);
    pc::writeLineEnd(pc::consoleOutput);
}

TEST_F(DoorTest, LocalQuitWithDropFilePrintsTheBannerBelowTheScreen) {
    std::string record = dropRecord("Caller", 1, true, true, 45);
    writeFile(dropFileName(), record);
    boot({});
    EXPECT_EQ(run([] {
                  door::startDoor();
                  say("first line");
                  pc::writeText(pc::consoleOutput, "half a line");
              }),
              0);
    std::vector<std::string> expected = {
        "first line", "half a line", bannerRule, endBannerText, bannerRule, "",
    };
    EXPECT_EQ(screen(6), expected);
    EXPECT_EQ(readFile(dropFileName()), record); // rewritten with the same 45 minutes
    EXPECT_TRUE(host.finishedAfterStartup);
    EXPECT_EQ(host.finishedCode, 0);
}

// The served console's list names the caller from the drop record, as read at start; the longest
// name the record holds arrives whole.
TEST_F(DoorTest, StartUpTellsTheHostTheCallersNameFromTheDropRecord) {
    for (const std::string& name : {std::string("Jane Caller"), std::string(30, 'N')}) {
        SCOPED_TRACE(name);
        writeFile(dropFileName(), dropRecord(name, 1, true, true, 45));
        boot({});
        host.callerName.clear();
        EXPECT_EQ(run([] { door::startDoor(); }), 0);
        EXPECT_EQ(host.callerName, name);
    }
}

TEST_F(DoorTest, BannerAtTheStartOfALineLeavesAnEmptyLineAbove) {
    EXPECT_EQ(run([] {
                  door::startDoor();
                  say("last words");
              }),
              0);
    std::vector<std::string> expected = {
        "last words", "", bannerRule, endBannerText, bannerRule, "",
    };
    EXPECT_EQ(screen(6), expected);
}

// The exit procedure installed before the door's runs after it and sees everything already done.
struct SeenByPrevious {
    bool ran = false;
    uint8_t fileMode = 0;
    uint8_t attribute = 0;
    bool bannerShown = false;
    std::string dropFile;
    bool serialVectorBack = false;
};
SeenByPrevious seen;
pc::FarPointer com1VectorAtBoot;

void previousExitProcedure() {
    seen.ran = true;
    seen.fileMode = pc::fileMode();
    seen.attribute = pc::crtAttribute();
    for (int row = 1; row <= 25; ++row) {
        seen.bannerShown = seen.bannerShown || fake::screenRow(row) == endBannerText;
    }
    seen.dropFile = readFile("HLXDOOR.DA0");
    seen.serialVectorBack = pc::getVector(0x0C) == com1VectorAtBoot;
}

TEST_F(DoorTest, ExitProcedureRunsItsStepsThenHandsOver) {
    fake::Wire& wire = host.attachWire(0);
    std::string record = dropRecord("Caller", 1, false, true, 45);
    writeFile(dropFileName(), record);
    boot({});
    seen = {};
    com1VectorAtBoot = pc::getVector(0x0C);
    EXPECT_EQ(run([this] {
                  pc::setExitProcedure(previousExitProcedure);
                  console::setAttribute(0x1E);
                  door::startDoor();
                  EXPECT_EQ(pc::fileMode(), pc::modeReadWriteDenyWrite);
                  EXPECT_EQ(pc::getVector(0x0C), pc::handlerAddress(comm::onReceiveInterrupt));
                  console::setAttribute(0x4F);
                  host.advanceSeconds(60);
                  // A key the caller sent at the end is thrown away, not left for the BBS.
                  host.wires[0]->send("x");
              }),
              0);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(seen.fileMode, pc::modeReadWriteCompatible);
    EXPECT_EQ(seen.attribute, 0x1E);
    EXPECT_TRUE(seen.bannerShown);
    EXPECT_EQ(seen.dropFile,
              record.substr(0, 355) + std::string("\x2C\x00", 2) + record.substr(357));
    EXPECT_TRUE(seen.serialVectorBack);
    EXPECT_EQ(comm::serialLine.receiveRing.count, 0);
    EXPECT_TRUE(wire.dtr); // the line stays up for the BBS
    // The banner is drawn in the attribute found at start.
    int row = rowShowing(endBannerText);
    ASSERT_NE(row, 0);
    EXPECT_EQ(fake::cellAttribute(1, row), 0x1E);
}

TEST_F(DoorTest, ExitProcedureRunsOnceForAnEndRaisedInsideTheProgram) {
    EXPECT_EQ(run([] {
                  door::startDoor();
                  pc::halt(1);
              }),
              1);
    int banners = 0;
    for (int row = 1; row <= 25; ++row) {
        banners += fake::screenRow(row) == endBannerText ? 1 : 0;
    }
    EXPECT_EQ(banners, 1);
}

TEST_F(DoorTest, VideoModeChangedDuringTheCallIsSwitchedBack) {
    EXPECT_EQ(run([] {
                  pc::crtSetMode(pc::modeBw80);
                  door::startDoor();
                  EXPECT_EQ(door::startupState.savedVideoMode, 2);
                  EXPECT_FALSE(door::startupState.monochromeVideo);
                  console::setTextModeKeepAttribute(pc::modeColour80);
                  say("lost with the mode change");
              }),
              0);
    EXPECT_EQ(videoModeByte(), 2);
    EXPECT_EQ(rowShowing("lost with the mode change"), 0);
    std::vector<std::string> expected = {"", bannerRule, endBannerText, bannerRule, ""};
    EXPECT_EQ(screen(5), expected);
}

TEST_F(DoorTest, FiftyLinesKeepTheirModeAndOnlyTheAttributeComesBack) {
    EXPECT_EQ(run([] {
                  console::setAttribute(0x07);
                  door::startDoor();
                  console::setTextModeKeepAttribute(pc::modeColour80 + pc::font8x8);
                  console::setAttribute(0x2A);
                  say("still here");
              }),
              0);
    EXPECT_EQ(videoModeByte(), 3);
    EXPECT_EQ(pc::crtScreenRows(), 50);
    EXPECT_EQ(rowShowing("still here"), 1);
    EXPECT_EQ(rowShowing(endBannerText), 4);
    EXPECT_EQ(fake::cellAttribute(1, 4), 0x07);
}

TEST_F(DoorTest, MonochromeVideoIsNotedForModeSeven) {
    boot({}, {}, pc::VideoAdapter::mda);
    EXPECT_EQ(startAndQuit(), 0);
    EXPECT_TRUE(door::startupState.monochromeVideo);
    EXPECT_EQ(door::startupState.savedVideoMode, 7);
    EXPECT_NE(rowShowing(endBannerText), 0);
}

// A drop file made read-only during the call (the machine takes a clear owner write bit as the DOS
// read-only attribute, for root too): the write-back fails with access denied, yet the line is
// released, the display restored and the banner printed, and the program ends with error 5. The
// runtime's report stays on the screen above the banner unless the mode switch back cleared it; it
// also goes to the host's error line either way.
void makeDropFileReadOnly() {
    std::filesystem::permissions("HLXDOOR.DA0",
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
}

TEST_F(DoorTest, FailedWriteBackStillReleasesTheLineAndEndsWithTheError) {
    for (bool modeChanged : {false, true}) {
        SCOPED_TRACE(modeChanged ? "mode changed during the call" : "same mode");
        std::filesystem::remove(folder / "HLXDOOR.DA0");
        host.attachWire(0);
        std::string record = dropRecord("Caller", 1, false, true, 45);
        writeFile(dropFileName(), record);
        boot({});
        host.errors.clear();
        com1VectorAtBoot = pc::getVector(0x0C);
        EXPECT_EQ(run([this, modeChanged] {
                      pc::crtSetMode(pc::modeBw80);
                      console::setAttribute(0x1F);
                      door::startDoor();
                      EXPECT_NE(pc::getVector(0x0C), com1VectorAtBoot);
                      makeDropFileReadOnly();
                      if (modeChanged) {
                          console::setTextModeKeepAttribute(pc::modeColour80);
                      }
                      console::setAttribute(0x4E);
                      host.advanceSeconds(600);
                  }),
                  5);
        EXPECT_EQ(readFile(dropFileName()), record);
        EXPECT_EQ(pc::getVector(0x0C), com1VectorAtBoot);
        EXPECT_EQ(videoModeByte(), 2);
        EXPECT_EQ(pc::crtAttribute(), 0x1F);
        int bannerRow = rowShowing(endBannerText);
        EXPECT_NE(bannerRow, 0);
        if (!modeChanged) {
            int errorRow = rowShowing("Runtime error 5");
            EXPECT_NE(errorRow, 0);
            EXPECT_GT(bannerRow, errorRow);
        }
        EXPECT_NE(host.errors.find("HLXDOOR.DA0"), std::string::npos);
        EXPECT_EQ(host.finishedCode, 5);
    }
}

TEST_F(DoorTest, VanishedDropFileEndsWithFileNotFoundAfterTheBanner) {
    writeFile(dropFileName(), dropRecord("Caller", 1, true, true, 45));
    boot({});
    EXPECT_EQ(run([] {
                  door::startDoor();
                  std::filesystem::remove("HLXDOOR.DA0");
              }),
              2);
    EXPECT_FALSE(std::filesystem::exists(folder / "HLXDOOR.DA0"));
    EXPECT_NE(rowShowing(endBannerText), 0);
}

} // namespace

namespace {

// A local call tells the sysop why when a line is wired (the whole path of the drop file looked
// for), and one that nobody could ever end stops with 64 before the door is up.
TEST_F(DoorTest, LocalCallIsExplainedWhenALineIsWiredAndRefusedWithoutAKeyboard) {
    const std::string noKeyboard = "a local call with no local keyboard could never end: give the "
                                   "door a terminal (ONEL_CONSOLE=tty) or a served console "
                                   "(ONEL_CONSOLE=listen:PATH), or a drop file for a remote call "
                                   "on its line\n";
    const std::string path = (folder / "HLXDOOR.DA0").string();
    const struct {
        const char* name;
        bool wire;
        bool keyboard;
        std::string drop; // empty: no drop file
        std::vector<std::string> arguments;
        std::string notices;
        int code;
    } cases[] = {
        {"no line", false, true, "", {}, "", 0},
        {"line, no drop file",
         true,
         true,
         "",
         {},
         "no drop file " + path + ": the call is local\n",
         0},
        {"line, local drop file",
         true,
         true,
         dropRecord("Caller", 1, true, true, 45),
         {},
         "drop file " + path + " says localFlag=1: the call is local\n",
         0},
        {"line, /L over a remote drop file",
         true,
         true,
         dropRecord("Caller", 1, false, true, 45),
         {"/L"},
         "/L: the call is local (drop file " + path + ")\n",
         0},
        {"line, remote call", true, false, dropRecord("Caller", 1, false, true, 45), {}, "", 0},
        {"no keyboard, no line", false, false, "", {}, noKeyboard, 64},
        {"no keyboard, line",
         true,
         false,
         "",
         {},
         "no drop file " + path + ": the call is local\n" + noKeyboard,
         64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "HLXDOOR.DA0");
        if (!c.drop.empty()) {
            writeFile(folder / "HLXDOOR.DA0", c.drop);
        }
        host.wires = {};
        if (c.wire) {
            host.attachWire(0);
        }
        host.keyboard = c.keyboard;
        host.notices.clear();
        boot(c.arguments);
        EXPECT_EQ(startAndQuit(), c.code);
        EXPECT_EQ(host.notices, c.notices);
        // Refused before the door was up: no banner, nothing written back.
        EXPECT_EQ(host.finishedAfterStartup, c.code == 0);
        EXPECT_EQ(rowShowing(endBannerText) != 0, c.code == 0);
    }
}

} // namespace
