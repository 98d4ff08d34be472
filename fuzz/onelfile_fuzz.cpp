// Fuzz target of the one-liner file's reading and listing: the input is a caller's page length
// and answers at the page prompts, a shape byte, then bytes of "ONEL.DAT". The shape (modulo 3)
// says what the bytes make, so that a short input reaches every kind of file:
//   0  the file as the bytes stand (empty, short, or whole and longer);
//   1  the first entries of a whole table, the rest empty: a wall of a few entries, as most are;
//   2  as 1, and the bytes once more after the table: a file longer than a table.
// Walls grow with the input, to eight entries in the 982 bytes of fuzz/onelfile_fuzz.options: a
// listing costs a line through the emulated UART and screen for every text and author, and the
// unit tests list and post into full walls of 100. A remote caller lists the wall and posts once.
// A listing ends normally or with the short-file error; what goes down the line never holds more
// entries than the table, and a post into a readable file leaves a whole table with the new
// one-liner first.
#include "app/menu.h"
#include "app/onelfile.h"
#include "comm/uart.h"
#include "console/ansi.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/memory_file_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr size_t answersSize = 4; // bytes of page-prompt answers before the shape
constexpr size_t headerSize = 1 + answersSize + 1;
enum Shape : uint8_t { asTheyStand, fewEntries, longerFile, shapes };

// The file an input's shape and bytes make, in file (kept from input to input, with its room).
void makeFile(Shape shape, std::string_view bytes, std::string& file) {
    file.assign(bytes);
    if (shape == asTheyStand || bytes.size() >= door::oneLinerTableSize) {
        return;
    }
    file.resize(door::oneLinerTableSize); // empty entries: a length byte of 0
    if (shape == longerFile) {
        file.append(bytes);
    }
}
const std::string postedText = "|09\xDA\xAF|15fuzzed";

size_t occurrences(std::string_view haystack, std::string_view needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

constexpr std::string_view saveCursor = "\x1b[s";

// How often the entries of a readable file hold the cursor save themselves: an entry's text goes
// down the line as it stands.
size_t savesInEntries(std::string_view file) {
    static app::OneLinerTable table;
    table.bytes.fill(0);
    std::copy_n(file.begin(), std::min(file.size(), table.bytes.size()), table.bytes.begin());
    size_t count = 0;
    for (size_t entry = 1; entry <= door::oneLinerCount; ++entry) {
        count += occurrences(app::entryText(table, entry).view(), saveCursor) +
                 occurrences(app::entryAuthor(table, entry).view(), saveCursor);
    }
    return count;
}

int runAsProgram(void (*body)()) {
    static void (*current)() = nullptr;
    current = body;
    return pc::runProgram([] {
        console::initLocalConsole();
        comm::openSerialLine(door::lineSettings());
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::assignFile(app::mainMenu.oneLinerFile, door::oneLinerFileName);
        current();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake::FakeHost host;
    static fake::MemoryFileSystem files;
    host.fileSystem = &files;
    if (size < headerSize) {
        return 0;
    }
    const uint8_t pageLength = data[0];
    const std::string_view answers(reinterpret_cast<const char*>(data + 1), answersSize);
    static std::string file;
    makeFile(static_cast<Shape>(data[1 + answersSize] % shapes),
             {reinterpret_cast<const char*>(data + headerSize), size - headerSize}, file);
    files.opens.clear(); // a program that ends with a file open leaves it so: each input has none
    files.putFile("ONEL.DAT", file);

    host.idledMicros = 0; // the host serves every input: each one idles on its own
    fake::Wire& wire = host.reattachWire(0);
    fake::startMachine(host);
    fake::resetDoorModules();
    door::doorSettings.localMode = false;
    door::bbsFiles.dropFilePresent = true;
    door::setWordAt(door::bbsFiles.dropRecord.bytes.data(), door::drop::pageLength, pageLength);
    wire.send(answers);

    const int listed = runAsProgram(app::showOneLiners);
    const bool readable = file.empty() || file.size() >= door::oneLinerTableSize;
    if (listed != (readable ? 0 : pc::errorDiskRead)) {
        std::abort();
    }
    // Each entry listed is its text and author line, and every page prompt saves the cursor: no
    // more prompts than entries.
    if (readable &&
        occurrences(wire.sent(), saveCursor) > door::oneLinerCount + savesInEntries(file)) {
        std::abort();
    }

    fake::startMachine(host);
    fake::resetDoorModules();
    door::doorSettings.localMode = false;
    const int posted = runAsProgram([] { app::addOneLiner(postedText, "me"); });
    const std::string& after = *files.fileBytes("ONEL.DAT");
    if (!readable) {
        if (posted != pc::errorDiskRead || after != file) {
            std::abort(); // a short file is never written over
        }
        return 0;
    }
    if (posted != 0 || after.size() != std::max(file.size(), door::oneLinerTableSize) ||
        static_cast<uint8_t>(after[0]) != postedText.size() ||
        after.compare(1, postedText.size(), postedText) != 0) {
        std::abort();
    }
    return 0;
}
