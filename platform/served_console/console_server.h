// The local console served on a Unix domain socket (ONEL_CONSOLE=listen:PATH, or by default for
// a headless door with a line): viewers (onel-console) of the door's own user attach, see the
// screen and the bell, and type keys that reach the machine as local keystrokes. The door's single
// thread never waits for a viewer: every socket is non-blocking, a viewer that falls behind gets
// the screen as it is when it has caught up, and one that goes away or breaks the link is dropped.
#pragma once

#include "platform/board/host.h"
#include "platform/lines/lines.h"
#include "platform/served_console/console_link.h"
#include "platform/terminal/keys.h"

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Viewers attached at once; more are refused.
constexpr size_t maxViewers = 8;
// Bytes queued for a viewer that does not read before it is dropped (a picture is under 17 KiB).
constexpr size_t maxViewerBacklog = 64 * 1024;

// One viewer: its socket, what it was sent and what waits for room on the socket.
struct Viewer {
    int fd = -1;
    ViewerReader reader;
    SentScreen sent;
    std::string queued;  // bytes the socket has not taken yet
    bool behind = false; // a picture came while bytes were queued
    bool ready = false;  // the last wait saw it readable
    bool gone = false;
};

// The console server: the listening socket and the file it is bound to, the viewers, the picture
// last presented and what the viewers' list of doors says of this one. Its owner opens it with
// openConsoleServer and closes it with closeConsoleServer.
struct ConsoleServer {
    bool open = false;
    int listenFd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    DoorHello hello;
    std::vector<uint8_t> cells; // the picture last presented
    pc::ScreenPicture picture;
    bool havePicture = false;
    std::vector<Viewer> viewers;
    bool waitSaw = false; // the last wait saw some of the sockets ready; only those are looked at
    bool listenReady = false;
};

// Serves the console at path. A socket there that no door answers any more is replaced; a live
// one, a path that is not a socket or one too long for a socket address is refused with the
// reason. A path in the default folder makes that folder private first (prepareConsoleFolder).
// The socket is made readable and writable by its user only.
bool openConsoleServer(ConsoleServer& server, const std::string& path,
                       const EnvironmentLookup& environment, std::string& error);
// Makes the folder (mode 0700) when it is missing; refuses, with the reason, one that is not a
// folder of this user that only this user may enter.
bool prepareConsoleFolder(const std::string& folder, std::string& error);
// This door's socket in the default folder: one per door, named after its process.
std::string defaultConsolePath(const EnvironmentLookup& environment);

// What the hello tells viewers besides the caller's name, so that doors with callers of one name
// are told apart: the node, and each attached COM port with its far end (the peer's address, or the
// terminal's device). Given by the machine's start once the lines are open.
void describeConsoleCall(ConsoleServer& server, int32_t node, const Lines& lines);
// The caller's name (code page 437), as the door gives it once it has read its drop record.
void nameConsoleCaller(ConsoleServer& server, std::string_view name);

// A served console is a local keyboard and screen, as the controlling terminal is.
bool consoleServed(const ConsoleServer& server);
size_t consoleViewerCount(const ConsoleServer& server);

// The descriptors the host's wait watches: the listening socket, and every viewer for its keys
// and, while it has bytes queued, for room to write them.
void addConsoleSources(const ConsoleServer& server, std::vector<pollfd>& sources);
// What the wait saw of the descriptors addConsoleSources gave it (the same ones, in their order):
// true when any was ready. The serveConsole that follows then looks only at those.
bool consoleWaitSaw(ConsoleServer& server, const pollfd* sources, size_t count);
// Without blocking: takes new viewers (refusing other users than the door's own and root), reads
// the viewers' keys into input when takeKeys is set, and writes what they have queued.
void serveConsole(ConsoleServer& server, DecodedInput& input, bool takeKeys);
// A new picture of the screen: each viewer gets the cells that changed.
void showConsolePicture(ConsoleServer& server, const pc::ScreenPicture& picture);
void consoleBell(ConsoleServer& server);
// Sends what it can of what is queued, closes every viewer and the socket, and removes the socket
// file (when it is still the one made here).
void closeConsoleServer(ConsoleServer& server);

} // namespace host
