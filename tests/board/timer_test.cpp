// The timer's tick count at 0040:006C following the host's clock across midnight, and a loop that
// watches only the clock waiting in the host instead of spinning.
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

namespace {

struct TimerTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override { fake::startMachine(host); }
};

TEST_F(TimerTest, TickCountFollowsTheTimeOfDay) {
    struct Case {
        int hour, minute, second;
        uint32_t ticks;
    };
    // ticks = seconds * 1193180 / 65536, truncated.
    const Case cases[] = {
        {0, 0, 0, 0}, {0, 0, 1, 18}, {1, 0, 0, 65543}, {12, 0, 0, 786520}, {23, 59, 59, 1573021}};
    for (const Case& c : cases) {
        host.setTimeOfDay(c.hour, c.minute, c.second);
        EXPECT_EQ(pc::peekDword(0x40, pc::biosTickCount), c.ticks) << c.hour << ":" << c.minute;
    }
}

TEST_F(TimerTest, TickCountCrossesMidnightAsTheBiosCountDoes) {
    host.setTimeOfDay(23, 59, 59);
    host.advance(900000);
    EXPECT_EQ(pc::peekDword(0x40, pc::biosTickCount), 1573038u);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosMidnightFlag), 0);
    host.advance(99990); // the count reaches 1800h:00B0h a moment before midnight and restarts
    EXPECT_EQ(pc::peekDword(0x40, pc::biosTickCount), 0u);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosMidnightFlag), 1);
    host.advanceSeconds(10);
    EXPECT_EQ(pc::peekWord(0x40, pc::biosTickCount), 182);
    // Reading any byte of the count brings it up to date.
    host.advanceSeconds(10);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosTickCount + 1), 364 >> 8);
}

TEST_F(TimerTest, ALoopWatchingOnlyTheClockWaitsInTheHost) {
    uint32_t start = pc::peekDword(0x40, pc::biosTickCount);
    int reads = 0;
    while (pc::peekDword(0x40, pc::biosTickCount) - start < 37) { // two seconds
        ASSERT_LT(++reads, 10000) << "spinning instead of waiting";
    }
    EXPECT_GE(host.nowMicros, 2000000u);
    EXPECT_LT(host.nowMicros, 2100000u);
}

} // namespace
