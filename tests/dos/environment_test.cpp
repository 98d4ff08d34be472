// The DOS calls of the program's surroundings: the time of day across midnight, the command line
// and the environment.
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

namespace {

struct DosTimeTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override { fake::startMachine(host); }
};

TEST_F(DosTimeTest, TimeOfDay) {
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
