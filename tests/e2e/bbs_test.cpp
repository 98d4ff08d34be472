// The built door under the Linux BBSes sysops run today, each acted by the test as it starts a
// door: ENiGMA½'s abracadabra with io: stdio (a pseudo-terminal, DOOR32.SYS with the handle -1 or
// DOOR.SYS) and io: socket (the door connects back to a temporary loopback server), a BBS that
// hands over the caller's socket and names it in DOOR32.SYS, and a BBS that runs doors on standard
// streams and writes DOOR.SYS. The door lines are onel(1)'s, with no wrapper. Over many calls
// each sees the exit code the door decided (0 for the caller's quit or hang-up, 1 for the sysop's
// throw-out, 2 for the sysop's hang-up) although the BBS sends SIGHUP as the line closes, nothing
// on the caller's line but the door's output, and the one-liner posted in ONEL.DAT under the
// caller's name.
#include "tests/e2e/support/bbs.h"
#include "tests/e2e/support/door_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
constexpr int endMs = 10000;
// Calls per BBS, ending in turn by the caller's quit, the sysop's throw-out, the caller's quit,
// the sysop's hang-up and the caller's hang-up.
constexpr int callsPerBbs = 20;
enum class Ending { quit, throwOut, sysopHangUp, callerHangUp };
constexpr const char* endingNames[] = {"the caller's quit", "the sysop's throw-out",
                                       "the sysop's hang-up", "the caller's hang-up"};
constexpr Ending endings[] = {Ending::quit, Ending::throwOut, Ending::quit, Ending::sysopHangUp,
                              Ending::callerHangUp};
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";
const std::string thrownOut = "THe SYSoP iS THRoWiNG YoU OUT THe DOOR!";
// The sysop's keys at the served console, by their scan codes.
constexpr uint8_t altQ = 0x10; // throw the caller out
constexpr uint8_t altH = 0x23; // hang up
// The newest one-liner in ONEL.DAT: its text and its author's name.
constexpr size_t textAt = 0;
constexpr size_t textSize = 81;
constexpr size_t authorAt = 81;
constexpr size_t authorSize = 41;

const e2e::BbsUser users[] = {
    {"Ann Tester", "Annie", 50, 45},
    {"Rick Greer", "Stud", 110, 126},
    {"Cid Campeador", "Cid", 20, 30},
};

struct BbsCase {
    const char* name;
    e2e::DoorConfig door; // its command and folder are the fixture's
};

// The test's name, in the place of the record's bytes.
void PrintTo(const BbsCase& bbs, std::ostream* out) {
    *out << bbs.name;
}

// The door lines of onel(1): the door's folder and the filled-in values as arguments.
std::vector<BbsCase> bbsCases() {
    const std::string dropFile = "--dropfile={dropFilePath}";
    e2e::DoorConfig enigmaStdio;
    enigmaStdio.arguments = {dropFile, "--com1=stdio"};
    enigmaStdio.environment = {"TERM=ansi"};
    enigmaStdio.bbsName = "ENiGMA\xAB BBS";
    enigmaStdio.baudRate = 57600;
    e2e::DoorConfig enigmaStdioDoorSys = enigmaStdio;
    enigmaStdioDoorSys.dropFileType = e2e::DropFileType::doorSys;
    enigmaStdioDoorSys.dropFileName = "DOOR.SYS";
    e2e::DoorConfig enigmaSocket = enigmaStdio;
    enigmaSocket.io = e2e::DoorIo::connectBack;
    enigmaSocket.arguments = {dropFile, "--com1=tcp:127.0.0.1:{srvPort},raw"};
    enigmaSocket.environment = {"TERM=xterm"};
    e2e::DoorConfig handover;
    handover.io = e2e::DoorIo::inheritedSocket;
    handover.arguments = {dropFile};
    handover.freshEnvironment = false;
    handover.dropFileName = "door32.sys";
    handover.baudRate = 115200;
    e2e::DoorConfig stdioDoorSys;
    stdioDoorSys.io = e2e::DoorIo::stdioPipes;
    stdioDoorSys.arguments = {dropFile, "--com1=stdio"};
    stdioDoorSys.environment = {"PATH=/usr/bin:/bin"};
    stdioDoorSys.dropFileType = e2e::DropFileType::doorSys;
    stdioDoorSys.dropFileName = "DOOR.SYS";
    return {
        {"EnigmaStdioDoor32Sys", enigmaStdio},    {"EnigmaStdioDoorSys", enigmaStdioDoorSys},
        {"EnigmaSocket", enigmaSocket},           {"SocketHandedOverInDoor32Sys", handover},
        {"StandardStreamsDoorSys", stdioDoorSys},
    };
}

using e2e::readFile;

// The BBS's home, the door's folder with the demo's display files, and the program's folder,
// where a BBS starts the door (the program is a link to the built door).
class BbsDoor : public testing::TestWithParam<BbsCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/onel-bbs-door-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        doorFolder = home / "onel";
        programFolder = home / "bin";
        fs::create_directories(doorFolder);
        fs::create_directories(programFolder);
        for (const char* name : {"ONELLOGO.ANS", "ONELLOGO.ASC", "ONELHELP"}) {
            fs::copy_file(fs::path(ONEL_SOURCE_DIR) / "demo" / name, doorFolder / name);
        }
        fs::create_symlink(ONEL_BINARY, programFolder / "onel");
    }
    void TearDown() override { fs::remove_all(home); }

    bool newestPostHas(const std::string& text) {
        const std::string wall = readFile(doorFolder / "ONEL.DAT");
        return wall.size() >= textAt + textSize &&
               wall.substr(textAt, textSize).find(text) != std::string::npos;
    }

    fs::path home;
    fs::path doorFolder;
    fs::path programFolder;
};

TEST_P(BbsDoor, EveryCallPostsAndEndsWithTheCodeTheDoorDecided) {
    e2e::DoorConfig door = GetParam().door;
    door.command = (programFolder / "onel").string();
    door.arguments.insert(door.arguments.begin(), "--folder=" + doorFolder.string());
    e2e::Bbs bbs(home / "bbs");
    for (int run = 0; run < callsPerBbs; ++run) {
        const e2e::BbsUser& user = users[run % std::size(users)];
        const int node = 1 + run % 2;
        const Ending ending = endings[run % std::size(endings)];
        const int expected = ending == Ending::throwOut ? 1 : ending == Ending::sysopHangUp ? 2 : 0;
        SCOPED_TRACE(testing::Message()
                     << "call " << run << " for " << user.alias << " on node " << node
                     << ", ending by " << endingNames[static_cast<int>(ending)]);
        const std::unique_ptr<e2e::BbsCall> call = bbs.call(door, user, node);
        e2e::Caller& caller = *call->caller;
        ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text() << call->log;
        const std::string posted = "call " + std::to_string(run) + " was here";
        caller.type("e");
        ASSERT_TRUE(caller.waitForData(">", promptMs));
        caller.type(posted + "\r");
        ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
        caller.type("n");
        // The post is in the file before the call ends, whichever way it ends.
        for (int round = 0; round < promptMs / 20 && !newestPostHas(posted); ++round) {
            caller.pump(20);
        }
        caller.settle(100, promptMs);
        if (ending == Ending::quit) {
            caller.type("q");
        } else if (ending == Ending::callerHangUp) {
            caller.hangUp();
        } else {
            ASSERT_TRUE(e2e::pressSysopAltKey(call->door, ending == Ending::throwOut ? altQ : altH,
                                              promptMs));
        }
        EXPECT_EQ(bbs.waitDoor(*call, endMs), expected) << call->log;
        caller.pump(50);
        if (ending == Ending::throwOut) {
            EXPECT_NE(caller.data.find(thrownOut), std::string::npos) << caller.data;
        }
        EXPECT_EQ(caller.data.find("onel:"), std::string::npos) << caller.data;
        const std::string wall = readFile(doorFolder / "ONEL.DAT");
        ASSERT_GE(wall.size(), authorAt + authorSize);
        EXPECT_NE(wall.substr(textAt, textSize).find(posted), std::string::npos);
        EXPECT_NE(wall.substr(authorAt, authorSize).find(user.alias), std::string::npos)
            << wall.substr(authorAt, authorSize);
        EXPECT_EQ(readFile(call->dropFile), call->dropFileText) << "the BBS's file as written";
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    // Nothing lands in the program's folder, where the BBS started the door.
    EXPECT_EQ(std::distance(fs::directory_iterator(programFolder), fs::directory_iterator{}), 1);
}

INSTANTIATE_TEST_SUITE_P(Bbses, BbsDoor, testing::ValuesIn(bbsCases()),
                         [](const testing::TestParamInfo<BbsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
