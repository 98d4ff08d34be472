// Memory as a program addresses it: segment:offset wrapping at 1 MiB, the BIOS data area at boot,
// and video memory presented only when it changed.
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/pc/machine.h"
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

} // namespace
