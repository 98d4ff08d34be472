// A lock request that waits in the kernel's queue: it ends the moment the other holder lets go,
// with the lock the program's, or when its time passes, leaving no request behind.
#include "platform/host/filesystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t second = 1000000;

struct LockQueueTest : ::testing::Test {
    std::string folder;
    std::string path;
    int other = -1; // another node's open of the file
    int mine = -1;

    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "onel-lockqueue-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder + "/ONEL.DAT";
        other = host::openFile(path, host::FileAccess::readWrite, true, false);
        mine = host::openFile(path, host::FileAccess::readWrite, false, false);
        ASSERT_GE(other, 0);
        ASSERT_GE(mine, 0);
    }
    void TearDown() override {
        host::closeFile(mine);
        host::closeFile(other);
        std::filesystem::remove_all(folder);
    }
};

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST_F(LockQueueTest, TheWaitEndsTheMomentTheHolderLetsGoAndTheLockIsTaken) {
    ASSERT_EQ(host::lockFile(other, host::LockKind::exclusive), 0);
    std::thread holder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        host::lockFile(other, host::LockKind::unlock);
    });
    const auto start = Clock::now();
    EXPECT_EQ(host::waitLock(mine, host::LockKind::shared, 10 * second), 0);
    const double waited = millisSince(start);
    holder.join();
    EXPECT_GE(waited, 25.0);
    EXPECT_LT(waited, 1000.0);
    EXPECT_EQ(host::lockFile(other, host::LockKind::exclusive), -EAGAIN) << "the lock is mine";
    EXPECT_EQ(host::lockFile(other, host::LockKind::shared), 0);
}

// A lock that stays: each wait ends after its time (at most twice it, when the timer's signal came
// just before the wait began) and leaves no request behind.
TEST_F(LockQueueTest, AWaitEndsWhenItsTimePassesAndLeavesNothing) {
    ASSERT_EQ(host::lockFile(other, host::LockKind::exclusive), 0);
    for (int wait = 0; wait < 20; ++wait) {
        const auto start = Clock::now();
        EXPECT_EQ(host::waitLock(mine, host::LockKind::exclusive, 10000), -EAGAIN);
        const double waited = millisSince(start);
        EXPECT_GE(waited, 9.0);
        EXPECT_LT(waited, 500.0);
    }
    host::lockFile(other, host::LockKind::unlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host::lockFile(other, host::LockKind::exclusive), 0) << "no lock of a wait";
    EXPECT_EQ(host::waitLock(mine, host::LockKind::shared, 10000), -EAGAIN);
    host::lockFile(other, host::LockKind::unlock);
    const auto start = Clock::now();
    EXPECT_EQ(host::waitLock(mine, host::LockKind::shared, 10 * second), 0);
    EXPECT_LT(millisSince(start), 5.0) << "a free lock is taken at once";
}

} // namespace
