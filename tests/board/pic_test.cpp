// The 8259: its boot mask and initialisation sequence, its request lines as the devices drive them
// (devices sharing a line make a wired OR, whose rising edge alone latches a request), and the
// UARTs' lines as the machine's configuration gives them at each start.
#include "platform/board/internal.h"
#include "platform/board/interrupts.h"
#include "platform/devices/ports.h"
#include "platform/devices/uart.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr uint8_t irq4Vector = 0x0C;

int dispatches = 0;

void countingHandler() {
    ++dispatches;
    pc::outPort(pc::picCommandPort, pc::picEndOfInterrupt);
}

struct PicLineTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override {
        fake::startMachine(host);
        dispatches = 0;
        pc::setVector(irq4Vector, pc::handlerAddress(countingHandler));
        pc::outPort(pc::picMaskPort, pc::inPort(pc::picMaskPort) & 0xEF);
    }
};

TEST(Pic, BootMaskAndInitialisationSequence) {
    fake::FakeHost host;
    fake::startMachine(host);
    uint8_t mask = pc::inPort(0x21);
    EXPECT_EQ(mask & 0x18, 0x18); // IRQ 3 and 4 masked at boot
    EXPECT_EQ(mask & 0x01, 0x00); // timer enabled
    // ICW1..ICW4 as a BIOS programs the controller, then the mask again.
    pc::outPort(0x20, 0x11);
    pc::outPort(0x21, 0x08);
    pc::outPort(0x21, 0x04);
    pc::outPort(0x21, 0x01);
    pc::outPort(0x21, 0xB8);
    EXPECT_EQ(pc::inPort(0x21), 0xB8);
}

// Two devices on IRQ 4, one step after another: each step drives one device's output and says how
// many dispatches there have been in all. A device raising its output while the other already
// holds the line high makes no edge; the line falls only when both have dropped theirs.
TEST_F(PicLineTest, DevicesSharingALineMakeOneEdgeUntilBothHaveDropped) {
    struct Step {
        uint8_t device;
        bool level;
        int dispatchesSoFar;
    };
    const Step steps[] = {
        {0, true, 1},                 // the line rises
        {2, true, 1},                 // already high: no edge
        {0, false, 1},                // device 2 still holds it
        {0, true, 1},                 // still high: no edge
        {0, false, 1}, {2, false, 1}, // both low now
        {2, true, 2},                 // a new edge
        {2, true, 2},                 // the same level again is no edge
    };
    for (const Step& step : steps) {
        pc::detail::driveIrqLine(4, step.device, step.level);
        pc::service();
        EXPECT_EQ(dispatches, step.dispatchesSoFar)
            << "device " << int(step.device) << " to " << step.level;
    }
}

TEST_F(PicLineTest, ALineOfTheMissingSecondControllerReachesNothing) {
    pc::outPort(pc::picMaskPort, 0x00);
    pc::detail::driveIrqLine(9, 0, true);
    pc::service();
    EXPECT_EQ(dispatches, 0);
    pc::outPort(pc::picCommandPort, 0x0A); // OCW3: read IRR
    EXPECT_EQ(pc::inPort(pc::picCommandPort), 0x00);
}

// COM1 and COM3 share IRQ 4. A byte that COM3 holds unserved keeps the line high, so COM1's byte
// makes no edge and is not dispatched, as on a PC's ISA bus; once COM3's byte is read, COM1's
// next change of level is an edge again.
TEST(SharedUartLine, AByteWaitingAtOnePortHidesTheOtherPortsEdge) {
    fake::FakeHost host;
    fake::Wire& com1 = host.attachWire(0);
    fake::Wire& com3 = host.attachWire(2);
    fake::startMachine(host);
    dispatches = 0;
    pc::setVector(irq4Vector, pc::handlerAddress(countingHandler));
    pc::outPort(pc::picMaskPort, pc::inPort(pc::picMaskPort) & 0xEF);
    for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x3E8}}) {
        pc::outPort(base + pc::uartRegInterruptEnable, pc::ierReceivedData);
        pc::outPort(base + pc::uartRegModemControl, pc::mcrDtr | pc::mcrRts | pc::mcrOut2);
    }
    com3.send("3");
    for (int i = 0; i < 10; ++i) {
        pc::service();
    }
    EXPECT_EQ(dispatches, 1); // COM3's byte raised the line; the handler leaves it in RBR
    com1.send("1");
    for (int i = 0; i < 10; ++i) {
        pc::service();
    }
    EXPECT_EQ(pc::inPort(0x3F8 + pc::uartRegLineStatus) & pc::lsrDataReady, pc::lsrDataReady);
    EXPECT_EQ(dispatches, 1);
    EXPECT_EQ(pc::inPort(0x3E8), '3'); // COM3 lets go; COM1 still holds the line
    pc::service();
    EXPECT_EQ(dispatches, 1);
    EXPECT_EQ(pc::inPort(0x3F8), '1'); // the line falls
    com3.send("4");
    for (int i = 0; i < 10; ++i) {
        pc::service();
    }
    EXPECT_EQ(dispatches, 2);
}

void com1Handler() {
    ++dispatches;
    pc::inPort(0x3F8);
    pc::outPort(pc::picCommandPort, pc::picEndOfInterrupt);
}

void strayHandler() {
    dispatches += 100;
    pc::outPort(pc::picCommandPort, pc::picEndOfInterrupt);
}

// Each start takes the COM ports' IRQ lines from its configuration: a byte on COM1 dispatches
// through the vector of the line that start gave it, whatever the start before gave.
TEST(UartConfiguration, TheIrqLinesAreTakenAtEachStart) {
    struct Case {
        uint8_t com1Irq;
        uint8_t vector;
    };
    const Case cases[] = {{4, 0x0C}, {5, 0x0D}, {3, 0x0B}, {4, 0x0C}};
    for (const Case& c : cases) {
        fake::FakeHost host;
        fake::Wire& wire = host.attachWire(0);
        pc::MachineConfig config;
        config.comIrq = {c.com1Irq, 3, 4, 3};
        fake::startMachine(host, config);
        dispatches = 0;
        for (uint8_t vector : {0x0B, 0x0C, 0x0D}) {
            pc::setVector(vector,
                          pc::handlerAddress(vector == c.vector ? com1Handler : strayHandler));
        }
        pc::outPort(pc::picMaskPort, 0x00);
        pc::outPort(0x3F8 + pc::uartRegInterruptEnable, pc::ierReceivedData);
        pc::outPort(0x3F8 + pc::uartRegModemControl, pc::mcrDtr | pc::mcrRts | pc::mcrOut2);
        wire.send("x");
        for (int i = 0; i < 10; ++i) {
            pc::service();
        }
        EXPECT_EQ(dispatches, 1) << "COM1 on IRQ " << int(c.com1Irq);
    }
}

} // namespace
