// Tests of the drop file and the configuration file: finding them by directory and node, what the
// door takes from the drop record (port, interrupt line, ANSI, local mode, time limit, with the
// switches overriding it), the write-back with the minutes left and every other byte unchanged,
// and the runtime error of a short record.
#include "door/dropfile.h"
#include "door/settings.h"
#include "door_fixture.h"
#include "platform/board/interrupts.h"
#include "platform/board/memory.h"
#include "platform/devices/ports.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using doortest::DoorTest;
using doortest::dropRecord;
using doortest::readFile;
using doortest::writeFile;

// Builds the expected write-back. The record comes in by value, so the caller's copy stays as it
// was written, and only the two bytes at the minutes offset change, low byte first. Comparing the
// whole file with the result therefore shows a stray change in any other byte.
std::string withMinutes(std::string record, int16_t minutes) {
    doortest::putInteger(record, doortest::minutesLeftAt, minutes);
    return record;
}

// Relies on SetUp having booted with no arguments in a folder without a drop file. The COM1 values
// still stand although the call is local, and the folder must stay empty after the exit.
// rowShowing answers 0 when no row holds the text, so a nonzero row means the end banner was
// shown.
TEST_F(DoorTest, WithoutDropFileTheCallIsLocalAndNothingIsWritten) {
    EXPECT_EQ(startAndQuit(), 0);
    const door::DoorSettings& s = door::doorSettings;
    EXPECT_FALSE(door::bbsFiles.dropFilePresent);
    EXPECT_TRUE(s.localMode);
    EXPECT_FALSE(s.ansiEnabled);
    EXPECT_FALSE(s.timeLimitActive);
    EXPECT_EQ(s.portBase, 0x3F8);
    EXPECT_EQ(s.irqVector, 0x0C);
    EXPECT_EQ(s.picMask, 0xEF);
    EXPECT_EQ(door::userName().str(), "");
    EXPECT_EQ(door::pageLength(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_NE(rowShowing(doortest::endBannerText), 0);
}

struct LineCase {
    uint8_t comPort;
    bool localFlag;
    bool local;
    uint16_t portBase;
    uint8_t irqNumber;
    uint8_t irqVector;
    uint8_t picMask;
};

// COM port 0 is a local call and a port above 4 exists in no table: either keeps the COM1 line
// on interrupt line 4, never line 0, the system timer.
TEST_F(DoorTest, DropFileComPortGivesPortLineVectorAndMask) {
    const LineCase cases[] = {
        {1, false, false, 0x3F8, 4, 0x0C, 0xEF}, {2, false, false, 0x2F8, 3, 0x0B, 0xF7},
        {3, false, false, 0x3E8, 4, 0x0C, 0xEF}, {4, false, false, 0x2E8, 3, 0x0B, 0xF7},
        {2, true, true, 0x2F8, 3, 0x0B, 0xF7},   {0, false, true, 0x3F8, 4, 0x0C, 0xEF},
        {5, false, false, 0x3F8, 4, 0x0C, 0xEF}, {255, false, false, 0x3F8, 4, 0x0C, 0xEF},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("comPort " + std::to_string(c.comPort));
        writeFile(dropFileName(), dropRecord("Caller", c.comPort, c.localFlag, true, 45));
        // Boot again for each case, or the settings of the case before would still be in the
        // modules.
        boot({});
        EXPECT_EQ(readSwitches(), 0);
        const door::DoorSettings& s = door::doorSettings;
        EXPECT_TRUE(door::bbsFiles.dropFilePresent);
        EXPECT_EQ(s.localMode, c.local);
        EXPECT_TRUE(s.ansiEnabled);
        EXPECT_EQ(s.portBase, c.portBase);
        // The index counts from 0 in COM order, so COM4 at 0x2E8 is 3. An unusable port expects 0
        // here, in step with its COM1 base.
        EXPECT_EQ(s.portIndex, (c.portBase == 0x3F8   ? 0
                                : c.portBase == 0x2F8 ? 1
                                : c.portBase == 0x3E8 ? 2
                                                      : 3));
        EXPECT_EQ(s.irqNumber, c.irqNumber);
        EXPECT_EQ(s.irqVector, c.irqVector);
        EXPECT_EQ(s.picMask, c.picMask);
        EXPECT_TRUE(s.timeLimitActive);
        EXPECT_EQ(s.timeLimitMinutes, 45);
        // The start time comes from the fake clock, which SetUp put at 10:00.
        EXPECT_EQ(s.startHour, 10);
        EXPECT_EQ(s.startMinute, 0);
    }
}

TEST_F(DoorTest, RemoteCallOnCom2WithAnsiTakesTheLine) {
    // Wires count from 0, so wire 1 is COM2.
    fake::Wire& wire = host.attachWire(1);
    writeFile(dropFileName(), dropRecord("Caller", 2, false, true, 45));
    boot({});
    // Taken after the boot and before the door runs, so these are the vectors the exit has to
    // restore.
    pc::FarPointer timerVector = pc::getVector(0x08);
    pc::FarPointer com2Vector = pc::getVector(0x0B);
    EXPECT_EQ(run([] {
                  door::startDoor();
                  EXPECT_FALSE(door::doorSettings.localMode);
                  EXPECT_TRUE(door::doorSettings.ansiEnabled);
                  EXPECT_EQ(door::doorSettings.portBase, 0x2F8);
                  EXPECT_EQ(pc::inPort(0x21) & 0x08, 0); // line 3 open at the controller
              }),
              0);
    // DTR must still be up once the program has ended, so the exit may not drop it.
    EXPECT_TRUE(wire.dtr);
    EXPECT_EQ(pc::getVector(0x08), timerVector);
    EXPECT_EQ(pc::getVector(0x0B), com2Vector); // put back by the exit procedure
}

// A BBS that writes COM0 for a local call, or a port number the door has no table entry for, must
// never have the serial line take over the timer's vector 08h.
TEST_F(DoorTest, UnusableComPortNeverTakesTheTimerLine) {
    struct Case {
        uint8_t comPort;
        std::vector<std::string> arguments;
        bool local;
        uint16_t portBase;
        uint8_t irqVector;
    };
    const Case cases[] = {
        {0, {}, true, 0x3F8, 0x0C},
        {0, {"/C2"}, false, 0x2F8, 0x0C},
        {0, {"/I:3:02F8"}, false, 0x2F8, 0x0B},
        {7, {}, false, 0x3F8, 0x0C},
        {7, {"/C3"}, false, 0x3E8, 0x0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("comPort " + std::to_string(c.comPort));
        // Each of the four ports gets a wire, so whichever base the case ends up with has a line
        // behind it.
        for (int port = 0; port < 4; ++port) {
            host.attachWire(port);
        }
        writeFile(dropFileName(), dropRecord("Caller", c.comPort, false, false, 45));
        boot(c.arguments);
        pc::FarPointer timerVector = pc::getVector(0x08);
        EXPECT_EQ(run([&c] {
                      door::startDoor();
                      EXPECT_EQ(door::doorSettings.localMode, c.local);
                      EXPECT_EQ(door::doorSettings.portBase, c.portBase);
                      EXPECT_EQ(door::doorSettings.irqVector, c.irqVector);
                      EXPECT_NE(door::doorSettings.picMask, 0xFE); // the timer's mask bit
                      // Checked while the door is still running, because the comparison after the
                      // exit would also pass if the timer vector had been taken over and then put
                      // back.
                      EXPECT_NE(pc::getVector(0x08), pc::handlerAddress(comm::onReceiveInterrupt));
                  }),
                  0);
        EXPECT_EQ(pc::getVector(0x08), timerVector);
    }
}

TEST_F(DoorTest, SwitchesOverrideTheDropFile) {
    writeFile(dropFileName(), dropRecord("Caller", 2, false, true, 45));
    boot({"/A", "/L"});
    EXPECT_EQ(readSwitches(), 0);
    EXPECT_FALSE(door::doorSettings.ansiEnabled);
    EXPECT_TRUE(door::doorSettings.localMode);

    // The opposite direction: the record says local and /C4 makes the call remote.
    writeFile(dropFileName(), dropRecord("Caller", 2, true, false, 45));
    boot({"/C4"});
    EXPECT_EQ(readSwitches(), 0);
    EXPECT_FALSE(door::doorSettings.localMode);
    EXPECT_EQ(door::doorSettings.portBase, 0x2E8);
    EXPECT_EQ(door::doorSettings.irqVector, 0x0B); // COM2's line, from the drop file
}

TEST_F(DoorTest, MinutesLeftGoBackAfterTheCallWithEveryOtherByteUnchanged) {
    std::string record = dropRecord("Caller", 1, true, true, 45);
    writeFile(dropFileName(), record);
    boot({});
    EXPECT_EQ(run([this] {
                  door::startDoor();
                  // The time passes inside the body, before the exit writes the record back. From
                  // 45 minutes, 10 minutes 30 seconds leave 35: the half minute is not counted.
                  host.advanceSeconds(10 * 60 + 30);
              }),
              0);
    EXPECT_EQ(readFile(dropFileName()), withMinutes(record, 35));
    EXPECT_EQ(pc::fileMode(), pc::modeReadWriteCompatible);
}

TEST_F(DoorTest, WriteBackCarriesTheSysopsChangesAndTheMinutesPastTheLimit) {
    // With 0 minutes at the start and 2 gone, the result is -2, stored as the bytes FE FF. The
    // count is signed and is not held at zero.
    std::string record = dropRecord("Caller", 1, true, true, 0);
    writeFile(dropFileName(), record);
    boot({});
    EXPECT_EQ(run([this] {
                  door::startDoor();
                  host.advanceSeconds(2 * 60);
                  // Changes the door's record in memory, not the file. The new value reaches the
                  // disk because the write-back uses that record; 0x1234 lands as 34 at offset 179
                  // and 12 at 180.
                  door::setWordAt(door::bbsFiles.dropRecord.bytes.data(), door::drop::accessLevel,
                                  0x1234);
              }),
              0);
    std::string expected = withMinutes(record, -2);
    expected[179] = 0x34;
    expected[180] = 0x12;
    EXPECT_EQ(readFile(dropFileName()), expected);
}

// The write-back counts down from the limit in force, not from the one in the record: 30 - 5 = 25,
// where the file's own 90 would have given 85.
TEST_F(DoorTest, TimeSwitchReplacesTheDropFilesLimit) {
    std::string record = dropRecord("Caller", 1, true, true, 90);
    writeFile(dropFileName(), record);
    boot({"/T:30"});
    EXPECT_EQ(run([this] {
                  door::startDoor();
                  EXPECT_EQ(door::doorSettings.timeLimitMinutes, 30);
                  host.advanceSeconds(5 * 60);
              }),
              0);
    EXPECT_EQ(readFile(dropFileName()), withMinutes(record, 25));
}

TEST_F(DoorTest, NodeThreeFindsItsOwnFilesInTheirDirectories) {
    std::filesystem::create_directories(folder / "bbs");
    std::filesystem::create_directories(folder / "doors");
    // A zero byte is the length of an empty string, so the fields not set below must read back as
    // "". 10521 bytes is a full configuration record.
    std::string config(10521, '\0');
    doortest::putString(config, doortest::pipeString1At, "|09node3");
    doortest::putString(config, doortest::sysopChatColourAt, "|14");
    writeFile(folder / "bbs" / "HALCYON.CF3", config);
    // The node 0 files are decoys: a door that ignored /N:3 would find them and show "Node Zero"
    // and an empty first pipe string.
    writeFile(folder / "bbs" / "HALCYON.CF0", std::string(10521, '\0'));
    writeFile(folder / "doors" / "HLXDOOR.DA3", dropRecord("Node Three", 1, true, false, 20));
    writeFile(folder / "doors" / "HLXDOOR.DA0", dropRecord("Node Zero", 1, true, false, 20));
    boot({"/N:3", "/P:" + (folder / "doors").string()}, {"HALCYONIX=" + (folder / "bbs").string()});
    EXPECT_EQ(readSwitches(), 0);
    EXPECT_EQ(door::userName().str(), "Node Three");
    EXPECT_EQ(door::pipeString(1).str(), "|09node3");
    EXPECT_EQ(door::pipeString(2).str(), "");
    EXPECT_EQ(door::sysopChatColour().str(), "|14");
    EXPECT_EQ(door::callerChatColour().str(), "");
}

// Linux sysops name the BBS directory as they like: a POSIX path with or without a final "/", a
// DOS-style path with "\", with a drive letter, and file names in lower case.
TEST_F(DoorTest, HalcyonixDirectoryWorksInEveryForm) {
    std::filesystem::create_directories(folder / "bbs");
    std::string posix = (folder / "bbs").string();
    std::string dos = posix;
    for (char& c : dos) {
        if (c == '/') {
            c = '\\';
        }
    }
    // The drop file lies in the BBS directory too, and no /P is given, so HALCYONIX alone has to
    // lead to both files.
    writeFile(folder / "bbs" / "hlxdoor.da0", dropRecord("Linux Caller", 1, true, false, 20));
    std::string config(10521, '\0');
    doortest::putString(config, doortest::pipeString1At, "found");
    writeFile(folder / "bbs" / "halcyon.cf0", config);
    for (const std::string& directory : {posix, posix + "/", dos, dos + "\\", "C:" + dos}) {
        SCOPED_TRACE(directory);
        boot({}, {"HALCYONIX=" + directory});
        EXPECT_EQ(startAndQuit(), 0);
        EXPECT_EQ(door::userName().str(), "Linux Caller");
        EXPECT_EQ(door::pipeString(1).str(), "found");
    }
}

TEST_F(DoorTest, WithoutConfigurationFileThePipeStringsAreEmpty) {
    // No new boot is needed after this write, since the door looks for its files when the switch
    // passes run.
    writeFile(dropFileName(), dropRecord("Caller", 1, true, false, 20));
    EXPECT_EQ(readSwitches(), 0);
    for (int number = 1; number <= 4; ++number) {
        EXPECT_EQ(door::pipeString(number).str(), "");
    }
    EXPECT_EQ(door::sysopChatColour().str(), "");
    EXPECT_EQ(door::callerChatColour().str(), "");
}

TEST_F(DoorTest, ShortRecordEndsWithTheReadErrorAndNothingIsWrittenBack) {
    struct Case {
        const char* file;
        size_t size;
    };
    // The sizes are one byte short of a full record, 741 of 742 and 10520 of 10521, and an empty
    // file, which must count as a short record and not as a missing file.
    for (const Case& c :
         {Case{"HLXDOOR.DA0", 741}, Case{"HLXDOOR.DA0", 0}, Case{"HALCYON.CF0", 10520}}) {
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size));
        // Both files go first, so that a short file from the case before cannot cause this case's
        // error.
        std::filesystem::remove_all(folder / "HLXDOOR.DA0");
        std::filesystem::remove_all(folder / "HALCYON.CF0");
        std::string bytes = dropRecord("Caller", 1, true, false, 20).substr(0, 742);
        // Cuts the drop record to 741 or 0 bytes, or pads it with 'x' up to the 10520 of the
        // configuration file.
        bytes.resize(c.size, 'x');
        writeFile(c.file, bytes);
        // The configuration case needs a whole drop record beside it, so the error can come only
        // from the configuration file.
        if (std::string(c.file) != "HLXDOOR.DA0") {
            writeFile(dropFileName(), dropRecord("Caller", 1, true, false, 20));
        }
        // /T:5 sets a time limit without help from the drop file, so a write-back on this path
        // would have minutes to store and would show in the bytes.
        boot({"/T:5"});
        EXPECT_EQ(startAndQuit(), 100);
        EXPECT_EQ(readFile(c.file), bytes);
        EXPECT_FALSE(pc::exitProcedureInstalled());
        EXPECT_EQ(rowShowing(doortest::endBannerText), 0);
        EXPECT_NE(rowShowing("Runtime error 100"), 0);
    }
}

// A directory under the drop file's name must not pass for a missing file, which would start a
// local call. The program ends with 5, the DOS code for access denied, before the exit procedure
// is installed.
TEST_F(DoorTest, DropFileThatIsADirectoryIsAnError) {
    std::filesystem::create_directories(folder / "HLXDOOR.DA0");
    EXPECT_EQ(startAndQuit(), 5);
    EXPECT_FALSE(pc::exitProcedureInstalled());
}

} // namespace
