// The wall's side of the link: export of the one-liners posted at the door as InterBBS messages
// in a packet for the tosser, import of the other systems' ones from the echo's area into
// ONEL.DAT, and the state file beside ONEL.DAT that remembers what went either way.
#pragma once

#include "door/records.h"
#include "ibbs/ftn.h"
#include "ibbs/settings.h"
#include "platform/board/host.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace ibbs {

// How many message keys the state keeps: far more than an echo brings back by a loop.
constexpr size_t seenKeysKept = 4000;

struct WallEntry {
    std::string text;
    std::string authorLine;
};

// The entries of a table, newest first, up to the first empty one.
std::vector<WallEntry> entriesOf(const std::vector<uint8_t>& table);

// The author line of an imported one-liner, as the door writes its own: "|09└─HH:MM─[ |15",
// "NAME@BBS" (shortened to fit the 40 characters with the closer) and "|09 ]".
std::string importedAuthorLine(const CivilTime& written, const std::string& author,
                               const std::string& source);

// The name in a local author line, and the typed text of a local entry.
std::string authorOfLine(const std::string& authorLine);
std::string typedTextOf(const std::string& text);

struct WallState {
    bool existed = false;
    std::set<uint64_t> known;      // entries on the wall that went out or came in
    std::deque<uint64_t> seenKeys; // MSGIDs and one-liner contents taken or sent, oldest first
    uint32_t serial = 0;           // the last MSGID serial given
    uint32_t areaLast = 0;         // the highest *.msg number read
};

uint64_t entryFingerprint(const WallEntry& entry);

struct RunReport {
    int exported = 0;
    int imported = 0;
    int skipped = 0;
    std::vector<std::string> log;
    std::string failure; // empty when the run did its work
};

// The table of the wall (read under its shared lock); answers what went wrong, or empty.
std::string readWall(pc::FileSystem& files, const Settings& settings, std::vector<uint8_t>& table);

// The export and the import of one mail event; now is the local time, unixSeconds the clock
// (for MSGID serials). Each takes the state file's lock for its whole run.
RunReport runExport(pc::FileSystem& files, const Settings& settings, const CivilTime& now,
                    uint32_t unixSeconds);
RunReport runImport(pc::FileSystem& files, const Settings& settings, const CivilTime& now);

} // namespace ibbs
