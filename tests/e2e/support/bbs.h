// End-to-end test support: a BBS's door launcher, acting as today's Linux BBSes start a native
// door for a caller. The BBS takes the caller's telnet connection on its own port, writes the drop
// file as it writes it (CR LF line ends, its constants), fills in the door's arguments
// ({dropFilePath}, {dropFileDir}, {node}, {srvPort}, as ENiGMA½'s abracadabra names them), and
// starts the door in the environment, folder and streams its kind of door I/O gives:
//
//   stdioPty         the door's standard streams and controlling terminal are a new
//                    pseudo-terminal, whose output the BBS relays to the caller (abracadabra
//                    io: stdio);
//   connectBack      the door runs on a pseudo-terminal nobody sees and connects back to a
//                    temporary loopback TCP server, {srvPort}, which the BBS relays
//                    (abracadabra io: socket);
//   inheritedSocket  the door inherits the caller's socket, named in DOOR32.SYS, and runs without
//                    a terminal, its standard error in the BBS's log;
//   stdioPipes       the door's standard input and output are pipes the BBS relays, without a
//                    terminal, its standard error in the BBS's log.
//
// When the line closes (the pseudo-terminal, the connect-back socket, the inherited socket or the
// output pipe) the BBS sends the door SIGHUP, as such BBSes do, and it reports the door's exit.
// When the caller hangs up, the BBS closes its end of the door's line and sends SIGHUP.
//
//   e2e::Bbs bbs(home);
//   e2e::BbsCall call = bbs.call(door, user, 1);   // the caller is connected, the door started
//   ASSERT_TRUE(call.caller->waitForCp437("QUiT >", 5000));
//   call.caller->type("q");
//   EXPECT_EQ(bbs.waitDoor(call, 5000), 0);
#pragma once

#include "tests/e2e/support/caller.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

enum class DoorIo { stdioPty, connectBack, inheritedSocket, stdioPipes };
enum class DropFileType { door32, doorSys };

// A door as a BBS's door configuration gives it.
struct DoorConfig {
    std::string command;
    std::vector<std::string> arguments; // with the BBS's placeholders, filled in per call
    std::string workingDirectory;       // empty: the command's folder, as abracadabra's cwd
    // The door's environment, "NAME=value": all of it when fresh, else added to the BBS's own.
    std::vector<std::string> environment;
    bool freshEnvironment = true;
    DoorIo io = DoorIo::stdioPty;
    DropFileType dropFileType = DropFileType::door32;
    std::string dropFileName = "DOOR32.SYS";
    std::string bbsName = "Test BBS"; // the BBS's own constant in the drop file
    int baudRate = 38400;
};

struct BbsUser {
    std::string realName;
    std::string alias;
    int securityLevel = 20;
    int minutesLeft = 60;
};

// One call: the caller on the BBS's port and the door the BBS started for it.
struct BbsCall {
    BbsCall() = default;
    // A door still running (a test that failed half-way) is killed.
    ~BbsCall();
    BbsCall(const BbsCall&) = delete;
    BbsCall& operator=(const BbsCall&) = delete;

    std::unique_ptr<Caller> caller;
    pid_t door = -1;
    int pidFd = -1;                 // the door's process, for signals that cannot hit another
    std::filesystem::path dropFile; // as written for this call
    std::string dropFileText;
    std::string log; // the door's standard error where the BBS keeps it
    std::atomic<bool> hangUpSent{false};
    std::thread relay;
    int lineFds[4] = {-1, -1, -1, -1}; // the BBS's ends of the call's descriptors
};

class Bbs {
  public:
    // The BBS keeps its drop files under home/drop/nodeN and listens on a free loopback port.
    explicit Bbs(std::filesystem::path home);
    ~Bbs();
    Bbs(const Bbs&) = delete;
    Bbs& operator=(const Bbs&) = delete;

    // The caller connects, the BBS takes the call, writes the drop file and starts the door.
    std::unique_ptr<BbsCall> call(const DoorConfig& door, const BbsUser& user, int node);
    // Waits for the door's end: its exit code, 128 + the signal that ended it, or -1 when it
    // still runs after timeoutMs (it is then killed). The call's log is complete after it.
    int waitDoor(BbsCall& call, int timeoutMs);

  private:
    std::filesystem::path home_;
    int listener_ = -1;
    int port_ = 0;
};

// The sysop at the served console of the door with this process id (in the default folder under
// XDG_RUNTIME_DIR): presses Alt and the key of this scan code. False when no console answered.
bool pressSysopAltKey(pid_t door, uint8_t scanCode, int timeoutMs);

} // namespace e2e
