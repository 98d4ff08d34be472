// The host's file opens never wait: a FIFO (with or without a writer or reader), a device or a
// socket where the door expects a file is refused at once, and DOS's view of the folder holds only
// files and directories.
#include "platform/host/filesystem.h"

#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

TEST(FileSystem, NothingButARegularFileOpensAndNoOpenWaits) {
    fake::ScratchFolder folder{"onel-filesystem"};
    const std::string fifo = (folder.path / "HLXDOOR.DA0").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = (folder.path / "ONEL.DAT").string();
    std::ofstream(file) << "x";
    const std::string socketPath = (folder.path / "socket").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::string path;
        host::FileAccess access;
        bool create;
        int answer; // 0: a descriptor
    } cases[] = {
        {file, host::FileAccess::read, false, 0},
        {file, host::FileAccess::readWrite, true, 0},
        {fifo, host::FileAccess::read, false, -ENXIO},
        {fifo, host::FileAccess::write, false, -ENXIO},
        {fifo, host::FileAccess::readWrite, true, -ENXIO},
        {"/dev/null", host::FileAccess::read, false, -ENXIO},
        {"/dev/zero", host::FileAccess::readWrite, false, -ENXIO},
        {socketPath, host::FileAccess::read, false, -ENXIO},
        {folder.path.string(), host::FileAccess::read, false, -EISDIR},
    };
    for (const auto& c : cases) {
        const int answer = host::openFile(c.path, c.access, c.create, false);
        if (c.answer == 0) {
            ASSERT_GE(answer, 0) << c.path;
            EXPECT_EQ(fcntl(answer, F_GETFL) & O_NONBLOCK, 0) << c.path;
            host::closeFile(answer);
        } else {
            EXPECT_EQ(answer, c.answer) << c.path;
        }
    }
    // A FIFO with a writer waiting is refused the same way, and the writer is left alone.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(host::openFile(fifo, host::FileAccess::read, false, false), -ENXIO);
    close(writer);

    host::FileStatus status;
    EXPECT_EQ(host::statPath(file, status), 0);
    EXPECT_EQ(host::statPath(folder.path.string(), status), 0);
    EXPECT_TRUE(status.isDirectory);
    EXPECT_EQ(host::statPath(fifo, status), -ENXIO);
    EXPECT_EQ(host::statPath("/dev/null", status), -ENXIO);
    EXPECT_EQ(host::statPath(socketPath, status), -ENXIO);
    close(listener);
}

// Two opens of one file: each append lands after the other's, answering where it went; the
// positioned calls leave the position where it was; a byte-range lock conflicts with another
// open's lock of the same bytes or of the whole file only.
TEST(FileSystem, PositionedCallsAndRangeLocks) {
    fake::ScratchFolder folder{"onel-filesystem"};
    const std::string file = (folder.path / "ONEL.QUE").string();
    const int first = host::openFile(file, host::FileAccess::readWrite, true, false);
    const int second = host::openFile(file, host::FileAccess::readWrite, false, false);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(host::writeFile(first, "abcd", 4), 4);
    ASSERT_EQ(host::seekFile(second, 1), 0);
    EXPECT_EQ(host::writeFileAt(second, "X", 1, 3), 1);
    char bytes[4] = {};
    EXPECT_EQ(host::readFileAt(second, bytes, 4, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "abcX");
    EXPECT_EQ(host::readFile(second, bytes, 1), 1);
    EXPECT_EQ(bytes[0], 'b') << "the position stayed at 1";

    ASSERT_EQ(host::lockRange(first, host::LockKind::exclusive, 5, 1), 0);
    EXPECT_EQ(host::lockRange(second, host::LockKind::shared, 5, 1), -EAGAIN);
    EXPECT_EQ(host::lockRange(second, host::LockKind::exclusive, 4, 1), 0);
    EXPECT_EQ(host::lockRange(second, host::LockKind::exclusive, 6, 10), 0);
    EXPECT_EQ(host::lockFile(second, host::LockKind::shared), -EAGAIN);
    host::lockRange(first, host::LockKind::unlock, 5, 1);
    EXPECT_EQ(host::lockRange(second, host::LockKind::exclusive, 5, 1), 0);
    host::closeFile(first);
    host::closeFile(second);
}

// A watch of a file's closes: a wait ends at once after a close by any open of the file since the
// last wait (for reading or writing), and after its time when none came; a missing file cannot be
// watched.
TEST(FileSystem, AWatchSeesEveryCloseOfTheFileSinceTheLastWait) {
    fake::ScratchFolder folder{"onel-filesystem"};
    const std::string file = (folder.path / "ONEL.DAT").string();
    EXPECT_EQ(host::watchCloses(file), -ENOENT);
    const int kept = host::openFile(file, host::FileAccess::readWrite, true, false);
    const int watch = host::watchCloses(file);
    ASSERT_GE(watch, 0);
    const auto waits = [&](uint64_t micros) {
        const auto start = std::chrono::steady_clock::now();
        const int result = host::waitForClose(watch, micros);
        return std::make_pair(result, std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    };
    auto [idle, idleMillis] = waits(20000);
    EXPECT_EQ(idle, -EAGAIN);
    EXPECT_GE(idleMillis, 19.0);
    for (const host::FileAccess access : {host::FileAccess::read, host::FileAccess::readWrite}) {
        for (int closes = 1; closes <= 3; ++closes) {
            for (int i = 0; i < closes; ++i) {
                host::closeFile(host::openFile(file, access, false, false));
            }
            EXPECT_EQ(waits(5'000'000).first, 0) << closes << " closes";
            EXPECT_EQ(waits(1000).first, -EAGAIN) << "the closes were all reported";
        }
    }
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        host::closeFile(host::openFile(file, host::FileAccess::read, false, false));
    });
    auto [woken, wokenMillis] = waits(10'000'000);
    closer.join();
    EXPECT_EQ(woken, 0);
    EXPECT_LT(wokenMillis, 5000.0) << "the close ended the wait";
    host::endWatch(watch);
    host::closeFile(kept);
}

} // namespace
