// The rollback journal on the memory file system: a writer stopped after any change it makes (a
// write cut anywhere in the middle included), and a recovery stopped the same way, leave the whole
// old content or the whole new one, as a reader sees it and after the next recovery; journals
// that are not whole are never taken and the data file stays as it is.
#include "platform/dos/journal.h"
#include "tests/fake/memory_file_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

const std::string dataPath = "/fuzz/ONEL.DAT";
const std::string journalPath = "/fuzz/ONEL.JNL";

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

std::string asString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void appendLittleEndian(std::string& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A valid journal of content holding the count of the writes that took posts; the door's journal
// from before the count ("ONELJNL1", no count) when first is set.
std::string journalOf(const std::vector<uint8_t>& content, uint64_t postWrites = 0,
                      bool first = false) {
    std::string journal = first ? "ONELJNL1" : std::string(pc::journalMagic, pc::journalMagicSize);
    appendLittleEndian(journal, content.size(), 4);
    appendLittleEndian(journal, crc32_z(0, content.data(), content.size()), 4);
    if (!first) {
        appendLittleEndian(journal, postWrites, 8);
    }
    return journal + asString(content);
}

// What a reader under a shared lock takes for the table: a valid journal's content, else the file.
std::string readersView(fake::MemoryFileSystem& files) {
    std::vector<uint8_t> content;
    if (pc::readHotJournal(files, journalPath, content)) {
        return asString(content);
    }
    return *files.fileBytes(dataPath);
}

bool hot(fake::MemoryFileSystem& files) {
    std::vector<uint8_t> content;
    return pc::readHotJournal(files, journalPath, content);
}

// The journal named by its path, or kept open from the recovery to the write (as the door keeps
// it): both forms are held to the same.
enum class Form { byPath, keptOpen };

int recover(fake::MemoryFileSystem& files, Form form = Form::byPath) {
    const int data = files.openFile(dataPath, pc::FileAccess::readWrite, true, false);
    int result;
    if (form == Form::byPath) {
        result = pc::recoverJournal(files, data, journalPath);
    } else {
        const int journal = pc::openJournal(files, journalPath);
        result = journal < 0 ? journal : pc::recoverOpenJournal(files, data, journal, journalPath);
        files.closeFile(journal);
    }
    files.closeFile(data);
    return result;
}

int writeThrough(fake::MemoryFileSystem& files, Form form, int data,
                 const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& newContent) {
    if (form == Form::byPath) {
        return pc::writeThroughJournal(files, data, journalPath, oldContent, newContent);
    }
    const int journal = pc::openJournal(files, journalPath);
    const int result = journal < 0 ? journal
                                   : pc::writeThroughOpenJournal(files, data, journal, journalPath,
                                                                 oldContent, newContent);
    files.closeFile(journal);
    return result;
}

TEST(JournalPath, TheExtensionBecomesJnlInTheCaseOfTheName) {
    const struct {
        std::string data, journal;
    } cases[] = {
        {"ONEL.DAT", "ONEL.JNL"},
        {"/bbs/door/onel.dat", "/bbs/door/onel.jnl"},
        {"/bbs/door/Onel.Dat", "/bbs/door/Onel.JNL"},
        {"/bbs/door/ONEL", "/bbs/door/ONEL.JNL"},
        {"/bbs/door.d/onel", "/bbs/door.d/onel.jnl"},
        {"WALL.OLD.DAT", "WALL.OLD.JNL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::journalPathFor(c.data), c.journal) << c.data;
    }
}

// Old and new contents of the sizes a wall meets: a table replaced by a table, the first table of
// a new (empty) file, and a longer file replaced by a shorter content.
struct Change {
    const char* name;
    size_t oldSize, newSize;
};
const Change changes[] = {
    {"a table over a table", 12200, 12200},
    {"the first table of an empty file", 0, 12200},
    {"a longer content over a shorter one", 5000, 12200},
};

// Where a write is cut when the stop comes in its middle: before its first byte, after one, at
// the page boundaries a kill tears a write at, one short of the whole, and the whole.
const size_t cuts[] = {0, 1, 4096, 8192, 12199, 1u << 20};

TEST(Journal, AWriterStoppedAfterAnyChangeLeavesTheWholeOldOrTheWholeNew) {
    for (const Form form : {Form::byPath, Form::keptOpen})
        for (const Change& change : changes) {
            const std::vector<uint8_t> oldContent = pattern(change.oldSize, 1);
            const std::vector<uint8_t> newContent = pattern(change.newSize, 100);
            bool reachedTheEnd = false;
            for (long stop = 0; !reachedTheEnd; ++stop) {
                for (size_t cut : cuts) {
                    SCOPED_TRACE(std::string(form == Form::byPath ? "by path, " : "kept open, ") +
                                 change.name + ", stopped at change " + std::to_string(stop) +
                                 " cut after " + std::to_string(cut));
                    fake::MemoryFileSystem files;
                    files.putFile(dataPath, asString(oldContent));
                    const int data =
                        files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
                    files.changesBeforeStop = stop;
                    files.stopWriteAfter = cut;
                    const int result = writeThrough(files, form, data, oldContent, newContent);
                    reachedTheEnd = !files.stopped;
                    files.changesBeforeStop = -1; // the next process

                    const std::string seen = readersView(files);
                    EXPECT_TRUE(seen == asString(oldContent) || seen == asString(newContent));
                    if (result == 0) {
                        EXPECT_EQ(seen, asString(newContent)) << "acknowledged, then undone";
                    }
                    ASSERT_EQ(recover(files), 0);
                    EXPECT_EQ(*files.fileBytes(dataPath), seen);
                    EXPECT_FALSE(hot(files));
                }
            }
        }
}

TEST(Journal, ARecoveryStoppedAfterAnyChangeIsFinishedByTheNext) {
    const std::vector<uint8_t> oldContent = pattern(12200, 1);
    std::string torn = asString(pattern(12200, 100));
    std::memcpy(torn.data() + 8192, oldContent.data() + 8192, 12200 - 8192);
    for (const Form form : {Form::byPath, Form::keptOpen}) {
        bool reachedTheEnd = false;
        for (long stop = 0; !reachedTheEnd; ++stop) {
            for (size_t cut : cuts) {
                SCOPED_TRACE(std::string(form == Form::byPath ? "by path, " : "kept open, ") +
                             "stopped at change " + std::to_string(stop) + " cut after " +
                             std::to_string(cut));
                fake::MemoryFileSystem files;
                files.putFile(dataPath, torn);
                files.putFile(journalPath, journalOf(oldContent));
                files.changesBeforeStop = stop;
                files.stopWriteAfter = cut;
                recover(files, form);
                reachedTheEnd = !files.stopped;
                files.changesBeforeStop = -1;

                EXPECT_EQ(readersView(files), asString(oldContent));
                ASSERT_EQ(recover(files), 0);
                EXPECT_EQ(*files.fileBytes(dataPath), asString(oldContent));
                EXPECT_FALSE(hot(files));
            }
        }
    }
}

TEST(Journal, AJournalThatIsNotWholeIsNeverTakenAndTheDataFileKept) {
    const std::vector<uint8_t> oldContent = pattern(12200, 1);
    const std::string whole = journalOf(oldContent);
    std::string otherMagic = whole;
    otherMagic[7] = '3';
    std::string wrongCrc = whole;
    wrongCrc[12] ^= 1;
    std::string changedByte = whole;
    changedByte[5000] ^= 1;
    const struct {
        const char* name;
        std::string journal;
    } cases[] = {
        {"empty", ""},
        {"half a header", whole.substr(0, 10)},
        {"a header only", whole.substr(0, pc::journalHeaderSize)},
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"another magic", otherMagic},
        {"a wrong CRC", wrongCrc},
        {"a changed byte", changedByte},
    };
    const std::string current = asString(pattern(12200, 100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::MemoryFileSystem files;
        files.putFile(dataPath, current);
        files.putFile(journalPath, c.journal);
        EXPECT_FALSE(hot(files));
        EXPECT_EQ(recover(files), 0);
        EXPECT_EQ(*files.fileBytes(dataPath), current);
        EXPECT_EQ(*files.fileBytes(journalPath), c.journal) << "left for the next write";
    }
}

// A whole journal (also one of the door before the count) is written back, the file cut to its
// length, and stays, not valid, with its count; no journal is nothing to do.
TEST(Journal, AWholeJournalIsWrittenBackAndTheFileCutToItsLength) {
    for (const bool first : {false, true}) {
        for (const Form form : {Form::byPath, Form::keptOpen}) {
            SCOPED_TRACE(std::string(first ? "first journal, " : "") +
                         (form == Form::byPath ? "by path" : "kept open"));
            fake::MemoryFileSystem files;
            files.putFile(dataPath, asString(pattern(12200, 100)) + "tail");
            files.putFile(journalPath, journalOf(pattern(12200, 1), 7, first) + "beyond");
            EXPECT_EQ(recover(files, form), 0);
            EXPECT_EQ(*files.fileBytes(dataPath), asString(pattern(12200, 1)));
            EXPECT_FALSE(hot(files));
            EXPECT_EQ(pc::postWritesAt(files, journalPath), first ? 0u : 7u);
        }
    }
    fake::MemoryFileSystem files;
    files.putFile(dataPath, "data");
    EXPECT_EQ(recover(files), 0) << "no journal: nothing to do";
    EXPECT_EQ(files.fileBytes(journalPath), nullptr);
}

// The count of the writes that took posts moves on with a write that took some, and only once its
// new content stays: a write that fails, a writer stopped before its end, a recovery and a write
// that took none leave it.
TEST(Journal, TheCountMovesOnOnlyWithAWriteThatTookPostsAndStays) {
    const std::vector<uint8_t> oldContent = pattern(12200, 1), newContent = pattern(12200, 2);
    fake::MemoryFileSystem files;
    files.putFile(dataPath, asString(oldContent));
    const auto write = [&](bool tookPosts) {
        files.putFile(dataPath, asString(oldContent));
        const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
        const int journal = pc::openJournal(files, journalPath);
        const int result = pc::writeThroughOpenJournal(files, data, journal, journalPath,
                                                       oldContent, newContent, tookPosts);
        files.closeFile(journal);
        files.closeFile(data);
        return result;
    };
    EXPECT_EQ(pc::postWritesAt(files, journalPath), 0u) << "no journal";
    ASSERT_EQ(write(true), 0);
    ASSERT_EQ(write(true), 0);
    EXPECT_EQ(pc::postWritesAt(files, journalPath), 2u);
    ASSERT_EQ(write(false), 0);
    EXPECT_EQ(pc::postWritesAt(files, journalPath), 2u) << "a write that took none";
    const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
    ASSERT_EQ(pc::writeThroughJournal(files, data, journalPath, oldContent, newContent), 0);
    files.closeFile(data);
    EXPECT_EQ(pc::postWritesAt(files, journalPath), 2u) << "a write by path takes none";
    for (long stop = 0;; ++stop) {
        SCOPED_TRACE("stopped at change " + std::to_string(stop));
        files.changes = 0;
        files.changesBeforeStop = stop;
        files.stopWriteAfter = 4096;
        const int result = write(true);
        const bool stopped = files.stopped;
        files.changesBeforeStop = -1;
        files.stopped = false;
        files.opens.clear();
        ASSERT_EQ(recover(files), 0);
        if (result == 0) {
            EXPECT_EQ(pc::postWritesAt(files, journalPath), 3u);
            EXPECT_EQ(*files.fileBytes(dataPath), asString(newContent));
            break;
        }
        EXPECT_TRUE(stopped);
        EXPECT_EQ(pc::postWritesAt(files, journalPath), 2u) << "the write did not stay";
        EXPECT_EQ(*files.fileBytes(dataPath), asString(oldContent));
    }
}

// A write takes the file's first bytes only: what lies past the new content stays, also when the
// write fails and the old content goes back.
TEST(Journal, BytesPastTheNewContentStay) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the write fails" : "the write goes");
        fake::MemoryFileSystem files;
        const std::vector<uint8_t> oldContent = pattern(12200, 1), newContent = pattern(12200, 2);
        files.putFile(dataPath, asString(oldContent) + "tail");
        const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
        if (fails) {
            files.changesBeforeStop = 2; // the journal made and written, then the stop
        }
        const int result =
            pc::writeThroughJournal(files, data, journalPath, oldContent, newContent);
        EXPECT_EQ(result == 0, !fails);
        files.changesBeforeStop = -1;
        EXPECT_EQ(*files.fileBytes(dataPath), asString(fails ? oldContent : newContent) + "tail");
    }
}

// Between writes the journal stays with its magic zeroed; the next write overwrites it in place,
// a shorter old content included.
TEST(Journal, TheJournalStaysBetweenWritesAndIsNeverTaken) {
    fake::MemoryFileSystem files;
    files.putFile(dataPath, "");
    const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
    const std::vector<uint8_t> first = pattern(12200, 1), second = pattern(12200, 2);
    ASSERT_EQ(pc::writeThroughJournal(files, data, journalPath, {}, first), 0);
    ASSERT_EQ(pc::writeThroughJournal(files, data, journalPath, first, second), 0);
    EXPECT_EQ(files.fileBytes(journalPath)->size(), pc::journalHeaderSize + 12200);
    EXPECT_EQ(files.fileBytes(journalPath)->substr(0, 8), std::string(8, '\0'));
    EXPECT_FALSE(hot(files));
    ASSERT_EQ(pc::writeThroughJournal(files, data, journalPath, {}, first), 0);
    EXPECT_FALSE(hot(files));
    EXPECT_EQ(*files.fileBytes(dataPath), asString(first));
    EXPECT_EQ(recover(files), 0);
    EXPECT_EQ(*files.fileBytes(dataPath), asString(first));
}

TEST(Journal, AJournalThatCannotBeMadeLeavesTheDataFileUntouched) {
    fake::MemoryFileSystem files;
    files.putFile(dataPath, "old");
    const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
    const std::vector<uint8_t> oldContent = {'o', 'l', 'd'};
    const std::vector<uint8_t> newContent = {'n', 'e', 'w', '!'};
    EXPECT_EQ(
        pc::writeThroughJournal(files, data, "/fuzz/missing/ONEL.JNL", oldContent, newContent),
        -ENOENT);
    EXPECT_EQ(*files.fileBytes(dataPath), "old");
}

} // namespace
