// Memory as a program addresses it: segment:offset wrapping at 1 MiB, the BIOS data area at boot,
// and the tick count and time of day following the host's clock across midnight.
#include "platform/dos/dos.h"
#include "platform/pc/bios.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

namespace {

struct MemoryTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override { fake::startMachine(host); }
};

TEST_F(MemoryTest, SegmentAndOffsetAliasAndWrapAtOneMegabyte) {
    pc::pokeByte(0x1234, 0x0005, 0xAB);
    EXPECT_EQ(pc::peekByte(0x1000, 0x2345), 0xAB);
    pc::pokeWord(0xFFFF, 0x0010, 0xBEEF); // linear 100000h wraps to 0
    EXPECT_EQ(pc::peekWord(0x0000, 0x0000), 0xBEEF);
    pc::pokeDword(0x2000, 0xFFFE, 0x11223344);
    EXPECT_EQ(pc::peekDword(0x2000, 0xFFFE), 0x11223344u);
    EXPECT_EQ(pc::peekByte(0x3000, 0x0001), 0x11);
}

TEST_F(MemoryTest, BiosDataAreaAtBoot) {
    EXPECT_EQ(pc::peekByte(0x40, pc::biosVideoMode), 3);
    EXPECT_EQ(pc::peekWord(0x40, pc::biosScreenColumns), 80);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosScreenRowsMinusOne), 24);
    EXPECT_EQ(pc::peekWord(0x40, pc::biosCursorPositions), 0);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosShiftFlags), 0);
    EXPECT_EQ(pc::peekWord(0x40, 0x00), 0x3F8);
    EXPECT_EQ(pc::peekWord(0x40, 0x02), 0x2F8);
    EXPECT_EQ(pc::peekWord(0x40, 0x04), 0x3E8);
    EXPECT_EQ(pc::peekWord(0x40, 0x06), 0x2E8);
    EXPECT_EQ((pc::peekWord(0x40, 0x10) >> 9) & 7, 4); // four serial ports
    fake::FakeHost mono;
    pc::MachineConfig config;
    config.video = pc::VideoAdapter::mda;
    fake::startMachine(mono, config);
    EXPECT_EQ(pc::peekByte(0x40, pc::biosVideoMode), 7);
}

TEST_F(MemoryTest, TickCountFollowsTheTimeOfDay) {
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

TEST_F(MemoryTest, TickCountCrossesMidnightAsTheBiosCountDoes) {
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

TEST_F(MemoryTest, ALoopWatchingOnlyTheClockWaitsInTheHost) {
    uint32_t start = pc::peekDword(0x40, pc::biosTickCount);
    int reads = 0;
    while (pc::peekDword(0x40, pc::biosTickCount) - start < 37) { // two seconds
        ASSERT_LT(++reads, 10000) << "spinning instead of waiting";
    }
    EXPECT_GE(host.nowMicros, 2000000u);
    EXPECT_LT(host.nowMicros, 2100000u);
}

TEST_F(MemoryTest, TimeOfDay) {
    host.setTimeOfDay(13, 45, 7);
    host.advance(230000);
    pc::TimeOfDay time = pc::getTime();
    EXPECT_EQ(time.hour, 13);
    EXPECT_EQ(time.minute, 45);
    EXPECT_EQ(time.second, 7);
    EXPECT_EQ(time.hundredths, 23);
    host.setTimeOfDay(23, 59, 59);
    host.advanceSeconds(2);
    time = pc::getTime();
    EXPECT_EQ(time.hour, 0);
    EXPECT_EQ(time.second, 1);
}

TEST_F(MemoryTest, VideoWritesArePresentedOnlyWhenChanged) {
    // Enough calls into the machine for several regular checks of the screen.
    constexpr int calls = 20000;
    pc::pokeByte(pc::colourTextSegment, 0, 'X');
    host.advanceSeconds(1);
    for (int i = 0; i < calls; ++i) {
        pc::service();
    }
    ASSERT_EQ(host.presents, 1);
    EXPECT_EQ(host.lastPicture[0], 'X');
    EXPECT_EQ(host.lastPictureInfo.rows, 25);
    host.advanceSeconds(1);
    for (int i = 0; i < calls; ++i) {
        pc::service();
    }
    EXPECT_EQ(host.presents, 1);
}

TEST(Arguments, CommandLineAndEnvironment) {
    fake::FakeHost host;
    pc::MachineConfig config;
    config.arguments = {"/L", "/N2"};
    config.environment = {"HALCYONIX=C:\\HLX", "X="};
    fake::startMachine(host, config);
    EXPECT_EQ(pc::paramCount(), 2);
    EXPECT_EQ(pc::paramStr(1), "/L");
    EXPECT_EQ(pc::paramStr(2), "/N2");
    EXPECT_EQ(pc::paramStr(3), "");
    EXPECT_EQ(pc::paramStr(0), "");
    EXPECT_EQ(pc::getEnv("halcyonix"), "C:\\HLX");
    EXPECT_EQ(pc::getEnv("X"), "");
    EXPECT_EQ(pc::getEnv("HALCYON"), "");
}

} // namespace
