// The drop files that today's BBS packages write, DOOR32.SYS and DOOR.SYS, and the machine setting
// ONEL_DROPFILE that serves the door from one: before the door starts, the file becomes the door's
// own drop record in a private temporary folder that the door's drop-file lookup is pointed at,
// and the line the file names is wired to COM1. The door never learns where its record came from.
#pragma once

#include "door/records.h"
#include "platform/lines/lines.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// What one of the files gives: the door's drop record, the node, and the caller's line.
struct ForeignDrop {
    std::array<uint8_t, door::dropRecordSize> record{};
    int64_t node = 0;
    // DOOR32.SYS names the line itself: the inherited descriptor of the caller's serial port or
    // socket, for COM1; -1 for a local call, for DOOR.SYS, which names only a COM port, and for a
    // BBS that shares no socket (handle -1 or 0): the sysop's ONEL_COM1 is the line then.
    int handle = -1;
    bool telnet = false;
    int handleLine = 0; // the file's line that gives the handle, 0 for a local call and DOOR.SYS
};

// Each reads a whole file (lines ending in CR LF or LF, text in code page 437, a DOS end-of-file
// mark ending it early); on a fault answers false with "line N: ..." saying what is wrong.
bool readDoor32Sys(std::string_view text, ForeignDrop& drop, std::string& error);
bool readDoorSys(std::string_view text, ForeignDrop& drop, std::string& error);

struct ServedDrop {
    bool given = false; // ONEL_DROPFILE is set
    ForeignDrop drop;
    std::string com1Line;               // COM1's line from the file, unless the sysop set ONEL_COM1
    std::string folder;                 // the private temporary folder, once made
    std::vector<std::string> arguments; // the door's switches that point it at the folder
};

// Reads ONEL_DROPFILE and the file it names, checking the handle it gives; on a fault answers
// false with one line naming the setting, the file and its line. A remote DOOR32.SYS without a
// socket of the BBS needs ONEL_COM1 set.
bool readDropFileSetting(const host::EnvironmentLookup& environment, ServedDrop& served,
                         std::string& error);
// The environment the lines are opened from: COM1 is the file's line unless ONEL_COM1 is set.
host::EnvironmentLookup withServedLine(const host::EnvironmentLookup& environment,
                                       const ServedDrop& served);
// Makes the temporary folder (in TMPDIR, else /tmp) and writes the drop record into it; answers
// false with one line when it cannot.
bool writeServedRecord(ServedDrop& served, std::string& error);
// Removes the folder and what the door left in it.
void removeServedRecord(ServedDrop& served);

} // namespace bbs
