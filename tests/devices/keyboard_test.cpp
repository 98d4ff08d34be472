// The BIOS keyboard: polling idles in the host's wait instead of spinning, extended keys come in
// two halves with their shift state, and keys beyond the BIOS buffer wait at the host in order.
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/devices/internal.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KeyboardTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override { fake::startMachine(host); }
};

TEST_F(KeyboardTest, KeyPollingWithNothingTypedWaitsInTheHost) {
    host.type("k", 2000000);
    int polls = 0;
    while (!pc::crtKeyPressed()) {
        ++polls;
        ASSERT_LT(polls, 1000) << "spinning instead of waiting";
    }
    EXPECT_GE(host.nowMicros, 2000000u);
    EXPECT_LT(host.nowMicros, 2100000u);
    EXPECT_GT(host.waits, 10);
    EXPECT_EQ(pc::crtReadKey(), 'k');
}

TEST_F(KeyboardTest, AKeyThatComesJustBeforeAnIdleWaitIsNotHeldBackByIt) {
    // The program has looked at the keyboard and found nothing; the key comes as the machine
    // is about to wait, and goes to the BIOS buffer on the way. Waiting now would hold its
    // answer back for the whole wait.
    host.type("k", 0);
    for (int i = 0; i <= pc::detail::idlePollsBeforeWait; ++i) {
        pc::detail::noteIdlePoll();
    }
    EXPECT_EQ(host.waits, 0);
    EXPECT_EQ(host.nowMicros, 0u);
    EXPECT_EQ(pc::crtReadKey(), 'k');
    // With nothing more to take, the next run of idle polls waits.
    for (int i = 0; i <= pc::detail::idlePollsBeforeWait; ++i) {
        pc::detail::noteIdlePoll();
    }
    EXPECT_EQ(host.waits, 1);
}

TEST_F(KeyboardTest, ReadKeyWaitsAndAnswersExtendedKeysInTwoHalves) {
    host.typeExtended(0x3B, pc::shiftLeft, 500000); // Shift-F1 as the host reports it
    host.type("q", 600000);
    EXPECT_EQ(pc::crtReadKey(), 0);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosShiftFlags), pc::shiftLeft);
    EXPECT_TRUE(pc::crtKeyPressed());
    EXPECT_EQ(pc::crtReadKey(), 0x3B);
    EXPECT_EQ(pc::crtReadKey(), 'q');
    EXPECT_EQ(pc::peekByte(0x40, pc::biosShiftFlags), 0);
    EXPECT_GE(host.nowMicros, 600000u);
    EXPECT_THROW(pc::crtReadKey(), fake::Stuck);
}

// The BIOS buffer holds 16 keys; the host keeps the rest until there is room, and the ring's
// wrap keeps their order.
TEST_F(KeyboardTest, KeysBeyondTheBiosBufferWaitAtTheHostInOrder) {
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
    host.type(typed, 0);
    std::string read;
    while (read.size() < typed.size()) {
        EXPECT_TRUE(pc::crtKeyPressed());
        read.push_back(static_cast<char>(pc::crtReadKey()));
    }
    EXPECT_EQ(read, typed);
    EXPECT_FALSE(pc::crtKeyPressed());
}

} // namespace
