// The one-liner table of "ONEL.DAT" as a byte array of 100 entries of 122 bytes (a text and an
// author line, each a counted string at its offset), the locked insertion of a new one-liner
// (through the file's rollback journal, "ONEL.JNL") and the paged listing, newest first. Keeps the
// in-memory table, refilled from the file each time.
#include "app/onelfile.h"

#include "app/menu.h"
#include "comm/uart.h"
#include "door/dropfile.h"
#include "door/files.h"
#include "platform/dos/dos.h"
#include "term/display.h"
#include "term/input.h"
#include "timing/clock.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace app {

OneLinerWall oneLinerWall;

namespace {

// The file is opened with one-byte records; the table moves in one read from its start (whose
// length tells a new, empty file from a short one) and one write.
constexpr uint16_t byteRecords = 1;

uint8_t* entryBytes(OneLinerTable& table, size_t entry) {
    return table.bytes.data() + (entry - 1) * door::oneLinerEntrySize;
}

const uint8_t* entryBytes(const OneLinerTable& table, size_t entry) {
    return table.bytes.data() + (entry - 1) * door::oneLinerEntrySize;
}

// The call is guarded while the node waits for another's lock, looked at this often: a caller who
// hangs up ends the call, the file as it is (a post that waited is taken back). A lock kept
// longer than the DOS layer waits for one is an error of its own.
constexpr uint64_t lockGuardMicros = 50000;

void guardWait(pc::DosFile& file, uint32_t stamp) {
    if (!comm::carrierPresent()) {
        pc::closeFile(file);
        term::endCall(false);
    }
    if (timing::secondsPassed(stamp, pc::lockWaitSeconds)) {
        pc::closeFile(file);
        pc::ioError(pc::errorLockViolation, file.name,
                    "another node held its lock for more than " +
                        std::to_string(pc::lockWaitSeconds) + " seconds");
    }
}

void lockOneLinerFile(pc::DosFile& file, pc::LockKind kind) {
    const uint32_t stamp = timing::tickStamp();
    while (!pc::waitLockFile(file, kind, lockGuardMicros)) {
        guardWait(file, stamp);
    }
}

// Where a post stands once the node may go on: written by another node, or the lock held to write
// it, with the post waiting in the file's queue or not.
enum class PostState { written, toWriteQueued, toWrite };

// A node that finds the lock held puts its post in the file's queue, where the node that holds the
// lock next writes it with every other waiting post. It waits for the moments a node lets the file
// go, and at each finds its post written or takes the lock to write all that wait itself. A post
// that cannot wait in the queue waits for the lock.
PostState waitForTheWall(pc::DosFile& file, std::span<const uint8_t> post) {
    if (pc::tryLockFile(file, pc::LockKind::exclusive)) {
        return PostState::toWrite;
    }
    if (!pc::queuePost(file, post)) {
        lockOneLinerFile(file, pc::LockKind::exclusive);
        return PostState::toWrite;
    }
    const uint32_t stamp = timing::tickStamp();
    for (;;) {
        if (pc::postWritten(file)) {
            return PostState::written;
        }
        if (pc::tryLockFile(file, pc::LockKind::exclusive)) {
            return PostState::toWriteQueued;
        }
        if (!pc::waitForClose(file, lockGuardMicros)) {
            guardWait(file, stamp);
        }
    }
}

// A new, empty file is an empty table (the first post has not been written yet, or it failed), a
// file shorter than a table cannot be read. Answers whether there is a table to read.
bool tableThere(pc::DosFile& file, size_t fileBytes) {
    if (fileBytes == 0) {
        clearOneLinerTable();
        return false;
    }
    if (fileBytes < door::oneLinerTableSize) {
        pc::closeFile(file);
        pc::ioError(pc::errorDiskRead, file.name,
                    "the file is " + std::to_string(fileBytes) + " bytes; " +
                        std::to_string(door::oneLinerTableSize) + " expected");
    }
    return true;
}

// Reads the table of the open, locked file in one call; answers false for an empty file.
bool readOneLinerTable(pc::DosFile& file, OneLinerTable& table) {
    return tableThere(file, pc::readFileStart(file, table.bytes));
}

uint8_t upCase(uint8_t key) {
    return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

// Entries 1..99 move down by one; the former entry 100 drops off the end. An empty entry is not
// copied, so the one below it keeps what it had.
void shiftEntriesDown(OneLinerTable& table) {
    for (size_t entry = door::oneLinerCount - 1; entry >= 1; --entry) {
        if (entryText(table, entry).empty()) {
            continue;
        }
        uint8_t* below = entryBytes(table, entry + 1);
        entryText(table, entry).toBytes(below + door::entryTextOffset);
        entryAuthor(table, entry).toBytes(below + door::entryAuthorOffset);
    }
}

} // namespace

pc::CountedString<door::entryTextRoom> entryText(const OneLinerTable& table, size_t entry) {
    return pc::CountedString<door::entryTextRoom>::fromBytes(entryBytes(table, entry) +
                                                             door::entryTextOffset);
}

pc::CountedString<door::entryAuthorRoom> entryAuthor(const OneLinerTable& table, size_t entry) {
    return pc::CountedString<door::entryAuthorRoom>::fromBytes(entryBytes(table, entry) +
                                                               door::entryAuthorOffset);
}

void clearOneLinerTable() {
    for (size_t entry = 1; entry <= door::oneLinerCount; ++entry) {
        uint8_t* bytes = entryBytes(oneLinerWall.table, entry);
        bytes[door::entryTextOffset] = 0;
        bytes[door::entryAuthorOffset] = 0;
    }
}

// The entry bytes of a post: its text and author line, each a counted string at its offset.
std::array<uint8_t, door::oneLinerEntrySize> entryOf(term::Text text, term::Text authorLine) {
    std::array<uint8_t, door::oneLinerEntrySize> entry{};
    pc::CountedString<door::entryTextRoom>(text).toBytes(entry.data() + door::entryTextOffset);
    pc::CountedString<door::entryAuthorRoom>(authorLine)
        .toBytes(entry.data() + door::entryAuthorOffset);
    return entry;
}

// Several nodes share the file. Read, shift, insert and write happen under one exclusive lock
// taken on the open handle, so two nodes posting at the same moment both keep their one-liner
// (reading, then reopening to write, would let the later writer undo the earlier one's post); the
// node that holds it writes the posts that wait for it too, oldest first. The open never
// truncates: a file that is there is read before anything is written to it. The table is written
// over the file in place, through the journal: a door killed in the middle of it leaves the old
// table for the next node to put back, never one torn between old and new.
void addOneLiner(term::Text text, term::Text authorLine) {
    OneLinerTable& table = oneLinerWall.table;
    pc::DosFile& file = mainMenu.oneLinerFile;
    pc::openOrCreateFile(file, byteRecords);
    const auto entry = entryOf(text, authorLine);
    const PostState state = waitForTheWall(file, entry);
    if (state == PostState::written) {
        pc::closeFile(file);
        return;
    }
    pc::openJournal(file);
    pc::recoverFile(file);
    const bool tableRead = readOneLinerTable(file, table);
    const OneLinerTable before = table;
    std::vector<std::vector<uint8_t>> posts = pc::takeWaitingPosts(file);
    if (state == PostState::toWrite) {
        posts.emplace_back(entry.begin(), entry.end()); // the newest
    }
    for (const std::vector<uint8_t>& post : posts) {
        if (post.size() != door::oneLinerEntrySize) {
            continue; // not a one-liner's entry: another program's queue
        }
        shiftEntriesDown(table); // nothing moves in an empty table
        uint8_t* newest = entryBytes(table, 1);
        pc::CountedString<door::entryTextRoom>::fromBytes(post.data() + door::entryTextOffset)
            .toBytes(newest + door::entryTextOffset);
        pc::CountedString<door::entryAuthorRoom>::fromBytes(post.data() + door::entryAuthorOffset)
            .toBytes(newest + door::entryAuthorOffset);
    }
    pc::writeWholeFile(
        file, tableRead ? std::span<const uint8_t>(before.bytes) : std::span<const uint8_t>(),
        table.bytes);
    pc::closeFile(file);
}

void showOneLiners() {
    if (!door::fileExists(door::oneLinerFileName)) {
        term::printLine("THERE ARE No oNELiNERS YET... YoU BETTER WRiTE oNE!");
        return;
    }
    bool continuous = false;
    uint16_t lineCounter = 1;
    size_t entry = 1;
    OneLinerTable& table = oneLinerWall.table;
    pc::DosFile& file = mainMenu.oneLinerFile;
    pc::resetFile(file, byteRecords);
    lockOneLinerFile(file, pc::LockKind::shared);
    // A writer that died in the middle of its write left the old table in the journal; the file
    // holds that until the next writer puts it back.
    std::vector<uint8_t> journaled;
    if (!pc::readHotJournal(file, journaled)) {
        readOneLinerTable(file, table);
    } else if (tableThere(file, journaled.size())) {
        std::copy_n(journaled.begin(), door::oneLinerTableSize, table.bytes.begin());
    }
    pc::closeFile(file);
    term::clearScreen();
    while (entry <= door::oneLinerCount && !entryText(table, entry).empty()) {
        term::printLine(term::Text(entryText(table, entry)));
        term::printLine(term::Text(entryAuthor(table, entry)));
        ++entry;
        lineCounter = static_cast<uint16_t>(lineCounter + 2);
        if (!continuous && static_cast<uint16_t>(lineCounter + 2) >= door::pageLength()) {
            term::saveCursor();
            term::print("CoNTiNUE [|15Y|09/|15n|09/|15c|09] >|15");
            mainMenu.lastKey = term::getKey();
            uint8_t answer = upCase(mainMenu.lastKey);
            if (answer == 'N') {
                return;
            }
            if (answer == 'C') {
                continuous = true;
            }
            // The prompt is erased and the next entry takes its line.
            lineCounter = 1;
            term::restoreCursor();
            term::clearToEndOfLine();
        }
    }
}

} // namespace app
