// The console link between a door that serves its local console on a Unix domain socket and the
// viewers attached to it (onel-console). Every message is a type byte, a 16-bit little-endian
// payload length and the payload. The door sends a hello first, then screens (the changed cells
// since the last screen that viewer got), bells, or a refusal; a viewer sends keys and Ctrl-Break.
// Both readers are pure: bytes go in, what they mean comes out, so tests and fuzzers drive them.
#pragma once

#include "platform/board/host.h"
#include "platform/devices/bios.h"
#include "platform/lines/lines.h"
#include "platform/terminal/keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

constexpr uint8_t linkVersion = 2;
constexpr size_t linkHeaderSize = 3; // type, length low, length high

// Message types. From the door:
constexpr uint8_t messageHello = 'H';   // magic, version, pid (4), start (8), node (4), line, name
constexpr uint8_t messageScreen = 'S';  // geometry and cursor (5), then runs of changed cells
constexpr uint8_t messageBell = 'B';    // empty: the speaker sounded
constexpr uint8_t messageRefused = 'R'; // why the door does not take this viewer (text)
// From a viewer:
constexpr uint8_t messageKey = 'K';   // character, scan code, shift flags
constexpr uint8_t messageBreak = 'C'; // empty: Ctrl-Break at the viewer's keyboard

constexpr char linkMagic[4] = {'O', 'N', 'E', 'L'};
// A screen's bounds: no text mode has more; a door's message past them is broken.
constexpr int maxScreenColumns = 132;
constexpr int maxScreenRows = 60;
// The caller's name as the status bar's first page shows it: 30 cells from column 8 of row 1.
constexpr size_t maxCallerName = 30;
// The caller's line as the hello names it ("COM1 127.0.0.1:40404"), at most this long.
constexpr size_t maxLineText = 120;
// The hello's node when the door does not know it.
constexpr int32_t unknownNode = -1;
// Shift bits a key from a viewer may carry: the ones a keyboard reports with a key.
constexpr uint8_t viewerShiftBits =
    pc::shiftRight | pc::shiftLeft | pc::shiftControl | pc::shiftAlt;

// What the door tells a viewer first.
struct DoorHello {
    uint32_t pid = 0;
    uint64_t startSeconds = 0; // the door's start, seconds since 1970
    int32_t node = unknownNode;
    std::string line;       // each attached COM port and its far end; empty without a line
    std::string callerName; // code page 437, as the door names its caller; empty until it has
};

// The door's reading of one viewer's bytes. Messages are tiny, so a partial one is kept whole.
struct ViewerReader {
    uint8_t pending[linkHeaderSize + 3] = {};
    size_t length = 0;
    bool broken = false; // the viewer sent something that is not a viewer's message
};

// Takes bytes a viewer sent: its keys and Ctrl-Breaks go to out. Answers false, for good, once the
// stream holds anything but a key or a break message of the right length.
bool readViewerBytes(ViewerReader& reader, const uint8_t* bytes, size_t count, DecodedInput& out);

// What a viewer knows of the door: its hello and the screen as the door's messages left it.
struct DoorView {
    bool helloSeen = false;
    DoorHello hello;
    std::vector<uint8_t> cells; // character, attribute pairs
    int columns = 0;
    int rows = 0;
    int cursorColumn = 0;
    int cursorRow = 0;
    bool cursorVisible = true;
    bool monochrome = false;
    int screens = 0; // screen messages taken
    int bells = 0;   // bell messages taken
    bool refused = false;
    std::string refusal;
};

struct DoorReader {
    std::vector<uint8_t> pending;
    bool broken = false;
};

// Takes bytes the door sent into view; false, for good, on a message out of the link's rules.
bool readDoorBytes(DoorReader& reader, const uint8_t* bytes, size_t count, DoorView& view);
// The view as a picture to show (valid while view is unchanged).
pc::ScreenPicture viewPicture(const DoorView& view);

// What one viewer was sent of the screen, so that the next screen message carries only changes.
struct SentScreen {
    bool valid = false;
    std::vector<uint8_t> cells;
    int columns = 0;
    int rows = 0;
    int cursorColumn = 0;
    int cursorRow = 0;
    bool cursorVisible = true;
    bool monochrome = false;
};

void appendHello(std::string& out, const DoorHello& hello);
// Appends a screen message with the rows that differ from sent (every row when the geometry or
// the mode changed) and makes sent the picture; appends nothing when nothing changed.
void appendScreen(std::string& out, const pc::ScreenPicture& picture, SentScreen& sent);
void appendBell(std::string& out);
void appendRefused(std::string& out, const std::string& reason);
void appendKey(std::string& out, const pc::Keystroke& key);
void appendBreak(std::string& out);

// The folder where doors serve their consoles by default and onel-console looks for them:
// $XDG_RUNTIME_DIR/onel when that is an absolute path, else /tmp/onel-UID.
std::string defaultConsoleFolder(const EnvironmentLookup& environment);

} // namespace host
