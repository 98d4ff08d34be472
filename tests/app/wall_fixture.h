// The one-liner wall's test fixture: the program fixture of the fake host (tests/fake) with the
// wall's files and caller, and helpers that write and read "ONEL.DAT" byte by byte
// (entry k at (k - 1) * 122: text length, 80 text bytes, author length, 40 author bytes).
#pragma once

#include "app/menu.h"
#include "app/onelfile.h"
#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/dos/program.h"
#include "sysop/statusbar.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/program_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace wall {

constexpr size_t entrySize = 122;
constexpr size_t tableSize = 12200;

struct StoredEntry {
    std::string text;
    std::string author;
};

// A table file of the given entries, entry 1 first; the rest of the 12200 bytes are zero.
inline std::string tableBytes(const std::vector<StoredEntry>& entries) {
    std::string bytes(tableSize, '\0');
    for (size_t k = 0; k < entries.size(); ++k) {
        size_t at = k * entrySize;
        bytes[at] = static_cast<char>(entries[k].text.size());
        bytes.replace(at + 1, entries[k].text.size(), entries[k].text);
        bytes[at + 81] = static_cast<char>(entries[k].author.size());
        bytes.replace(at + 82, entries[k].author.size(), entries[k].author);
    }
    return bytes;
}

inline std::string storedText(const std::string& bytes, size_t entry) {
    size_t at = (entry - 1) * entrySize;
    return bytes.substr(at + 1, static_cast<uint8_t>(bytes[at]));
}

inline std::string storedAuthor(const std::string& bytes, size_t entry) {
    size_t at = (entry - 1) * entrySize + 81;
    return bytes.substr(at + 1, static_cast<uint8_t>(bytes[at]));
}

using fake::readFile;
using fake::writeFile;

// "line 007": a text of its own for every entry number.
inline std::string numbered(size_t n) {
    std::string digits = std::to_string(n);
    return "line " + std::string(3 - digits.size(), '0') + digits;
}

class WallTest : public fake::ProgramTest {
  protected:
    WallTest() : ProgramTest("onel-app") {}

    void SetUp() override {
        host.setTimeOfDay(9, 5);
        startMachine();
    }

    // A freshly booted PC and every module state the wall touches back at its start.
    void startMachine() { boot(); }

    // A caller on COM1 instead of the local mode: what the door sends lands in the wire.
    fake::Wire& goRemote() {
        fake::Wire& wire = host.attachWire(0);
        startMachine();
        door::doorSettings.localMode = false;
        return wire;
    }

    void setCaller(const std::string& name, uint16_t pageLength) {
        door::bbsFiles.dropFilePresent = true;
        uint8_t* record = door::bbsFiles.dropRecord.bytes.data();
        pc::CountedString<30>(name).toBytes(record + door::drop::userName);
        door::setWordAt(record, door::drop::pageLength, pageLength);
    }

    // Runs body as the program, with the console, the serial line (when remote) and the one-liner
    // file as start-up leaves them; answers the exit code.
    int run(const std::function<void()>& body) {
        return runOnConsole([&body] {
            if (!door::doorSettings.localMode) {
                comm::openSerialLine(door::lineSettings());
            }
            pc::setFileMode(pc::modeReadWriteDenyNone);
            pc::assignFile(app::mainMenu.oneLinerFile, door::oneLinerFileName);
            body();
        });
    }
};

inline size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace wall
