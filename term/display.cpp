// Display files to both ends: the ".ANS"/".ASC" fallback for ANSI callers and the display line by
// line with its page prompt. Keeps no state beyond one display's page count.
#include "term/display.h"

#include "comm/uart.h"
#include "door/dropfile.h"
#include "door/files.h"
#include "door/settings.h"
#include "platform/dos/dos.h"
#include "platform/dos/textstream.h"
#include "term/input.h"

namespace term {

namespace {

using door::longestFileName;
constexpr uint8_t carriageReturn = 13;
constexpr size_t runCapacity = 512;

// Closes the display file on every way out, a halt from getKey or sendByte included.
struct OpenFile {
    pc::DosFile file;
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close(); }
    void close() {
        if (file.handle >= 0) {
            pc::closeFile(file);
        }
    }
};

// A run to the caller, byte by byte, each after the carrier test but the first (tested before the
// run was read). A function of its own: the sender's inlined port accesses get its registers.
[[gnu::noinline]] void sendRun(OpenFile& open, const uint8_t* run, size_t length) {
    if (length == 0) {
        return;
    }
    comm::sendByte(run[0]);
    for (size_t i = 1; i < length; ++i) {
        if (!comm::carrierPresent()) {
            open.close();
            endCall(false);
        }
        comm::sendByte(run[i]);
    }
}

bool endOfLine(pc::DosFile& file) {
    return pc::endOfText(file) || pc::peekTextByte(file) == carriageReturn;
}

bool pageDone(uint8_t pageCount) {
    // On 16-bit words: a page length of 0 never prompts, one of 1 prompts after every line.
    return pageCount >= static_cast<uint16_t>(door::pageLength() - 1u);
}

// A name that showFile may display: one file it can open for reading. A missing name, a wildcard
// pattern, a directory, a FIFO or a device, or a file the user may not read shows nothing, like
// a missing file, and the call goes on (a FIFO is never opened, so the test cannot block).
bool displayable(Text name) {
    name.cut(longestFileName);
    OpenFile open;
    pc::assignFile(open.file, name.view());
    return pc::tryResetByteStream(open.file) == 0;
}

// The name showFile shows for baseName (cut to 79 characters): the name itself, or for an ANSI
// caller the name with ".ANS" or else ".ASC" added; false when none of them can be shown.
bool displayName(Text baseName, Text& shown) {
    baseName.cut(longestFileName);
    if (displayable(baseName)) {
        shown = baseName;
        return true;
    }
    if (!door::doorSettings.ansiEnabled) {
        return false;
    }
    for (const char* suffix : {".ANS", ".ASC"}) {
        Text name = baseName;
        name.append(suffix);
        if (displayable(name)) {
            shown = name;
            return true;
        }
    }
    return false;
}

} // namespace

bool displayFileFound(Text baseName) {
    Text name;
    return displayName(baseName, name);
}

void showFile(Text baseName, bool pagePause) {
    Text name;
    if (displayName(baseName, name)) {
        typeTextFile(name, pagePause);
    }
}

void typeTextFile(Text name, bool pagePause) {
    name.cut(longestFileName);
    uint8_t pageCount = 0;
    OpenFile open;
    pc::assignFile(open.file, name.view());
    pc::resetByteStream(open.file);
    bool remote = !door::doorSettings.localMode;
    while (!pc::endOfText(open.file)) {
        if (remote && !comm::carrierPresent()) {
            open.close();
            endCall(false);
        }
        // The bytes up to the next line end go to the local screen in one piece, then one by one
        // to the caller, each after the carrier test; a run never passes the page count below.
        uint8_t run[runCapacity];
        size_t length = pc::readTextRun(open.file, run, runCapacity);
        pc::writeText(pc::consoleOutput, run, length);
        if (remote) {
            sendRun(open, run, length);
        }
        if (!endOfLine(open.file)) {
            continue;
        }
        ++pageCount;
        if (pagePause && pageDone(pageCount)) {
            newLine();
            print("MoRe [Y/n]: ");
            KeyCode answer = getKey();
            if (answer == 'N' || answer == 'n') {
                newLine();
                return;
            }
            pageCount = 0;
        }
    }
}

} // namespace term
