// DOS services on a scratch directory: record files and their runtime errors, the read-only
// attribute, case-insensitive paths, open-file-description locks, byte streams with Ctrl-Z, the
// directory search, the exit-procedure chain with halt, and the heap.
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/filesystem.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/memory_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct DosTest : ::testing::Test {
    fake::FakeHost host;
    static inline std::string dir; // the scratch directory, for programs without captures

    void SetUp() override {
        char pattern[] = "/tmp/onel-dos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fake::startMachine(host);
    }
    void TearDown() override { fs::remove_all(dir); }

    static void makeFile(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    static std::string contentOf(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The DOS form of a path in the scratch directory.
    static std::string dos(const std::string& name) {
        std::string path = "C:" + dir + "\\" + name;
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        return path;
    }
};

std::string programPath;
void (*programStep)(pc::DosFile&) = nullptr;

void runOnFile() {
    pc::DosFile file;
    pc::assignFile(file, programPath);
    programStep(file);
}

int runWith(const std::string& path, void (*step)(pc::DosFile&)) {
    programPath = path;
    programStep = step;
    return pc::runProgram(runOnFile);
}

TEST_F(DosTest, OpenErrorsEndTheProgramWithTheDosNumber) {
    makeFile("ONEL.DAT", "x");
    makeFile("LOCKED.DAT", "x");
    chmod((dir + "/LOCKED.DAT").c_str(), 0444);
    fs::create_directory(dir + "/Sub");
    // A FIFO and a device are no DOS files: the door sees no such entry, and nothing is opened.
    ASSERT_EQ(mkfifo((dir + "/PIPE").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir + "/NULL");
    struct Case {
        std::string path;
        uint8_t mode;
        int code;
        std::string hostPath; // in the message beside the DOS name, below the folder
    };
    const Case cases[] = {
        {"MISSING.DAT", pc::modeReadWriteDenyNone, pc::errorFileNotFound, "MISSING.DAT"},
        {"NODIR\\ONEL.DAT", pc::modeReadWriteDenyNone, pc::errorPathNotFound, "NODIR/ONEL.DAT"},
        {"ONEL.DAT\\X", pc::modeReadWriteDenyNone, pc::errorPathNotFound, "ONEL.DAT/X"},
        {"LOCKED.DAT", pc::modeReadWriteDenyNone, pc::errorAccessDenied, "LOCKED.DAT"},
        {"LOCKED.DAT", 0x40, 0, ""}, // read only, deny none: allowed
        {"SUB", 0x40, pc::errorAccessDenied, "Sub"},
        {"PIPE", pc::modeReadWriteDenyNone, pc::errorFileNotFound, "PIPE"},
        {"NULL", pc::modeReadWriteDenyNone, pc::errorFileNotFound, "NULL"},
        {"onel.dat", pc::modeReadWriteDenyWrite, 0, ""},
        {"onel.dat", 0x07, pc::errorInvalidAccess, "ONEL.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake::startMachine(host);
        host.errors.clear();
        pc::setFileMode(c.mode);
        int code = runWith(dos(c.path), [](pc::DosFile& file) { pc::resetFile(file, 1); });
        EXPECT_EQ(code, c.code);
        if (c.code != 0) {
            std::string expected = "Runtime error " + std::to_string(c.code) + " (" +
                                   std::string(pc::errorMeaning(c.code)) + ") on file " +
                                   dos(c.path) + " (" + dir + "/" + c.hostPath + ")";
            EXPECT_EQ(host.errors, expected + "\n");
            EXPECT_EQ(fake::screenRow(1), expected.substr(0, 80));
        }
    }
}

// A file system that keeps no locks (NFS without its lock service, some FUSE file systems): the
// locks of the program's own reads and writes are left out, so a file of its own (the drop file)
// is read and written; a lock the program asks for ends it at once with a lock violation that
// names the cause.
TEST_F(DosTest, OnAFileSystemWithoutLocksOnlyTheLocksAskedForEndTheProgram) {
    const std::function<void(pc::DosFile&)> askedFor[] = {
        [](pc::DosFile& file) { pc::tryLockFile(file, pc::LockKind::shared); },
        [](pc::DosFile& file) { pc::waitLockFile(file, pc::LockKind::exclusive, 1000); },
        [](pc::DosFile& file) { pc::lockFile(file); },
    };
    fake::MemoryFileSystem files;
    host.fileSystem = &files;
    for (int answer : {-ENOLCK, -EOPNOTSUPP, -EINVAL}) {
        SCOPED_TRACE(answer);
        files = {};
        files.putFile("DROP.DAT", std::string(16, 'x'));
        files.lockAnswer = answer;
        fake::startMachine(host);
        pc::setFileMode(pc::modeReadWriteDenyNone);
        EXPECT_EQ(pc::runProgram([] {
                      pc::DosFile file;
                      pc::assignFile(file, "DROP.DAT");
                      pc::resetFile(file, 16);
                      uint8_t record[16];
                      pc::readRecords(file, record, 1);
                      record[0] = 'y';
                      pc::seekRecord(file, 0);
                      pc::writeRecords(file, record, 1);
                      pc::closeFile(file);
                  }),
                  0);
        EXPECT_EQ(*files.fileBytes("DROP.DAT"), "y" + std::string(15, 'x'));
        for (const auto& ask : askedFor) {
            fake::startMachine(host);
            host.errors.clear();
            EXPECT_EQ(pc::runProgram([&ask] {
                          pc::DosFile file;
                          pc::assignFile(file, "DROP.DAT");
                          pc::resetFile(file, 16);
                          ask(file);
                      }),
                      pc::errorLockViolation);
            EXPECT_EQ(host.errors, "Runtime error 33 (lock violation) on file DROP.DAT "
                                   "(/fuzz/DROP.DAT): no locks on this file system\n");
        }
    }
    host.fileSystem = nullptr;
}

// A file system that refuses a change: access denied still, with the cause in words.
TEST_F(DosTest, AFullOrReadOnlyFileSystemIsNamedInTheAccessDenied) {
    struct Case {
        int answer;
        std::string cause;
    };
    fake::MemoryFileSystem files;
    host.fileSystem = &files;
    for (const Case& c :
         {Case{-ENOSPC, "no space left on the device"}, Case{-EROFS, "read-only file system"},
          Case{-EDQUOT, "the disk quota is used up"}}) {
        SCOPED_TRACE(c.cause);
        files = {};
        files.writeOpenAnswer = c.answer;
        fake::startMachine(host);
        host.errors.clear();
        pc::setFileMode(pc::modeReadWriteDenyNone);
        EXPECT_EQ(pc::runProgram([] {
                      pc::DosFile file;
                      pc::assignFile(file, "NEW.DAT");
                      pc::openOrCreateFile(file, 1);
                  }),
                  pc::errorAccessDenied);
        EXPECT_EQ(host.errors,
                  "Runtime error 5 (file access denied) on file NEW.DAT (/fuzz/NEW.DAT): " +
                      c.cause + "\n");
    }
    host.fileSystem = nullptr;
}

// With the I/O check off the error comes back as a number and the program goes on; a wildcard
// pattern is a name like any other, and no entry of that name exists.
TEST_F(DosTest, AByteStreamOpenCanAnswerItsError) {
    makeFile("NEWS.TXT", "news");
    fs::create_directory(dir + "/Sub");
    ASSERT_EQ(mkfifo((dir + "/PIPE").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"news.txt", 0},
        {"MISSING.TXT", pc::errorFileNotFound},
        {"*.TXT", pc::errorFileNotFound},
        {"NOWHERE\\NEWS.TXT", pc::errorPathNotFound},
        {"SUB", pc::errorAccessDenied},
        {"PIPE", pc::errorFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        pc::DosFile file;
        pc::assignFile(file, dos(c.path));
        EXPECT_EQ(pc::tryResetByteStream(file), c.code);
        EXPECT_EQ(file.handle >= 0, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(pc::readTextByte(file), 'n');
            pc::closeFile(file);
        }
    }
    EXPECT_EQ(host.errors, "");
}

TEST_F(DosTest, AShortRecordIsADiskReadError) {
    makeFile("ONEL.DAT", std::string(100, 'a'));
    int code = runWith(dos("onel.dat"), [](pc::DosFile& file) {
        uint8_t record[122];
        pc::resetFile(file, sizeof record);
        pc::readRecords(file, record, 1);
    });
    EXPECT_EQ(code, pc::errorDiskRead);
    // The sysop learns where the file is and what is wrong with it.
    EXPECT_EQ(host.errors, "Runtime error 100 (disk read error) on file " + dos("onel.dat") + " (" +
                               dir + "/ONEL.DAT): the file is 100 bytes; 122 expected\n");
    EXPECT_EQ(host.finishedCode, 100);
}

TEST_F(DosTest, RecordsRoundTripUnderTheNameFoundOnDisk) {
    fs::create_directory(dir + "/Door");
    int code = runWith(dos("DOOR\\New.Dat"), [](pc::DosFile& file) {
        pc::rewriteFile(file, 4);
        pc::writeRecords(file, "abcdefgh", 2);
        EXPECT_EQ(pc::fileSizeRecords(file), 2u);
        pc::seekRecord(file, 1);
        char record[5] = {};
        pc::readRecords(file, record, 1);
        EXPECT_STREQ(record, "efgh");
        pc::closeFile(file);
        pc::assignFile(file, DosTest::dos("door\\NEW.DAT"));
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::openOrCreateFile(file, 4); // exists: opened, not truncated
        pc::writeRecords(file, "WXYZ", 1);
        pc::closeFile(file);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(contentOf("Door/New.Dat"), "WXYZefgh");
}

TEST_F(DosTest, OpenOrCreateMakesAnEmptyFile) {
    int code = runWith(dos("FRESH.DAT"), [](pc::DosFile& file) {
        pc::openOrCreateFile(file, 10);
        EXPECT_EQ(pc::fileSizeRecords(file), 0u);
        pc::closeFile(file);
        pc::closeFile(file); // a second close: file not open
    });
    EXPECT_EQ(code, pc::errorFileNotOpen);
    EXPECT_TRUE(fs::exists(dir + "/FRESH.DAT"));
}

// Posts that wait for a file: the node that writes it next takes those of the nodes still there,
// oldest first, and not the post a node that is gone left; a post counts as written once the
// write that took it has gone through the journal; closing frees the slots. Where the queue cannot
// be opened (a folder of its name) a post does not wait.
TEST_F(DosTest, WaitingPostsAreTakenByTheNextWriterOldestFirst) {
    makeFile("ONEL.DAT", std::string(16, 'x'));
    pc::FileSystem& files = host::posixFileSystem();
    pc::PostQueue gone;
    ASSERT_EQ(pc::openPostQueue(files, dir + "/ONEL.QUE", gone), 0);
    const uint8_t lost[] = {'l', 'o', 's', 't'};
    ASSERT_EQ(pc::queuePost(files, gone, lost, host.nowMicros + 64), 0); // not the others' slots
    files.closeFile(gone.descriptor); // killed: its slot's lock goes, the post stays
    static fake::FakeHost* clock = nullptr;
    clock = &host;
    int code = runWith(dos("ONEL.DAT"), [](pc::DosFile& first) {
        pc::DosFile second, writer;
        for (pc::DosFile* file : {&first, &second, &writer}) {
            pc::assignFile(*file, programPath);
            pc::resetFile(*file, 16);
        }
        const std::vector<uint8_t> older = {'o', 'l', 'd'}, newer = {'n', 'e', 'w'};
        ASSERT_TRUE(pc::queuePost(first, older));
        clock->nowMicros += 1000;
        ASSERT_TRUE(pc::queuePost(second, newer));
        ASSERT_TRUE(pc::tryLockFile(writer, pc::LockKind::exclusive));
        pc::openJournal(writer);
        pc::recoverFile(writer);
        EXPECT_EQ(pc::takeWaitingPosts(writer), (std::vector<std::vector<uint8_t>>{older, newer}));
        EXPECT_FALSE(pc::postWritten(first)) << "taken, not yet written";
        const std::vector<uint8_t> before(16, 'x'), after(16, 'y');
        pc::writeWholeFile(writer, before, after);
        EXPECT_TRUE(pc::postWritten(first));
        EXPECT_TRUE(pc::postWritten(second));
        pc::closeFile(writer);
        pc::closeFile(first);
        pc::closeFile(second);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(contentOf("ONEL.DAT"), std::string(16, 'y'));
    const std::string queue = contentOf("ONEL.QUE");
    for (size_t slot = 0; slot < queue.size() / pc::postSlotSize; ++slot) {
        EXPECT_EQ(queue[slot * pc::postSlotSize], '\0') << "slot " << slot << " free";
    }

    fs::remove(dir + "/ONEL.QUE");
    fs::create_directory(dir + "/ONEL.QUE");
    code = runWith(dos("ONEL.DAT"), [](pc::DosFile& file) {
        pc::resetFile(file, 16);
        EXPECT_FALSE(pc::queuePost(file, std::vector<uint8_t>{'x'}));
        pc::closeFile(file);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(DosTest, LocksOfTwoOpensExcludeEachOtherAndSurviveOtherCloses) {
    makeFile("ONEL.DAT", std::string(16, 'x'));
    static int other = -1;
    other = host::openFile(dir + "/ONEL.DAT", host::FileAccess::readWrite, false, false);
    ASSERT_GE(other, 0);
    int code = runWith(dos("ONEL.DAT"), [](pc::DosFile& file) {
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::resetFile(file, 16);
        pc::lockFile(file);
        EXPECT_EQ(host::lockFile(other, host::LockKind::shared), -EAGAIN);
        // Another descriptor of the same file opened and closed keeps the lock in place.
        int third =
            host::openFile(DosTest::dir + "/ONEL.DAT", host::FileAccess::read, false, false);
        host::closeFile(third);
        EXPECT_EQ(host::lockFile(other, host::LockKind::exclusive), -EAGAIN);
        uint8_t record[16];
        pc::readRecords(file, record, 1); // keeps the exclusive lock held
        EXPECT_EQ(host::lockFile(other, host::LockKind::shared), -EAGAIN);
        pc::unlockFile(file);
        EXPECT_EQ(host::lockFile(other, host::LockKind::shared), 0);
        host::lockFile(other, host::LockKind::unlock);
        pc::lockFile(file);
        pc::closeFile(file); // closing drops the lock
        EXPECT_EQ(host::lockFile(other, host::LockKind::exclusive), 0);
    });
    EXPECT_EQ(code, 0);
    host::closeFile(other);
}

// Another node's lock is waited for, the machine served meanwhile, for ten seconds; then the
// program ends with a lock violation that says so. A try answers at once.
TEST_F(DosTest, ALockHeldByAnotherNodeIsWaitedForTenSecondsAtMost) {
    makeFile("ONEL.DAT", std::string(16, 'x'));
    static int other = -1;
    other = host::openFile(dir + "/ONEL.DAT", host::FileAccess::readWrite, false, false);
    ASSERT_EQ(host::lockFile(other, host::LockKind::exclusive), 0);
    int code = runWith(dos("ONEL.DAT"), [](pc::DosFile& file) {
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::resetFile(file, 16);
        EXPECT_FALSE(pc::tryLockFile(file, pc::LockKind::shared));
        host::lockFile(other, host::LockKind::shared);
        EXPECT_TRUE(pc::tryLockFile(file, pc::LockKind::shared));
        EXPECT_FALSE(pc::tryLockFile(file, pc::LockKind::exclusive)) << "the other reads too";
        pc::unlockFile(file);
        host::lockFile(other, host::LockKind::exclusive);
        uint8_t record[16];
        pc::readRecords(file, record, 1);
    });
    EXPECT_EQ(code, pc::errorLockViolation);
    EXPECT_EQ(host.errors, "Runtime error 33 (lock violation) on file " + dos("ONEL.DAT") + " (" +
                               dir +
                               "/ONEL.DAT): another program held its lock for more than 10 "
                               "seconds\n");
    EXPECT_GT(host.nowMicros, 10'000'000u);
    EXPECT_LT(host.nowMicros, 10'100'000u);
    host::closeFile(other);
}

// A full disk (here the file size limit) takes part of a new file's record: the file is left
// empty, not short, and a later write of the whole record succeeds.
TEST_F(DosTest, AFailedWriteLeavesTheFileNoLongerThanBefore) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    int code = runWith(dos("ONEL.DAT"), [](pc::DosFile& file) {
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::openOrCreateFile(file, 12200);
        static const std::string table(12200, 't');
        pc::writeRecords(file, table.data(), 1);
    });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(code, pc::errorDiskWrite);
    EXPECT_EQ(fs::file_size(dir + "/ONEL.DAT"), 0u);
    fake::startMachine(host);
    code = runWith(dos("ONEL.DAT"), [](pc::DosFile& file) {
        pc::setFileMode(pc::modeReadWriteDenyNone);
        pc::openOrCreateFile(file, 12200);
        static const std::string table(12200, 't');
        pc::writeRecords(file, table.data(), 1);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(contentOf("ONEL.DAT"), std::string(12200, 't'));
}

TEST_F(DosTest, ByteStreamEndsAtCtrlZOrTheEndAcrossBufferRefills) {
    std::string big(70000, 'b');
    big[65535] = 'X';
    big[65536] = 'Y';
    makeFile("BIG.TXT", big);
    makeFile("CTRLZ.TXT", std::string("ab\x1A"
                                      "cd"));
    int code = runWith(dos("big.txt"), [](pc::DosFile& file) {
        pc::setFileMode(0x01); // write only: a byte stream reads whatever the mode says
        pc::resetByteStream(file);
        size_t count = 0;
        std::string around;
        while (!pc::endOfText(file)) {
            uint8_t byte = pc::readTextByte(file);
            if (count == 65535 || count == 65536) {
                around.push_back(static_cast<char>(byte));
            }
            ++count;
        }
        EXPECT_EQ(count, 70000u);
        EXPECT_EQ(around, "XY");
        EXPECT_EQ(pc::readTextByte(file), 0x1A);
        pc::assignFile(file, DosTest::dos("CTRLZ.TXT"));
        pc::resetByteStream(file);
        EXPECT_EQ(pc::peekTextByte(file), 'a');
        EXPECT_EQ(pc::readTextByte(file), 'a');
        EXPECT_EQ(pc::readTextByte(file), 'b');
        EXPECT_TRUE(pc::endOfText(file));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(DosTest, FindFirstMatchesLikeDos) {
    makeFile("ONELLOGO.ANS", "12345");
    makeFile("onelhelp", "");
    makeFile(".hidden", "");
    fs::create_directory(dir + "/Subdir");
    makeFile("Subdir/x", "");
    struct Case {
        std::string mask;
        uint8_t attributes;
        int result;
        std::string name;
    };
    const Case cases[] = {
        {"onellogo.ans", pc::attrAnyFile, 0, "ONELLOGO.ANS"},
        {"ONELLOGO.*", 0, 0, "ONELLOGO.ANS"},
        {"ONELHELP.*", 0, 0, "onelhelp"},
        {"ONELHELP.", 0, 0, "onelhelp"},
        {"ONEL????.ANS", 0, 0, "ONELLOGO.ANS"},
        {"*.ASC", pc::attrAnyFile, pc::errorNoMoreFiles, ""},
        {"NOFILE", pc::attrAnyFile, pc::errorFileNotFound, ""},
        {"SUBDIR", 0, pc::errorFileNotFound, ""},
        {"SUBDIR", pc::attrDirectory, 0, "Subdir"},
        {"SUBDIR\\X", 0, 0, "x"},
        {".HIDDEN", 0, pc::errorFileNotFound, ""},
        {".HIDDEN", pc::attrHidden, 0, ".hidden"},
        {"NODIR\\*.*", pc::attrAnyFile, pc::errorPathNotFound, ""},
        {"*.*", pc::attrVolumeLabel, pc::errorNoMoreFiles, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        pc::SearchRecord found;
        EXPECT_EQ(pc::findFirst(dos(c.mask), c.attributes, found), c.result);
        if (c.result == 0) {
            EXPECT_EQ(found.name, c.name);
        }
    }
    pc::SearchRecord found;
    ASSERT_EQ(pc::findFirst(dos("ONELLOGO.ANS"), 0, found), 0);
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.attributes & pc::attrDirectory, 0);
}

std::string chainLog;

void firstProcedure() {
    chainLog += "first ";
}
pc::ExitProcedure savedBySecond = nullptr;
void secondProcedure() {
    chainLog += "second ";
    pc::setExitProcedure(savedBySecond);
    pc::halt(7); // a halt inside an exit procedure: the chain goes on with the new code
}
pc::ExitProcedure savedByThird = nullptr;
void thirdProcedure() {
    chainLog += "third(" + std::to_string(pc::exitCode()) + ") ";
    pc::setExitProcedure(savedByThird);
}

TEST_F(DosTest, ExitChainRunsOnceNewestFirst) {
    chainLog.clear();
    int code = pc::runProgram([] {
        pc::setExitProcedure(firstProcedure);
        savedBySecond = pc::exitProcedure();
        pc::setExitProcedure(secondProcedure);
        savedByThird = pc::exitProcedure();
        pc::setExitProcedure(thirdProcedure);
        pc::halt(3);
    });
    EXPECT_EQ(chainLog, "third(3) second first ");
    EXPECT_EQ(code, 7);
    EXPECT_EQ(host.finishedCode, 7);
    EXPECT_TRUE(host.finishedAfterStartup);
}

TEST_F(DosTest, NormalReturnEndsWithZeroAndNoProcedureMeansNotStarted) {
    EXPECT_EQ(pc::runProgram([] {}), 0);
    EXPECT_EQ(host.finishedCode, 0);
    EXPECT_FALSE(host.finishedAfterStartup);
}

TEST_F(DosTest, HeapRefusesWhatDoesNotFit) {
    pc::setHeapSize(10000);
    void* first = pc::getMemory(8003);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pc::getMemory(8003), nullptr);
    pc::freeMemory(first, 8003);
    void* again = pc::getMemory(8003);
    EXPECT_NE(again, nullptr);
    pc::freeMemory(again, 8003);
    pc::setHeapSize(100);
    EXPECT_EQ(pc::getMemory(8003), nullptr);
}

} // namespace
