// "ONEL.DAT" and its listing on the fake host: the byte layout of the table, the insertion (new,
// empty, full and short files; the cuts to 80 and 40), and the paging of the listing as the caller
// receives it and as the local screen shows it.
#include "app/onelfile.h"
#include "platform/dos/journal.h"
#include "platform/dos/postqueue.h"
#include "platform/dos/program.h"
#include "platform/host/filesystem.h"
#include "tests/app/wall_fixture.h"
#include "tests/fake/memory_file_system.h"

#include <memory>

namespace {

using wall::numbered;
using wall::readFile;
using wall::storedAuthor;
using wall::storedText;
using wall::tableSize;
using wall::WallTest;
using wall::writeFile;

const std::string pagePrompt = "CoNTiNUE [Y/n/c] >";

// A table of count entries "line 001".."line <count>", each signed "by <n>", entry 1 first.
std::string numberedTable(size_t count) {
    std::vector<wall::StoredEntry> entries;
    for (size_t n = 1; n <= count; ++n) {
        entries.push_back({numbered(n), "by " + std::to_string(n)});
    }
    return wall::tableBytes(entries);
}

class OneLinerFileTest : public WallTest {
  protected:
    static inline std::string newText;
    static inline std::string newAuthor;

    int add(const std::string& text, const std::string& author) {
        newText = text;
        newAuthor = author;
        return run([] { app::addOneLiner(newText, newAuthor); });
    }
};

TEST_F(OneLinerFileTest, PostingIntoAMissingOrEmptyFileStartsATable) {
    for (bool emptyFileThere : {false, true}) {
        SCOPED_TRACE(emptyFileThere ? "empty file" : "no file");
        std::filesystem::remove("ONEL.DAT");
        if (emptyFileThere) {
            writeFile("ONEL.DAT", "");
        }
        startMachine();
        app::oneLinerWall.table.bytes.fill(0xEE); // left over from earlier work in the run
        ASSERT_EQ(add("first", "me"), 0);
        std::string bytes = readFile("ONEL.DAT");
        ASSERT_EQ(bytes.size(), tableSize);
        EXPECT_EQ(storedText(bytes, 1), "first");
        EXPECT_EQ(storedAuthor(bytes, 1), "me");
        for (size_t entry = 2; entry <= 100; ++entry) {
            EXPECT_EQ(storedText(bytes, entry), "") << entry;
            EXPECT_EQ(storedAuthor(bytes, entry), "") << entry;
        }
    }
}

TEST_F(OneLinerFileTest, NewOneLinerGoesFirstAndTheOthersMoveDown) {
    writeFile("ONEL.DAT", numberedTable(3));
    ASSERT_EQ(add("newest", "by 0"), 0);
    std::string bytes = readFile("ONEL.DAT");
    ASSERT_EQ(bytes.size(), tableSize);
    EXPECT_EQ(storedText(bytes, 1), "newest");
    EXPECT_EQ(storedAuthor(bytes, 1), "by 0");
    for (size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(storedText(bytes, n + 1), numbered(n));
        EXPECT_EQ(storedAuthor(bytes, n + 1), "by " + std::to_string(n));
    }
    EXPECT_EQ(storedText(bytes, 5), "");
}

TEST_F(OneLinerFileTest, TheHundredAndFirstPostDropsTheOldest) {
    writeFile("ONEL.DAT", numberedTable(100));
    ASSERT_EQ(add("number 101", "late"), 0);
    std::string bytes = readFile("ONEL.DAT");
    ASSERT_EQ(bytes.size(), tableSize);
    EXPECT_EQ(storedText(bytes, 1), "number 101");
    for (size_t n = 1; n <= 99; ++n) {
        EXPECT_EQ(storedText(bytes, n + 1), numbered(n));
    }
    EXPECT_EQ(bytes.find(numbered(100)), std::string::npos);
}

TEST_F(OneLinerFileTest, TextIsCutTo80AndTheAuthorLineTo40) {
    struct Case {
        size_t textLength, authorLength, storedTextLength, storedAuthorLength;
    };
    for (Case c : {Case{80, 40, 80, 40}, Case{81, 41, 80, 40}, Case{255, 255, 80, 40}}) {
        SCOPED_TRACE(c.textLength);
        std::string text, author;
        for (size_t i = 0; i < c.textLength; ++i) {
            text.push_back(static_cast<char>('A' + i % 26));
        }
        for (size_t i = 0; i < c.authorLength; ++i) {
            author.push_back(static_cast<char>('a' + i % 26));
        }
        std::filesystem::remove("ONEL.DAT");
        startMachine();
        ASSERT_EQ(add(text, author), 0);
        std::string bytes = readFile("ONEL.DAT");
        ASSERT_EQ(bytes.size(), tableSize);
        EXPECT_EQ(storedText(bytes, 1), text.substr(0, c.storedTextLength));
        EXPECT_EQ(storedAuthor(bytes, 1), author.substr(0, c.storedAuthorLength));
        EXPECT_EQ(storedText(bytes, 2), "");
    }
}

// A file that is no whole table cannot be read as its record: the program ends with the short-read
// error and the file is left exactly as it was.
TEST_F(OneLinerFileTest, ShortFileEndsWithReadErrorAndStaysUnchanged) {
    for (size_t size : {size_t{1}, size_t{122}, tableSize - 1}) {
        SCOPED_TRACE(size);
        std::string before = numberedTable(100).substr(0, size);
        writeFile("ONEL.DAT", before);
        startMachine();
        EXPECT_EQ(add("lost", "me"), pc::errorDiskRead);
        EXPECT_EQ(readFile("ONEL.DAT"), before);
        EXPECT_NE(host.errors.find("ONEL.DAT"), std::string::npos);
    }
}

// A door that dies at any moment of its post (its file system takes no change after the stop, and
// the write at the stop is cut where a kill tears one, at a page boundary) leaves the next door the
// whole old table or the whole new one, never a table torn between them; a post that was answered
// is there.
TEST_F(OneLinerFileTest, ADoorStoppedAtAnyChangeOfAPostLeavesTheNextOneAWholeTable) {
    std::vector<std::string> oldTexts, newTexts = {"newest"};
    for (size_t n = 1; n <= 99; ++n) {
        oldTexts.push_back(numbered(n));
        newTexts.push_back(numbered(n));
    }
    newTexts.pop_back();
    fake::MemoryFileSystem files;
    host.fileSystem = &files;
    bool reachedTheEnd = false;
    for (long stop = 0; !reachedTheEnd; ++stop) {
        for (size_t cut : {size_t{0}, size_t{4096}, size_t{8192}, tableSize}) {
            SCOPED_TRACE("stopped at change " + std::to_string(stop) + " cut after " +
                         std::to_string(cut));
            files = {};
            files.putFile("ONEL.DAT", numberedTable(100));
            startMachine();
            files.changesBeforeStop = stop;
            files.stopWriteAfter = cut;
            const int code = add("newest", "me");
            reachedTheEnd = !files.stopped;
            files.changesBeforeStop = -1;
            files.opens.clear(); // the door is gone, and its opens and locks with it

            startMachine();
            ASSERT_EQ(add("next", "you"), 0) << host.errors;
            const std::string bytes = *files.fileBytes("ONEL.DAT");
            ASSERT_EQ(bytes.size(), tableSize);
            EXPECT_EQ(storedText(bytes, 1), "next");
            std::vector<std::string> below;
            for (size_t entry = 2; entry <= 100; ++entry) {
                below.push_back(storedText(bytes, entry));
            }
            EXPECT_TRUE(below == oldTexts || below == newTexts) << "torn";
            if (code == 0) {
                EXPECT_EQ(below, newTexts) << "answered, then lost";
            }
        }
    }
    host.fileSystem = nullptr;
}

// Another node's post waits in the queue while a door writes: the door writes it too, older than
// its own. A door stopped at any change of that write (the write at the stop cut as a kill tears
// one) leaves the waiting post written once or still waiting, never lost and never counted as
// written when the table does not hold it; the next door writes a post still waiting, once.
TEST_F(OneLinerFileTest, APostWaitingInTheQueueIsWrittenOnceWhereverTheWriterStops) {
    fake::MemoryFileSystem files;
    host.fileSystem = &files;
    const auto count = [](const std::string& bytes, const std::string& text) {
        size_t found = 0;
        for (size_t entry = 1; entry <= 100; ++entry) {
            found += storedText(bytes, entry) == text;
        }
        return found;
    };
    bool reachedTheEnd = false;
    for (long stop = 0; !reachedTheEnd; ++stop) {
        for (size_t cut : {size_t{0}, size_t{4096}, tableSize}) {
            SCOPED_TRACE("stopped at change " + std::to_string(stop) + " cut after " +
                         std::to_string(cut));
            files = {};
            files.putFile("ONEL.DAT", numberedTable(100));
            pc::PostQueue other;
            ASSERT_EQ(pc::openPostQueue(files, "ONEL.QUE", other), 0);
            std::string entry(wall::entrySize, '\0');
            entry[0] = 7;
            entry.replace(1, 7, "waiting");
            ASSERT_EQ(
                pc::queuePost(files, other, std::vector<uint8_t>(entry.begin(), entry.end()), 0),
                0);
            startMachine();
            files.changes = 0;
            files.changesBeforeStop = stop;
            files.stopWriteAfter = cut;
            const int code = add("newest", "me");
            reachedTheEnd = !files.stopped;
            files.changesBeforeStop = -1;
            files.stopped = false;
            // The door is gone with its opens and locks; the other node waits on.
            for (size_t i = 0; i < files.opens.size(); ++i) {
                if (int(i) + 3 != other.descriptor) {
                    files.opens[i] = {};
                }
            }
            const std::string journal = pc::journalPathFor("ONEL.DAT");
            std::vector<uint8_t> hot;
            const std::string seen = pc::readHotJournal(files, journal, hot)
                                         ? std::string(hot.begin(), hot.end())
                                         : *files.fileBytes("ONEL.DAT");
            const bool written = pc::postWritten(files, other, journal);
            EXPECT_EQ(count(seen, "waiting"), written ? 1u : 0u);
            if (code == 0) {
                EXPECT_TRUE(written);
                EXPECT_EQ(storedText(seen, 1), "newest");
                EXPECT_EQ(storedText(seen, 2), "waiting") << "the older post below";
            }

            startMachine();
            ASSERT_EQ(add("next", "you"), 0) << host.errors;
            const std::string bytes = *files.fileBytes("ONEL.DAT");
            EXPECT_EQ(count(bytes, "waiting"), 1u);
            EXPECT_TRUE(pc::postWritten(files, other, journal));
            pc::closePostQueue(files, other);
        }
    }
    host.fileSystem = nullptr;
}

// A listing while a writer that died left its journal: the journal's old table is what the file
// holds, and the listing leaves both for the next writer to put back.
TEST_F(OneLinerFileTest, AListingReadsTheTableOfAJournalLeftByADeadWriter) {
    fake::MemoryFileSystem files;
    host.fileSystem = &files;
    files.putFile("ONEL.DAT", numberedTable(100));
    const int data = files.openFile("ONEL.DAT", pc::FileAccess::readWrite, false, false);
    const std::string old = numberedTable(3);
    const std::vector<uint8_t> oldBytes(old.begin(), old.end());
    const std::string torn = numberedTable(100);
    const std::vector<uint8_t> tornBytes(torn.begin(), torn.end());
    files.changesBeforeStop = 2; // the journal made and written, the table cut in the middle
    files.stopWriteAfter = 8192;
    pc::writeThroughJournal(files, data, "/fuzz/ONEL.JNL", oldBytes, tornBytes);
    files.changesBeforeStop = -1;
    files.opens.clear();
    startMachine();
    setCaller("", 0);
    host.type("c");
    ASSERT_EQ(run(app::showOneLiners), 0);
    EXPECT_EQ(rowShowing(numbered(3)), 5);
    EXPECT_EQ(rowShowing(numbered(4)), 0);
    EXPECT_NE(files.fileBytes("ONEL.JNL"), nullptr);
    host.fileSystem = nullptr;
}

TEST_F(OneLinerFileTest, ClearingEmptiesEveryEntry) {
    app::oneLinerWall.table.bytes.fill('x');
    app::clearOneLinerTable();
    for (size_t entry = 1; entry <= 100; ++entry) {
        EXPECT_TRUE(app::entryText(app::oneLinerWall.table, entry).empty());
        EXPECT_TRUE(app::entryAuthor(app::oneLinerWall.table, entry).empty());
    }
}

TEST_F(OneLinerFileTest, ListingAMissingFileSaysSoAndCreatesNothing) {
    ASSERT_EQ(run(app::showOneLiners), 0);
    EXPECT_EQ(fake::screenRow(1), "THERE ARE No oNELiNERS YET... YoU BETTER WRiTE oNE!");
    EXPECT_FALSE(std::filesystem::exists("ONEL.DAT"));
}

TEST_F(OneLinerFileTest, ListingAShortFileEndsWithReadErrorThatSaysItsSize) {
    writeFile("ONEL.DAT", std::string(100, '\0'));
    EXPECT_EQ(run(app::showOneLiners), pc::errorDiskRead);
    EXPECT_NE(host.errors.find("): the file is 100 bytes; 12200 expected"), std::string::npos)
        << host.errors;
}

// A new, empty file is the first post on its way (or one that failed): an empty wall, as posting
// takes it.
TEST_F(OneLinerFileTest, ListingAnEmptyFileShowsAnEmptyWall) {
    writeFile("ONEL.DAT", "");
    fake::Wire& wire = goRemote();
    EXPECT_EQ(run(app::showOneLiners), 0);
    EXPECT_EQ(wire.sent(), "\x1b[2J\x1b[H");
    EXPECT_EQ(readFile("ONEL.DAT"), "");
}

// A caller on a line whose carrier drops at a moment of the virtual clock.
struct HangingUpWire : fake::Wire {
    const fake::FakeHost* host = nullptr;
    uint64_t hangUpAtMicros = UINT64_MAX;
    pc::ModemLines modemLines() override {
        return {.carrierDetect = host->nowMicros < hangUpAtMicros, .clearToSend = cts};
    }
};

// Another node holds the file's lock. The wait keeps the call guarded: a caller who hangs up ends
// the call with 0 and the file unchanged. A lock that stays ends the program after ten seconds
// with a lock violation that says why, for a post and for a listing.
TEST_F(OneLinerFileTest, LockHeldByAnotherNodeIsWaitedForWithTheCallGuarded) {
    const std::string before = numberedTable(3);
    struct Case {
        const char* what;
        bool post;
        uint64_t hangUpAtMicros;
        int code;
    };
    for (const Case c : {Case{"post, caller hangs up", true, 2'000'000, 0},
                         Case{"listing, caller hangs up", false, 2'000'000, 0},
                         Case{"post, lock stays", true, UINT64_MAX, pc::errorLockViolation},
                         Case{"listing, lock stays", false, UINT64_MAX, pc::errorLockViolation}}) {
        SCOPED_TRACE(c.what);
        writeFile("ONEL.DAT", before);
        const int other = host::openFile("ONEL.DAT", host::FileAccess::readWrite, false, false);
        ASSERT_EQ(host::lockFile(other, host::LockKind::exclusive), 0);
        auto wire = std::make_unique<HangingUpWire>();
        wire->host = &host;
        if (c.hangUpAtMicros != UINT64_MAX) {
            wire->hangUpAtMicros = host.nowMicros + c.hangUpAtMicros;
        }
        host.wires = {};
        host.wires[0] = std::move(wire);
        host.errors.clear();
        const uint64_t begin = host.nowMicros;
        startMachine();
        door::doorSettings.localMode = false;
        EXPECT_EQ(c.post ? add("waiting", "me") : run(app::showOneLiners), c.code);
        const uint64_t waited = host.nowMicros - begin;
        if (c.code == 0) {
            EXPECT_GE(waited, 2'000'000u);
            EXPECT_LT(waited, 2'100'000u);
            EXPECT_TRUE(fake::screenShows("No carrier or carrier dropped"));
        } else {
            EXPECT_GT(waited, 10'000'000u);
            EXPECT_LT(waited, 11'100'000u);
            EXPECT_NE(host.errors.find("): another node held its lock for more than 10 seconds"),
                      std::string::npos)
                << host.errors;
        }
        EXPECT_EQ(readFile("ONEL.DAT"), before);
        host::closeFile(other);
        if (c.post) {
            startMachine();
            ASSERT_EQ(add("later", "you"), 0) << host.errors;
            EXPECT_EQ(storedText(readFile("ONEL.DAT"), 1), "later");
            EXPECT_EQ(storedText(readFile("ONEL.DAT"), 2), numbered(1))
                << "a post given up is not written by the next";
        }
    }
}

// The caller's view of a listing: what went down the line for a page length and the answers
// typed at the page prompts.
class ListingTest : public WallTest {
  protected:
    std::string list(size_t entries, uint16_t pageLength, const std::string& answers) {
        writeFile("ONEL.DAT", numberedTable(entries));
        fake::Wire& wire = goRemote();
        setCaller("", pageLength);
        host.type(answers);
        EXPECT_EQ(run(app::showOneLiners), 0);
        EXPECT_TRUE(host.keys.empty());
        return wire.sent();
    }

    // The number of the last entry that went out, or 0.
    static size_t lastEntrySent(const std::string& sent) {
        size_t last = 0;
        for (size_t n = 1; n <= 100; ++n) {
            if (sent.find(numbered(n) + "\r\nby " + std::to_string(n) + "\r\n") !=
                std::string::npos) {
                last = n;
            }
        }
        return last;
    }
};

TEST_F(ListingTest, PagePromptsComeByPageLength) {
    struct Case {
        size_t entries;
        uint16_t pageLength;
        std::string answers;
        size_t lastEntry;
        size_t prompts;
    };
    const std::vector<Case> cases = {
        {30, 0, "yyn", 3, 3},                         // 0 (no drop file): after every entry
        {30, 5, "y\rn", 3, 3},                        // 5 and less: after every entry
        {30, 6, "yyn", 6, 3},                         // 6 and 7: after every second entry
        {30, 7, "yyn", 6, 3},   {30, 24, "n", 11, 1}, // 24: after 11 entries, on the 23rd line
        {30, 24, "yn", 22, 2},                        // every page alike
        {30, 24, "\rx", 30, 2}, // any key goes on; the list ends at the first empty entry
        {30, 24, "c", 30, 1},   // C: no prompt after that
        {30, 5, "C", 30, 1},    // upper case alike
        {100, 24, "c", 100, 1}, // all 100: the listing ends after entry 100
        {3, 65535, "", 3, 0},   // compared as unsigned 16 bits: never reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageLength) + " " + c.answers);
        std::string sent = list(c.entries, c.pageLength, c.answers);
        EXPECT_EQ(lastEntrySent(sent), c.lastEntry);
        EXPECT_EQ(wall::countOf(sent, pagePrompt), c.prompts);
        EXPECT_EQ(sent.substr(0, 4), "\x1b[2J");
    }
}

// A prompt is framed by save and restore of the cursor and a clear to the line end, so the next
// entry is printed where the prompt stood; after N the prompt is the last thing sent.
TEST_F(ListingTest, PromptIsErasedInPlaceOrLeftAfterN) {
    std::string sent = list(30, 6, "yn");
    std::string promptThenErase = "\x1b[s" + pagePrompt + "\x1b[u\x1b[K";
    EXPECT_NE(sent.find("by 2\r\n" + promptThenErase + numbered(3)), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - pagePrompt.size() - 3), "\x1b[s" + pagePrompt);
}

TEST_F(ListingTest, EmptyFirstEntryShowsNothing) {
    std::string sent = list(0, 24, "");
    EXPECT_EQ(sent, "\x1b[2J\x1b[H");
}

// The local screen: the prompt's line is taken by the next entry; after N it stays.
TEST_F(OneLinerFileTest, LocalScreenShowsThePromptErasedInPlace) {
    writeFile("ONEL.DAT", numberedTable(3));
    setCaller("", 6);
    host.type("y");
    ASSERT_EQ(run(app::showOneLiners), 0);
    std::vector<std::string> expected = {numbered(1), "by 1", numbered(2), "by 2",
                                         numbered(3), "by 3", ""};
    for (int row = 1; row <= 7; ++row) {
        EXPECT_EQ(fake::screenRow(row), expected[row - 1]) << row;
    }
    EXPECT_EQ(rowShowing(pagePrompt), 0);

    startMachine();
    setCaller("", 6);
    host.type("n");
    ASSERT_EQ(run(app::showOneLiners), 0);
    EXPECT_EQ(fake::screenRow(5), pagePrompt);
    EXPECT_EQ(fake::screenRow(6), "");
}

} // namespace
