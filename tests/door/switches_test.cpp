// Tests of the command-line switches: each letter's effect on the settings, each numbered fatal
// error with its exact report on the local screen and its exit code, the order of the two passes,
// the help screen, and the directories HALCYONIX and /P name.
#include "door/settings.h"
#include "door/switches.h"
#include "door_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using doortest::DoorTest;

// The settings that differ from their defaults, as "field=value" words (hexadecimal for the port,
// vector and mask), so a case states every field it changes and no other may change.
std::string changedSettings(const door::DoorSettings& s) {
    // The baseline is a freshly built settings object, so a field set to the value it has by
    // default leaves no trace. That is why "/C1" followed by "/I:3:02F8" lists no portIndex. If a
    // default changes, the strings in the table must change with it.
    const door::DoorSettings d;
    std::string out;
    // The space goes in front of each word but the first, so the result has no blank at either end
    // and can be compared with the table as a whole string.
    auto add = [&out](const char* name, const std::string& value) {
        out += (out.empty() ? "" : " ") + std::string(name) + "=" + value;
    };
    // Upper case with no prefix and no leading zeros: 0x2F8 becomes "2F8" and 0x0D becomes "D".
    // The buffer holds seven digits and the terminator, and snprintf cuts anything longer.
    auto hex = [](unsigned value) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", value);
        return std::string(text);
    };
    auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    // The order of these checks is the order of the words in the result, so every expected string
    // must follow it. A new setting needs a check of its own here, or a switch that changes it by
    // mistake goes unnoticed.
    if (s.ansiEnabled != d.ansiEnabled)
        add("ansiEnabled", flag(s.ansiEnabled));
    if (s.localMode != d.localMode)
        add("localMode", flag(s.localMode));
    if (s.quietMode != d.quietMode)
        add("quietMode", flag(s.quietMode));
    if (s.rtsCtsFlowControl != d.rtsCtsFlowControl)
        add("rtsCts", flag(s.rtsCtsFlowControl));
    if (s.carrierCheck != d.carrierCheck)
        add("carrierCheck", flag(s.carrierCheck));
    if (s.portBase != d.portBase)
        add("portBase", hex(s.portBase));
    if (s.portIndex != d.portIndex)
        add("portIndex", std::to_string(s.portIndex));
    if (s.irqNumber != d.irqNumber)
        add("irqNumber", std::to_string(s.irqNumber));
    if (s.irqVector != d.irqVector)
        add("irqVector", hex(s.irqVector));
    if (s.picMask != d.picMask)
        add("picMask", hex(s.picMask));
    if (s.fossilCheck != d.fossilCheck)
        add("fossilCheck", flag(s.fossilCheck));
    // The node is kept as a character, not a number: '7' is written as 7, where to_string would
    // give its character code, 55.
    if (s.nodeChar != d.nodeChar)
        add("nodeChar", std::string(1, s.nodeChar));
    if (!(s.dropPath == d.dropPath.view()))
        add("dropPath", s.dropPath.str());
    if (!(s.bbsPath == d.bbsPath.view()))
        add("bbsPath", s.bbsPath.str());
    // These flags record that a switch was given, apart from the value it sets. With /L alone
    // localSwitch changes but localMode does not, as a call is local by default.
    if (s.comSwitchGiven != d.comSwitchGiven)
        add("comSwitch", flag(s.comSwitchGiven));
    if (s.irqSwitchGiven != d.irqSwitchGiven)
        add("irqSwitch", flag(s.irqSwitchGiven));
    if (s.localSwitchGiven != d.localSwitchGiven)
        add("localSwitch", flag(s.localSwitchGiven));
    if (s.timeLimitMinutes != d.timeLimitMinutes)
        add("minutes", std::to_string(s.timeLimitMinutes));
    if (s.timeLimitActive != d.timeLimitActive)
        add("timeLimit", flag(s.timeLimitActive));
    if (s.startHour != d.startHour)
        add("startHour", std::to_string(s.startHour));
    if (s.startMinute != d.startMinute)
        add("startMinute", std::to_string(s.startMinute));
    return out;
}

// One command line with its environment, given as NAME=value strings, and the exact text
// changedSettings must return for it; an empty text means every field kept its default.
struct EffectCase {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    const char* changed;
};

TEST_F(DoorTest, EachSwitchSetsItsSettingsAndNothingElse) {
    const EffectCase cases[] = {
        {{}, {}, ""},
        {{"/A"}, {}, ""},
        {{"/B"}, {}, "rtsCts=1"},
        {{"-b"}, {}, "rtsCts=1"},
        {{"/C3"}, {}, "localMode=0 portBase=3E8 portIndex=2 comSwitch=1"},
        {{"/C:2"}, {}, "localMode=0 portBase=2F8 portIndex=1 comSwitch=1"},
        {{"-c:2"}, {}, "localMode=0 portBase=2F8 portIndex=1 comSwitch=1"},
        {{"/C4"}, {}, "localMode=0 portBase=2E8 portIndex=3 comSwitch=1"},
        {{"/F"}, {}, "fossilCheck=0"},
        {{"/I:5:02F8"},
         {},
         "localMode=0 portBase=2F8 irqNumber=5 irqVector=D picMask=DF irqSwitch=1"},
        {{"-i5:02f8"},
         {},
         "localMode=0 portBase=2F8 irqNumber=5 irqVector=D picMask=DF irqSwitch=1"},
        {{"/I:b:03E8"},
         {},
         "localMode=0 portBase=3E8 irqNumber=11 irqVector=73 picMask=FB irqSwitch=1"},
        {{"/I:3:02F8"},
         {},
         "localMode=0 portBase=2F8 irqNumber=3 irqVector=B picMask=F7 irqSwitch=1"},
        // The I switch sets the line; a later C sets only the port.
        {{"/I:3:02F8", "/C3"},
         {},
         "localMode=0 portBase=3E8 portIndex=2 irqNumber=3 irqVector=B picMask=F7 comSwitch=1 "
         "irqSwitch=1"},
        {{"/C1", "/I:3:02F8"},
         {},
         "localMode=0 portBase=2F8 irqNumber=3 irqVector=B picMask=F7 comSwitch=1 irqSwitch=1"},
        {{"/K"}, {}, "carrierCheck=0"},
        {{"/L"}, {}, "localSwitch=1"},
        {{"/Q"}, {}, "quietMode=1"},
        {{"/T:15"}, {}, "minutes=15 timeLimit=1 startHour=10 startMinute=7"},
        {{"/T15"}, {}, "minutes=15 timeLimit=1 startHour=10 startMinute=7"},
        {{"/T:  20"}, {}, "minutes=20 timeLimit=1 startHour=10 startMinute=7"},
        {{"/T:90"}, {}, "minutes=60 timeLimit=1 startHour=10 startMinute=7"},
        {{"/T:0"}, {}, "timeLimit=1 startHour=10 startMinute=7"},
        // Above 255 is no byte, but it is still a limit above 60: cut to 60.
        {{"/T:256"}, {}, "minutes=60 timeLimit=1 startHour=10 startMinute=7"},
        {{"/T:99999999999999999999"}, {}, "minutes=60 timeLimit=1 startHour=10 startMinute=7"},
        {{"/N:7"}, {}, "nodeChar=7"},
        {{"/N7"}, {}, "nodeChar=7"},
        {{"/X", "/Z:9"}, {}, ""},
        {{"/P:C:\\DOORS"}, {}, "dropPath=C:\\DOORS\\"},
        {{"/P:C:\\DOORS\\"}, {}, "dropPath=C:\\DOORS\\"},
        {{"/P/srv/doors"}, {}, "dropPath=/srv/doors\\"},
        {{"/P:C:\\DOORS"}, {"HALCYONIX=C:\\BBS"}, "dropPath=C:\\DOORS\\ bbsPath=C:\\BBS\\"},
        {{}, {"HALCYONIX=/srv/bbs"}, "dropPath=/srv/bbs\\ bbsPath=/srv/bbs\\"},
        {{}, {"halcyonix=C:\\BBS\\"}, "dropPath=C:\\BBS\\ bbsPath=C:\\BBS\\"},
        {{}, {"HALCYONIX="}, ""},
        {{"/N:3", "/Q", "/B", "/K", "/F"},
         {},
         "quietMode=1 rtsCts=1 carrierCheck=0 fossilCheck=0 nodeChar=3"},
    };
    for (const EffectCase& c : cases) {
        // The trace names the arguments only; a case that differs just in its environment is
        // recognised by its expected string.
        std::string name;
        for (const std::string& argument : c.arguments) {
            name += argument + " ";
        }
        SCOPED_TRACE(name);
        // Each case is measured against the defaults, so nothing set by the case before may
        // survive into this one.
        boot(c.arguments, c.environment);
        // The clock has to be set before the switches are read, because /T notes the time at which
        // the limit starts; hence startHour=10 startMinute=7 in each /T case.
        host.setTimeOfDay(10, 7);
        // This stops short of the FOSSIL check: /C:2 gives 0 here with no line wired, while the
        // full start in the fatal-error cases ends /C2 with 9.
        EXPECT_EQ(readSwitches(), 0);
        EXPECT_EQ(changedSettings(door::doorSettings), c.changed);
    }
}

// The limit covers the closing backslash too. The long path has 101 characters, so its first 79
// fill the field and no backslash follows.
TEST_F(DoorTest, LongDirectoriesAreCutAt79Characters) {
    std::string longPath = "/" + std::string(100, 'd');
    boot({"/P:" + longPath}, {"HALCYONIX=" + longPath});
    EXPECT_EQ(readSwitches(), 0);
    EXPECT_EQ(door::doorSettings.dropPath.str(), longPath.substr(0, 79));
    EXPECT_EQ(door::doorSettings.bbsPath.str(), longPath.substr(0, 79));

    // 78 characters are the most that still leave room for the backslash, which becomes the 79th.
    std::string fits = "/" + std::string(77, 'd');
    boot({}, {"HALCYONIX=" + fits});
    EXPECT_EQ(readSwitches(), 0);
    EXPECT_EQ(door::doorSettings.bbsPath.str(), fits + "\\");
}

// The number serves twice, as the exit code and in the "ERROR #n" line; the message is the rest of
// that line.
struct ErrorCase {
    std::vector<std::string> arguments;
    int number;
    const char* message;
};

// These texts are compared with the screen letter for letter, so they must keep the program's
// exact spelling and punctuation.
const char* const badArgument = "Unknown or incorrect argument on command line.";
const char* const badTime = "Invalid or missing value in /T:n. 'n' should be a number.";
const char* const badCom = "Invalid or missing value in /C:n. 'n' should be 1-4";
const char* const localWithLine = "/L can not be used with either /C or /I";
const char* const badIrq = "Invalid format in /I:i:nnnn. 'i'= IRQ 'nnnn'= adress";
const char* const badNode = "Invalid or missing value in /N:n. 'n' should be 0-9";

TEST_F(DoorTest, EachFatalErrorPrintsItsReportAndEndsWithItsNumber) {
    // Near neighbours mark the borders between errors. "/I:5:2F8" has three address characters and
    // fails on its form with 6; "02G8" and " 2F8" have four and fail as hexadecimal with 7. Blanks
    // before the minutes are accepted, as "/T:  20" shows above, but one after them gives 3.
    const ErrorCase cases[] = {
        {{"X"}, 2, badArgument},
        {{"X", "/?"}, 2, badArgument},
        {{""}, 2, badArgument},
        {{"/"}, 2, badArgument},
        {{"+C2"}, 2, badArgument},
        {{"/P"}, 2, badArgument},
        {{"/T"}, 2, badArgument},
        {{"/Q", "C2"}, 2, badArgument},
        {{"/T:"}, 3, badTime},
        {{"/T:abc"}, 3, badTime},
        {{"/T:12x"}, 3, badTime},
        {{"/T:12 "}, 3, badTime},
        {{"/T:-5"}, 3, badTime},
        {{"/T:-300"}, 3, badTime},
        {{"/C5"}, 4, badCom},
        {{"/C"}, 4, badCom},
        {{"/C:0"}, 4, badCom},
        {{"/L", "/C2"}, 5, localWithLine},
        {{"/C2", "/L"}, 5, localWithLine},
        {{"/L", "/I:5:02F8"}, 5, localWithLine},
        {{"/I:5:02F8", "/L"}, 5, localWithLine},
        // C is met before its digit is looked at, so L comes first here.
        {{"/L", "/C5"}, 5, localWithLine},
        {{"/I:5:2F8"}, 6, badIrq},
        {{"/I:5:02F80"}, 6, badIrq},
        {{"/I:G:02F8"}, 6, badIrq},
        {{"/I:5-02F8"}, 6, badIrq},
        {{"/I"}, 6, badIrq},
        {{"/I:"}, 6, badIrq},
        {{"/I:5"}, 6, badIrq},
        {{"/I:5:02G8"}, 7, "02G8 is not a valid Hexadecimal address in /I statement."},
        {{"-i:5: 2F8"}, 7, " 2F8 is not a valid Hexadecimal address in /I statement."},
        {{"/N"}, 8, badNode},
        {{"/N:x"}, 8, badNode},
        // The first pass (form, N, P) runs before the second, whatever the argument order.
        {{"/C5", "/N"}, 8, badNode},
        {{"/T:abc", "/P"}, 2, badArgument},
        // The first fault in argument order ends it.
        {{"/C5", "/T:abc"}, 4, badCom},
        {{"/T:abc", "/C5"}, 3, badTime},
        // Remote without a FOSSIL driver and without /F.
        {{"/C2"}, 9, "No Fossil driver installed."},
        {{"/I:3:02F8"}, 9, "No Fossil driver installed."},
    };
    for (const ErrorCase& c : cases) {
        std::string name;
        for (const std::string& argument : c.arguments) {
            // The brackets make an empty argument and a trailing blank visible in the trace, as in
            // "[]" and "[/T:12 ]".
            name += "[" + argument + "] ";
        }
        SCOPED_TRACE(name);
        boot(c.arguments);
        EXPECT_EQ(startAndQuit(), c.number);
        // The report starts on the top row, and the blank rows at the end of the list show that
        // nothing else was printed right below it.
        std::vector<std::string> expected = {
            "Abnormal Termination Of Program:",
            "ERROR #" + std::to_string(c.number) + ", " + c.message,
            "",
            "Use /? Or -? For Help With Command Line Switches...",
            "",
            "",
        };
        EXPECT_EQ(screen(6), expected);
        // The error must come before the door installs its exit procedure, since that procedure
        // would write back the drop file and print the end banner.
        EXPECT_FALSE(pc::exitProcedureInstalled());
        EXPECT_FALSE(host.finishedAfterStartup);
    }
}

TEST_F(DoorTest, RemoteWithoutFossilRunsWhenToldSo) {
    host.attachWire(1); // a line on COM2 shows a FOSSIL driver
    boot({"/C2"});
    EXPECT_EQ(startAndQuit(), 0);
    // Taking the line away also takes away the FOSSIL driver it showed, so in the second run only
    // /F keeps the start from ending with 9.
    host.wires[1].reset();
    boot({"/C2", "/F"});
    EXPECT_EQ(startAndQuit(), 0);
    EXPECT_FALSE(door::doorSettings.localMode);
}

// The nineteen rows from the top of the screen, without the blanks that fill each one up; the
// first row is empty.
std::vector<std::string> helpScreen() {
    // The last row fills the screen's width exactly: 1 + 15 + 48 + 15 + 1 = 80 characters.
    std::string lastLine = " " + std::string(15, '\xC4') +
                           "[GaLLoP / CoDE BY KoBoLD - YoUR TiCKeT To RiDE!]" +
                           std::string(15, '\xC4') + " ";
    return {
        "",
        " Valid Command Line Switches For All Doors Written With GaLLoP Version 1.1\xE1",
        "",
        " Syntax: -|/ SWITCH [:] (VALUE)     ie. -C1 OR /C:1",
        "",
        "          /A  Force No ANSI Color switch",
        "          /B  Locked Baud Rate RTS/CTS switch",
        "          /C  Communication Port Override switch",
        "          /F  Fossil Detect Override switch",
        "          /I  IRQ/PortAddress Customization switch",
        "          /K  Carrier Detect Override switch",
        "          /L  Force Local Mode switch",
        "          /N  Node Number switch",
        "          /P  Path to Dropfile switch",
        "          /Q  Local quiet mode switch",
        "          /T  Time Limit Override switch",
        "          /?  This Help Screen switch",
        "",
        lastLine,
    };
}

TEST_F(DoorTest, HelpScreenEndsWithCodeZeroBeforeAnythingElse) {
    // Help wins only over what the first pass has not yet refused: "/?" before "X" ends with 0,
    // while "X" before "/?" is error 2 in the fatal cases.
    const std::vector<std::vector<std::string>> commandLines = {
        {"/?"},       {"-?"},
        {"/X", "/?"}, {"/?", "/C5"}, // later arguments are never looked at
        {"/?", "X"},  {"/C5", "/?"}, // the help comes in the first pass, the C digit in the second
    };
    // A drop file that the help must not touch.
    std::string record = doortest::dropRecord("Somebody", 1, true, true, 45);
    doortest::writeFile(dropFileName(), record);
    for (const std::vector<std::string>& arguments : commandLines) {
        SCOPED_TRACE(arguments.front() + " ...");
        boot(arguments);
        EXPECT_EQ(startAndQuit(), 0);
        // These rows come at their full width of 80, so the expected ones are padded with blanks
        // before the comparison.
        std::vector<std::string> rows = fake::screenRows(1, 19);
        std::vector<std::string> expected = helpScreen();
        for (size_t row = 0; row < expected.size(); ++row) {
            expected[row].resize(80, ' ');
        }
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(expected.back().size(), 80u);
        EXPECT_EQ(rowShowing("END oF RiDE"), 0);
        EXPECT_FALSE(pc::exitProcedureInstalled());
        // The drop file is in the folder during every run, so a false here means the start ended
        // before looking for it.
        EXPECT_FALSE(door::bbsFiles.dropFilePresent);
    }
    // One check after the loop covers all the runs, since the record was written once before them.
    EXPECT_EQ(doortest::readFile(dropFileName()), record);
}

TEST_F(DoorTest, FatalErrorLeavesTheDropFileAndDisplayAlone) {
    std::string record = doortest::dropRecord("Somebody", 1, true, true, 45);
    doortest::writeFile(dropFileName(), record);
    // /T comes first and changes the minutes a write-back would store.
    boot({"/T:30", "/C5"});
    // Both values are read in the second pass, in argument order, so the limit of 30 has been
    // taken in by the time the digit 5 ends the program with 4.
    EXPECT_EQ(startAndQuit(), 4);
    // The record must still hold its 45 minutes, byte for byte.
    EXPECT_EQ(doortest::readFile(dropFileName()), record);
    EXPECT_EQ(rowShowing("END oF RiDE"), 0);
}

} // namespace
