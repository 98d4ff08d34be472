// Tests of the UART driver on the emulated 8250 and 8259: what open leaves in the registers, the
// receive ring's edge cases, carrier, CTS flow control, a stalled send ending the call (carrier
// loss, the 60-second rule on the virtual clock), hang-up, close and the FOSSIL test.
#include "comm/uart.h"

#include "console/ansi.h"
#include "door/settings.h"
#include "platform/board/interrupts.h"
#include "platform/devices/ports.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Register offsets and port numbers, written out here rather than taken from the driver.
constexpr uint16_t ier = 1;
constexpr uint16_t lcr = 3;
constexpr uint16_t mcr = 4;
constexpr uint16_t picMaskPort = 0x21;
constexpr uint8_t dlab = 0x80;

const char noCarrierText[] = "No carrier or carrier dropped... Returning control to BBS.";

// A wire that calls back on every carrier or CTS sample and on every transmitted byte.
struct ScriptedWire : fake::Wire {
    std::function<void(ScriptedWire&)> onSample;
    std::string sentWhileCtsLow;
    pc::ModemLines modemLines() override {
        if (onSample) {
            onSample(*this);
        }
        return Wire::modemLines();
    }
    size_t transmit(const uint8_t* bytes, size_t count) override {
        const size_t taken = Wire::transmit(bytes, count);
        if (!cts) {
            sentWhileCtsLow.append(reinterpret_cast<const char*>(bytes), taken);
        }
        return taken;
    }
};

class UartDriverTest : public ::testing::Test {
  protected:
    fake::FakeHost host;
    ScriptedWire* wire = nullptr;

    void SetUp() override { start(0); }

    // A caller on COM1..COM4 (index), the door remote on that port with its table entries.
    void start(int comIndex, uint8_t irq = 4) {
        fake::resetDoorModules();
        host.wires = {};
        host.wires[comIndex] = std::make_unique<ScriptedWire>();
        wire = static_cast<ScriptedWire*>(host.wires[comIndex].get());
        pc::MachineConfig config;
        config.comIrq[comIndex] = irq;
        fake::startMachine(host, config);
        console::initLocalConsole();
        door::doorSettings.localMode = false;
        door::doorSettings.portIndex = static_cast<uint16_t>(comIndex);
        door::doorSettings.portBase = comm::comBasePorts[comIndex];
        door::doorSettings.irqNumber = irq;
        door::doorSettings.irqVector = comm::irqVectors[irq];
        door::doorSettings.picMask = comm::irqMasks[irq];
    }
    uint16_t base() const { return door::doorSettings.portBase; }

    // Lets the UART hand over what the caller sent, one interrupt per byte, at the line's rate, to
    // a busy program (many calls into the machine a millisecond).
    void receive(const std::string& bytes) {
        wire->send(bytes);
        for (size_t i = 0; i < 4 * bytes.size() + 200; ++i) {
            host.advance(1000);
            for (int call = 0; call < 100; ++call) {
                pc::service();
            }
        }
    }
    std::string takeAll() {
        std::string taken;
        while (comm::byteAvailable()) {
            taken.push_back(static_cast<char>(comm::takeByte()));
        }
        return taken;
    }
};

TEST_F(UartDriverTest, OpenProgramsTheLineWithoutTouchingSpeedOrFormat) {
    struct Case {
        int comIndex;
        uint8_t irq;
    };
    for (const Case c : {Case{0, 4}, Case{1, 3}, Case{2, 4}, Case{3, 3}}) {
        SCOPED_TRACE(c.comIndex);
        start(c.comIndex, c.irq);
        // The BBS left the divisor latch selected, 7E1 and 2400 bit/s.
        pc::outPort(static_cast<uint16_t>(base() + lcr), dlab | 0x1A);
        pc::outPort(base(), 0x30);
        pc::outPort(static_cast<uint16_t>(base() + ier), 0x00);
        pc::outPort(static_cast<uint16_t>(base() + lcr), 0x1A);
        pc::outPort(static_cast<uint16_t>(base() + ier), 0x00);
        pc::outPort(static_cast<uint16_t>(base() + lcr), dlab | 0x1A);
        uint8_t maskBefore = pc::inPort(picMaskPort);
        pc::FarPointer vectorBefore = pc::getVector(comm::irqVectors[c.irq]);

        comm::openSerialLine(door::lineSettings());

        EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + lcr)), 0x1A); // only DLAB cleared
        EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + ier)), 0x01); // not the divisor's
        EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + mcr)), 0x0B);
        EXPECT_EQ(pc::inPort(picMaskPort), maskBefore & comm::irqMasks[c.irq]);
        pc::outPort(static_cast<uint16_t>(base() + lcr), dlab | 0x1A);
        EXPECT_EQ(pc::inPort(base()), 0x30) << "the divisor latch was written";
        EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + ier)), 0x00)
            << "interrupt enable written before the divisor latch was deselected";
        pc::outPort(static_cast<uint16_t>(base() + lcr), 0x1A);

        EXPECT_EQ(comm::serialLine.savedSerialVector, vectorBefore);
        EXPECT_EQ(pc::getVector(comm::irqVectors[c.irq]),
                  pc::handlerAddress(comm::onReceiveInterrupt));
        const comm::ReceiveRing& ring = comm::serialLine.receiveRing;
        EXPECT_EQ(ring.size, 1024);
        EXPECT_EQ(ring.count, 0);
        EXPECT_EQ(ring.readIndex, 1);
        EXPECT_EQ(ring.writeIndex, 1);
        EXPECT_EQ(ring.buffer[0], ' ');
        EXPECT_EQ(ring.buffer[1023], ' ');

        receive("hi");
        EXPECT_EQ(takeAll(), "hi");
    }
}

TEST_F(UartDriverTest, Com1Defaults) {
    door::doorSettings = {};
    EXPECT_EQ(door::doorSettings.portBase, 0x3F8);
    EXPECT_EQ(door::doorSettings.irqVector, 0x0C);
    EXPECT_EQ(door::doorSettings.picMask, 0xEF);
    door::doorSettings.localMode = false;
    pc::outPort(picMaskPort, 0xFF);
    comm::openSerialLine(door::lineSettings());
    EXPECT_EQ(pc::inPort(picMaskPort), 0xEF); // bit 4 cleared, the rest kept
    receive("x");
    EXPECT_EQ(takeAll(), "x");
}

TEST_F(UartDriverTest, FullRingKeepsItsBytesAndLosesTheNewest) {
    comm::openSerialLine(door::lineSettings());
    std::string sent;
    for (int i = 0; i < 1025; ++i) {
        sent.push_back(static_cast<char>('A' + i % 26));
    }
    sent.back() = '!';
    receive(sent);

    const comm::ReceiveRing& ring = comm::serialLine.receiveRing;
    EXPECT_TRUE(comm::byteAvailable());
    EXPECT_EQ(ring.count, 1024);
    EXPECT_EQ(ring.writeIndex, ring.readIndex);
    EXPECT_EQ(takeAll(), sent.substr(0, 1024));
    EXPECT_FALSE(comm::byteAvailable());
    EXPECT_EQ(comm::takeByte(), 0);
    EXPECT_EQ(ring.count, 0);
}

TEST_F(UartDriverTest, PositionAfter1024IsPosition1) {
    comm::openSerialLine(door::lineSettings());
    receive(std::string(1023, '.'));
    EXPECT_EQ(takeAll().size(), 1023u);
    receive("XYZ");
    const comm::ReceiveRing& ring = comm::serialLine.receiveRing;
    EXPECT_EQ(ring.buffer[1023], 'X');
    EXPECT_EQ(ring.buffer[0], 'Y');
    EXPECT_EQ(ring.buffer[1], 'Z');
    EXPECT_EQ(ring.writeIndex, 3);
    EXPECT_EQ(takeAll(), "XYZ");
    EXPECT_EQ(ring.readIndex, 3);
}

TEST_F(UartDriverTest, ClearedRingIsEmptyAndTakesNewBytes) {
    comm::openSerialLine(door::lineSettings());
    receive("old bytes");
    comm::clearReceiveRing();
    EXPECT_FALSE(comm::byteAvailable());
    EXPECT_EQ(comm::serialLine.receiveRing.writeIndex, comm::serialLine.receiveRing.readIndex);
    receive("new");
    EXPECT_EQ(takeAll(), "new");
}

TEST_F(UartDriverTest, CarrierPresent) {
    struct Case {
        bool localMode;
        bool carrierCheck;
        bool dcd;
        bool present;
    };
    const Case cases[] = {
        {true, true, false, true},
        {false, false, false, true},
        {false, true, false, false},
        {false, true, true, true},
    };
    for (const Case& c : cases) {
        start(0);
        // As start-up does: the line is opened, with the settings of that moment, only for a
        // remote call.
        door::doorSettings.localMode = c.localMode;
        door::doorSettings.carrierCheck = c.carrierCheck;
        if (!c.localMode) {
            comm::openSerialLine(door::lineSettings());
        }
        wire->dcd = c.dcd;
        EXPECT_EQ(comm::carrierPresent(), c.present) << c.localMode << c.carrierCheck << c.dcd;
    }
}

TEST_F(UartDriverTest, ReadyLineSendsAtOnce) {
    comm::openSerialLine(door::lineSettings());
    wire->cts = false; // never looked at without flow control
    for (uint8_t byte : {uint8_t{'a'}, uint8_t{0}, uint8_t{0xFF}}) {
        comm::sendByte(byte);
    }
    EXPECT_EQ(wire->sent(), std::string("a\0\xFF", 3));
}

TEST_F(UartDriverTest, FlowControlHoldsTheByteUntilCtsRises) {
    door::doorSettings.rtsCtsFlowControl = true;
    comm::openSerialLine(door::lineSettings());
    wire->cts = false;
    int samples = 0;
    wire->onSample = [&samples](ScriptedWire& w) {
        if (++samples == 50) {
            w.cts = true;
        }
    };
    comm::sendByte('c');
    EXPECT_GE(samples, 50);
    EXPECT_EQ(wire->sent(), "c");
    EXPECT_EQ(wire->sentWhileCtsLow, "");
}

TEST_F(UartDriverTest, CarrierLostDuringAStalledSendEndsTheCall) {
    comm::openSerialLine(door::lineSettings());
    wire->stalled = true;
    int samples = 0;
    wire->onSample = [&samples](ScriptedWire& w) {
        if (++samples == 30) {
            w.dcd = false;
        }
    };
    pc::FarPointer saved = comm::serialLine.savedSerialVector;
    // The first byte waits in the UART for the line; the second finds the transmitter busy.
    EXPECT_EQ(fake::haltCode([] {
                  comm::sendByte('x');
                  comm::sendByte('x');
              }),
              0);
    EXPECT_EQ(wire->sent(), "");
    EXPECT_TRUE(fake::screenShows(noCarrierText));
    EXPECT_EQ(pc::getVector(0x0C), saved); // the line was closed
    EXPECT_LT(host.nowMicros, 5'000'000u) << "the carrier is tested on every failed poll";
}

TEST_F(UartDriverTest, StalledSendEndsAfterMoreThanSixtySeconds) {
    struct Case {
        const char* stall;
        bool flowControl;
    };
    for (const Case c : {Case{"transmitter full", false}, Case{"CTS low", true}}) {
        SCOPED_TRACE(c.stall);
        start(0);
        door::doorSettings.carrierCheck = false; // only the time can end it
        door::doorSettings.rtsCtsFlowControl = c.flowControl;
        comm::openSerialLine(door::lineSettings());
        if (c.flowControl) {
            wire->cts = false;
        } else {
            wire->stalled = true;
        }
        wire->dcd = false;
        uint64_t begin = host.nowMicros;
        // On a full transmitter the first byte waits in the UART; the second finds it busy.
        EXPECT_EQ(fake::haltCode([] {
                      comm::sendByte('x');
                      comm::sendByte('x');
                  }),
                  0);
        uint64_t waited = host.nowMicros - begin;
        EXPECT_GE(waited, 61'000'000u);
        EXPECT_LT(waited, 63'000'000u);
        EXPECT_EQ(wire->sent(), "");
    }
}

// With the carrier up, the end message goes to the same stalled line: it gets a second, not
// another minute, and the sysop reads why the call ended.
TEST_F(UartDriverTest, StalledLineWithCarrierEndsWithinSixtyFiveSeconds) {
    door::doorSettings.timeLimitActive = true;
    door::doorSettings.timeLimitMinutes = 30;
    pc::TimeOfDay now = pc::getTime();
    door::doorSettings.startHour = now.hour;
    door::doorSettings.startMinute = now.minute;
    comm::openSerialLine(door::lineSettings());
    wire->stalled = true;
    uint64_t begin = host.nowMicros;
    EXPECT_EQ(fake::haltCode([] {
                  comm::sendByte('x');
                  comm::sendByte('x');
              }),
              0);
    uint64_t waited = host.nowMicros - begin;
    EXPECT_GE(waited, 61'000'000u);
    EXPECT_LT(waited, 65'000'000u);
    EXPECT_EQ(wire->sent(), "");
    EXPECT_TRUE(fake::screenShows("Line stalled for 60 seconds... Returning control to BBS."));
}

TEST_F(UartDriverTest, HangUpDropsTheModemLinesForMoreThanTwoSeconds) {
    comm::openSerialLine(door::lineSettings());
    EXPECT_TRUE(wire->dtr);
    uint64_t begin = host.nowMicros;
    comm::hangUp();
    uint64_t took = host.nowMicros - begin;
    EXPECT_GE(took, 2'900'000u); // 55 ticks and more: three whole seconds
    EXPECT_LT(took, 3'200'000u);
    EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + mcr)), 0x00);
    EXPECT_FALSE(wire->dtr);
    EXPECT_FALSE(wire->rts);
    EXPECT_EQ(wire->dtrDrops, 1);

    // No receive interrupt gets through any more (OUT2 is off).
    receive("late");
    EXPECT_FALSE(comm::byteAvailable());

    pc::FarPointer saved = comm::serialLine.savedSerialVector;
    comm::closeSerialLine();
    EXPECT_EQ(pc::getVector(0x0C), saved);
    EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + mcr)), 0x00);
}

TEST_F(UartDriverTest, CloseRestoresTheVectorAndLeavesTheLineUp) {
    pc::FarPointer original = pc::getVector(0x0C);
    comm::openSerialLine(door::lineSettings());
    comm::closeSerialLine();
    EXPECT_EQ(pc::getVector(0x0C), original);
    comm::closeSerialLine(); // the exit procedure closes a second time
    EXPECT_EQ(pc::getVector(0x0C), original);
    EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + mcr)), 0x0B);
    EXPECT_EQ(pc::inPort(static_cast<uint16_t>(base() + ier)), 0x01);
    EXPECT_TRUE(wire->dtr);
    EXPECT_EQ(wire->dtrDrops, 0);
}

TEST_F(UartDriverTest, FossilPresentOnlyWithALineAttached) {
    EXPECT_TRUE(comm::fossilPresent());
    host.wires = {};
    fake::startMachine(host);
    EXPECT_FALSE(comm::fossilPresent());
}

} // namespace
