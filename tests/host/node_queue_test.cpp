// The nodes' queue for a shared file's lock, with real processes on the host's file system: the
// lock goes to the nodes in the order they asked for it, a node killed while it waits or while
// it holds the lock lets the ones behind it go on at once, and the queue file stays small.
#include "platform/dos/lockqueue.h"
#include "platform/host/filesystem.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t slice = 50000;

struct NodeQueueTest : ::testing::Test {
    fake::ScratchFolder folder{"onel-nodequeue"};
    const std::string dataPath = (folder.path / "ONEL.DAT").string();
    const std::string queuePath = pc::queuePathFor(dataPath);
    int order[2] = {-1, -1}; // each node writes its number here once it has the lock
    int holder = -1;         // the test's own open of the file, when it holds the lock itself
    std::vector<pid_t> nodes;

    void SetUp() override { ASSERT_EQ(pipe(order), 0); }
    void TearDown() override {
        for (pid_t node : nodes) {
            kill(node, SIGKILL);
            waitpid(node, nullptr, 0);
        }
        close(order[0]);
        close(order[1]);
    }

    // A node that waits for the lock through the queue, says its number once it has it, and then
    // keeps it for good or lets it go at once.
    pid_t startNode(int number, bool keepsTheLock) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The lock belongs to the open file description, which the fork shares.
            if (holder >= 0) {
                close(holder);
            }
            pc::FileSystem& files = host::posixFileSystem();
            const int data = files.openFile(dataPath, pc::FileAccess::readWrite, true, false);
            pc::LockQueue queue;
            pc::openLockQueue(files, queuePath, queue);
            int result;
            while ((result = pc::waitLockInQueue(files, queue, data, pc::LockKind::exclusive,
                                                 slice)) == -EAGAIN) {
            }
            const char said = static_cast<char>('0' + number);
            if (write(order[1], &said, 1) != 1 || result != 0) {
                _exit(1);
            }
            while (keepsTheLock) {
                pause();
            }
            _exit(0);
        }
        nodes.push_back(pid);
        return pid;
    }

    // Waits until some node holds the lock of the queue's byte at place: it has taken that place.
    void waitUntilQueued(int64_t place) {
        const int probe = host::openFile(queuePath, pc::FileAccess::readWrite, true, false);
        ASSERT_GE(probe, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = place;
            lock.l_len = 1;
            ASSERT_EQ(fcntl(probe, F_OFD_GETLK, &lock), 0);
            if (lock.l_type != F_UNLCK) {
                break;
            }
            ASSERT_LT(Clock::now(), deadline) << "no node took place " << place;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host::closeFile(probe);
    }

    // The numbers the nodes say, in their order, count of them within the time.
    std::string saidWithin(size_t count, int millis) {
        std::string said;
        const auto deadline = Clock::now() + std::chrono::milliseconds(millis);
        while (said.size() < count && Clock::now() < deadline) {
            pollfd ready{order[0], POLLIN, 0};
            if (poll(&ready, 1, 10) == 1) {
                char number;
                if (read(order[0], &number, 1) == 1) {
                    said.push_back(number);
                }
            }
        }
        return said;
    }
};

// Another program (not in the queue) holds the lock while five nodes queue one after another.
TEST_F(NodeQueueTest, TheLockGoesToTheNodesInTheOrderTheyAsked) {
    holder = host::openFile(dataPath, pc::FileAccess::readWrite, true, false);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(host::lockFile(holder, pc::LockKind::exclusive), 0);
    for (int number = 0; number < 5; ++number) {
        startNode(number, false);
        waitUntilQueued(number);
    }
    EXPECT_EQ(saidWithin(1, 100), "") << "the holder still has the lock";
    host::closeFile(holder);
    holder = -1;
    EXPECT_EQ(saidWithin(5, 5000), "01234");
}

// A node killed in the queue, and the node that holds the lock killed: the ones behind go on at
// once, long before the ten seconds after which a lock held counts as stuck.
TEST_F(NodeQueueTest, ANodeKilledWhileWaitingOrHoldingLetsTheOthersGoOn) {
    // The first node finds the lock free and takes it without a place: the others queue from
    // place 0.
    const pid_t first = startNode(0, true);
    ASSERT_EQ(saidWithin(1, 5000), "0");
    startNode(1, false);
    waitUntilQueued(0);
    const pid_t second = startNode(2, false);
    waitUntilQueued(1);
    startNode(3, false);
    waitUntilQueued(2);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    waitpid(second, nullptr, 0);
    EXPECT_EQ(saidWithin(1, 100), "") << "the first node still holds the lock";
    // Nodes 1 and 3 both wait for the file's lock now, where the system picks the order.
    const auto start = Clock::now();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    std::string said = saidWithin(2, 5000);
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, "13");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// Many locks, each found held by another and so queued for: the last of a long run of places
// empties the file.
TEST_F(NodeQueueTest, TheQueueFileStaysSmall) {
    pc::FileSystem& files = host::posixFileSystem();
    const int other = files.openFile(dataPath, pc::FileAccess::readWrite, true, false);
    const int data = files.openFile(dataPath, pc::FileAccess::readWrite, false, false);
    pc::LockQueue queue;
    ASSERT_EQ(pc::openLockQueue(files, queuePath, queue), 0);
    int64_t largest = 0;
    for (int lock = 0; lock < 5000; ++lock) {
        ASSERT_EQ(files.lockFile(other, pc::LockKind::exclusive), 0);
        ASSERT_EQ(pc::waitLockInQueue(files, queue, data, pc::LockKind::exclusive, 0), -EAGAIN);
        largest = std::max(largest, files.fileSize(queue.descriptor));
        files.lockFile(other, pc::LockKind::unlock);
        ASSERT_EQ(pc::waitLockInQueue(files, queue, data, pc::LockKind::exclusive, 0), 0);
        files.lockFile(data, pc::LockKind::unlock);
    }
    EXPECT_EQ(largest, 4096) << "a place was taken each time, and the file emptied once";
    EXPECT_LT(files.fileSize(queue.descriptor), 5000 - 4096 + 1);
    pc::closeLockQueue(files, queue);
    files.closeFile(data);
    files.closeFile(other);
}

} // namespace
