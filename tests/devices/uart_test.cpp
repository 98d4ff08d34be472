// The 8250 and 8259 models driven through their ports as the door's serial driver drives them: the
// receive interrupt only when IER, OUT2 and the PIC mask allow it, IIR, end of interrupt, restored
// vectors, the line and modem status bits following the wire, the FOSSIL signature, and the lines
// flushed before each picture.
#include "platform/board/interrupts.h"
#include "platform/board/memory.h"
#include "platform/devices/crt.h"
#include "platform/devices/ports.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr uint8_t com1Vector = 0x0C;
constexpr uint8_t picCommand = 0x20;
constexpr uint8_t picMask = 0x21;
constexpr uint8_t eoi = 0x20;

struct HandlerLog {
    std::string received;
    std::vector<uint8_t> identifications;
    bool sendEoi = true;
    int calls = 0;
};
HandlerLog handlerLog;

// A receive handler as the door writes one: IIR once, RBR when it says received data, EOI.
void receiveHandler() {
    ++handlerLog.calls;
    uint8_t identification = pc::inPort(com1 + 2);
    handlerLog.identifications.push_back(identification);
    if ((identification & 0x06) == 0x04) {
        handlerLog.received.push_back(static_cast<char>(pc::inPort(com1)));
    }
    if (handlerLog.sendEoi) {
        pc::outPort(picCommand, eoi);
    }
}

struct UartTest : ::testing::Test {
    fake::FakeHost host;
    fake::Wire* wire = nullptr;

    void SetUp() override {
        handlerLog = {};
        wire = &host.attachWire(0);
        fake::startMachine(host);
    }
    void openLine(uint8_t ier = 0x01, uint8_t mcr = 0x0B, bool unmask = true) {
        pc::setVector(com1Vector, pc::handlerAddress(receiveHandler));
        if (unmask) {
            pc::outPort(picMask, pc::inPort(picMask) & 0xEF);
        }
        pc::outPort(com1 + 1, ier);
        pc::outPort(com1 + 4, mcr);
    }
    // Milliseconds of a busy program, which calls into the machine many times a millisecond;
    // bytes arrive at the line's rate.
    void serviceMany(int milliseconds = 200) {
        for (int i = 0; i < milliseconds; ++i) {
            host.advance(1000);
            for (int call = 0; call < 100; ++call) {
                pc::service();
            }
        }
    }
};

TEST_F(UartTest, ReceiveInterruptOnlyWhenIerOut2AndMaskAllowIt) {
    struct Case {
        uint8_t ier;
        uint8_t mcr;
        bool unmasked;
        bool dispatched;
    };
    const Case cases[] = {
        {0x01, 0x0B, true, true},   {0x00, 0x0B, true, false}, {0x01, 0x03, true, false},
        {0x01, 0x0B, false, false}, {0x02, 0x0B, true, true}, // THRE interrupt, not data
        {0x00, 0x00, false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        openLine(c.ier, c.mcr, c.unmasked);
        handlerLog.identifications.clear();
        handlerLog.calls = 0;
        wire->send("A");
        serviceMany();
        SCOPED_TRACE(testing::Message() << "IER " << int(c.ier) << " MCR " << int(c.mcr)
                                        << " unmasked " << c.unmasked);
        EXPECT_EQ(handlerLog.calls > 0, c.dispatched);
        EXPECT_EQ(handlerLog.received, c.ier & 1 && c.mcr & 8 && c.unmasked ? "A" : "");
    }
}

TEST_F(UartTest, HandlerSeesReceivedDataIdentificationAndBytesInOrder) {
    openLine();
    wire->send("Hi!");
    serviceMany();
    EXPECT_EQ(handlerLog.received, "Hi!");
    EXPECT_EQ(handlerLog.identifications, (std::vector<uint8_t>{0x04, 0x04, 0x04}));
    EXPECT_EQ(pc::inPort(com1 + 2), 0x01); // nothing pending any more
    EXPECT_TRUE(wire->toDoor.empty());
}

TEST_F(UartTest, WithoutEoiNoSecondDispatchAndEoiRearmsIt) {
    openLine();
    handlerLog.sendEoi = false;
    wire->send("AB");
    serviceMany();
    EXPECT_EQ(handlerLog.received, "A");
    // The second byte is in RBR, its request latched, but IRQ 4 is still in service.
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x01, 0x01);
    pc::outPort(picCommand, 0x0B); // OCW3: read ISR
    EXPECT_EQ(pc::inPort(picCommand), 0x10);
    pc::outPort(picCommand, eoi);
    handlerLog.sendEoi = true;
    serviceMany();
    EXPECT_EQ(handlerLog.received, "AB");
    EXPECT_EQ(pc::inPort(picCommand), 0x00);
}

TEST_F(UartTest, InterruptsDisabledHoldTheRequestUntilEnabled) {
    openLine();
    pc::disableInterrupts();
    wire->send("x");
    serviceMany();
    EXPECT_EQ(handlerLog.calls, 0);
    pc::enableInterrupts();
    EXPECT_EQ(handlerLog.received, "x");
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(UartTest, HandlerRunsWithInterruptsDisabledAndNeverNested) {
    static bool flagInside = true;
    static int depth = 0;
    static int deepest = 0;
    auto nested = [] {
        ++depth;
        deepest = std::max(deepest, depth);
        flagInside = pc::interruptsEnabled();
        pc::enableInterrupts(); // as the door's handler does; still no nesting
        receiveHandler();
        pc::service();
        --depth;
    };
    pc::setVector(com1Vector, pc::handlerAddress(nested));
    pc::outPort(picMask, pc::inPort(picMask) & 0xEF);
    pc::outPort(com1 + 1, 0x01);
    pc::outPort(com1 + 4, 0x0B);
    wire->send("abc");
    serviceMany();
    EXPECT_EQ(handlerLog.received, "abc");
    EXPECT_FALSE(flagInside);
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(UartTest, RestoredVectorStopsTheHandlerAndNothingHangs) {
    pc::FarPointer saved = pc::getVector(com1Vector);
    EXPECT_EQ(saved, (pc::FarPointer{0xF000, 0xFF53}));
    openLine();
    wire->send("A");
    serviceMany();
    EXPECT_EQ(handlerLog.received, "A");
    pc::setVector(com1Vector, saved);
    wire->send("B");
    serviceMany();
    EXPECT_EQ(handlerLog.received, "A");
    pc::outPort(picCommand, 0x0B);
    EXPECT_EQ(pc::inPort(picCommand), 0x00); // the BIOS handler acknowledged it
    // Put the handler back: the byte still waits in RBR and is read by polling.
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::inPort(com1), 'B');
}

TEST_F(UartTest, HandlerAddressesAreStableAndDistinct) {
    auto other = [] {};
    pc::FarPointer first = pc::handlerAddress(receiveHandler);
    EXPECT_EQ(pc::handlerAddress(receiveHandler), first);
    EXPECT_NE(pc::handlerAddress(other), first);
    EXPECT_NE(first.segment, 0xF000);
}

TEST_F(UartTest, LineStatusFollowsTheWire) {
    EXPECT_EQ(pc::inPort(com1 + 5), 0x60); // THRE and TEMT, no data
    wire->stalled = true;
    pc::outPort(com1, 'x'); // the line takes no more: the UART learns it with the next byte
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x60, 0x00);
    wire->stalled = false;
    wire->send("z");
    pc::service();
    EXPECT_EQ(pc::inPort(com1 + 5), 0x61);
    EXPECT_EQ(pc::inPort(com1), 'z');
    EXPECT_EQ(pc::inPort(com1 + 5), 0x60);
}

TEST_F(UartTest, TransmittedBytesReachTheWireAndAStallHoldsThem) {
    pc::outPort(com1, 'o');
    pc::outPort(com1, 'k');
    EXPECT_EQ(wire->sent(), "ok");
    wire->stalled = true;
    pc::outPort(com1, '!');
    EXPECT_EQ(wire->sent(), "ok");
    wire->stalled = false;
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x20, 0x20);
    EXPECT_EQ(wire->sent(), "ok!");
}

// A wire that takes only so many bytes before it must be flushed, as the real transports do, and
// can lose its carrier in its own operations, as a socket does.
struct RoomWire : fake::Wire {
    size_t room = 0;
    bool loseCarrierOnReceive = false;
    bool loseCarrierOnFlush = false;
    size_t transmit(const uint8_t* bytes, size_t count) override {
        const size_t taken = fake::Wire::transmit(bytes, std::min(count, room));
        room -= taken;
        return taken;
    }
    size_t receive(uint8_t* buffer, size_t capacity) override {
        if (loseCarrierOnReceive) {
            dcd = false;
        }
        return fake::Wire::receive(buffer, capacity);
    }
    void flush() override {
        if (loseCarrierOnFlush) {
            dcd = false; // a write to a closed connection
        }
    }
    void setModemControl(bool newDtr, bool newRts) override {
        if (dtr && !newDtr) {
            dcd = false; // our side hangs up
        }
        fake::Wire::setModemControl(newDtr, newRts);
    }
};

struct RoomWireTest : UartTest {
    RoomWire* line = nullptr;
    void SetUp() override {
        handlerLog = {};
        auto owned = std::make_unique<RoomWire>();
        line = owned.get();
        host.wires[0] = std::move(owned);
        fake::startMachine(host);
    }
};

// The sender's pattern: LSR until THRE, then THR.
bool sendOne(uint8_t byte) {
    if (!(pc::inPort(com1 + 5) & 0x20)) {
        return false;
    }
    pc::outPort(com1, byte);
    return true;
}

TEST_F(RoomWireTest, THREClearsWhenTheLineTakesNoMoreAndAHeldByteGoesWhenItDoes) {
    line->room = 1000;
    const std::string text(100, 'x');
    for (char byte : text) {
        ASSERT_TRUE(sendOne(static_cast<uint8_t>(byte)));
    }
    pc::pollLines(); // bytes are collected until the machine looks at its lines
    EXPECT_EQ(line->sent(), text);

    // The room runs out: once the line has refused bytes, THRE stays clear, and a byte written
    // then waits until the line has room again.
    line->forgetSent();
    line->room = 3;
    std::string sent;
    for (char byte : std::string("abcdef")) {
        if (!sendOne(static_cast<uint8_t>(byte))) {
            break;
        }
        sent += byte;
        pc::pollLines();
    }
    EXPECT_EQ(sent, "abcd");
    EXPECT_EQ(line->sent(), "abc");
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x60, 0x00);
    pc::outPort(com1, '!');
    pc::pollLines();
    EXPECT_EQ(line->sent(), "abc");
    line->room = 10;
    pc::pollLines();
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x20, 0x20);
    EXPECT_EQ(line->sent(), "abcd!");
}

// The lines are polled at the same interval for every sender, however it mixes its accesses: a
// carrier test, a status poll and a data write per byte.
TEST_F(RoomWireTest, LinesArePolledEvery1024AccessesForASenderThatTestsCarrierAndStatus) {
    struct CountingWire : RoomWire {
        std::vector<uint64_t> receivesAt;
        uint64_t* accesses = nullptr;
        size_t receive(uint8_t* buffer, size_t capacity) override {
            receivesAt.push_back(*accesses);
            return RoomWire::receive(buffer, capacity);
        }
    };
    auto owned = std::make_unique<CountingWire>();
    CountingWire& counting = *owned;
    host.wires[0] = std::move(owned);
    fake::startMachine(host);
    uint64_t accesses = 0;
    counting.accesses = &accesses;
    counting.room = 1u << 30;
    for (int byte = 0; byte < 20000; ++byte) {
        ++accesses;
        ASSERT_EQ(pc::inPort(com1 + 6) & 0x80, 0x80);
        ++accesses;
        ASSERT_EQ(pc::inPort(com1 + 5) & 0x20, 0x20);
        ++accesses;
        pc::outPort(com1, 'x');
    }
    ASSERT_GE(counting.receivesAt.size(), 50u);
    for (size_t i = 2; i < counting.receivesAt.size(); ++i) {
        EXPECT_EQ(counting.receivesAt[i] - counting.receivesAt[i - 1], 1024u) << i;
    }
    pc::pollLines();
    EXPECT_EQ(counting.sent().size(), 20000u);
}

// A sender's accesses keep their order and their effects: every byte arrives in order, a
// received byte interrupts at the next access, a loop that only polls the status still sees data
// come in, and a carrier the line loses shows at the next carrier test after the machine called
// the line.
TEST_F(RoomWireTest, ASendersAccessesKeepOrderInterruptsAndCarrier) {
    line->room = 100000;
    openLine();
    auto carrier = [] { return (pc::inPort(com1 + 6) & 0x80) != 0; };
    auto sendOne = [](uint8_t byte) {
        EXPECT_EQ(pc::inPort(com1 + 5) & 0x20, 0x20);
        pc::outPort(com1, byte);
    };

    std::string sent;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(carrier());
        const auto byte = static_cast<uint8_t>('a' + i % 26);
        sendOne(byte);
        sent += static_cast<char>(byte);
        if (i == 700) {
            line->send("x"); // arrives in the middle of the stream
            EXPECT_EQ(handlerLog.received, "");
            sendOne('!');
            sent += '!';
            EXPECT_EQ(handlerLog.received, "x") << "not dispatched at the next access";
        }
    }
    // A request held back by the PIC's mask goes in at the next access after the unmasking.
    pc::outPort(picMask, pc::inPort(picMask) | 0x10);
    line->send("z");
    for (uint8_t byte : {'1', '2', '3'}) {
        sendOne(byte);
        sent += static_cast<char>(byte);
    }
    EXPECT_EQ(handlerLog.received, "x");
    pc::outPort(picMask, pc::inPort(picMask) & 0xEF);
    sendOne('4');
    sent += '4';
    EXPECT_EQ(handlerLog.received, "xz") << "not dispatched at the next access after unmasking";

    pc::pollLines();
    EXPECT_EQ(line->sent(), sent);

    // Nothing written: a loop that polls the line status alone still takes in what arrives.
    pc::outPort(com1 + 1, 0x00); // no receive interrupt: the program polls for data
    line->toDoor.push_back('y'); // arrives without the host telling the machine
    int polls = 0;
    while (!(pc::inPort(com1 + 5) & 0x01)) {
        ASSERT_LT(++polls, 5000) << "the status poll never saw the byte";
    }
    EXPECT_EQ(pc::inPort(com1), 'y');

    line->loseCarrierOnReceive = true;
    pc::pollLines();
    EXPECT_EQ(pc::inPort(com1 + 6) & 0x88, 0x08); // DCD off, its delta set
}

// The other ways such a line loses its carrier: the machine flushing it (here while it idles), and
// the program dropping DTR. Either shows at the next carrier test.
TEST_F(RoomWireTest, ALineLosesCarrierWhenFlushedOrHungUp) {
    for (bool byFlush : {true, false}) {
        SCOPED_TRACE(byFlush);
        SetUp();
        line->room = 100000;
        openLine();
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(pc::inPort(com1 + 6) & 0x80, 0x80);
            pc::outPort(com1, 'x');
        }
        if (byFlush) {
            line->loseCarrierOnFlush = true;
            host.idleLimitMicros = 1000000;
            host.keys.push_back({host.nowMicros + 200000, pc::Keystroke{'k', 0x25, 0}});
            pc::crtReadKey(); // idles in the host's wait, which flushes the lines first
        } else {
            pc::outPort(com1 + 4, 0x00);
        }
        EXPECT_EQ(pc::inPort(com1 + 6) & 0x88, 0x08);
    }
}

TEST_F(UartTest, ASenderBlockedByTheCallerWaitsInTheHostInsteadOfSpinning) {
    struct Case {
        bool stalled;
        bool cts;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        host.nowMicros = 0;
        host.idledMicros = 0;
        SetUp();
        wire->stalled = c.stalled;
        wire->cts = c.cts;
        if (c.stalled) {
            pc::outPort(com1, 'x'); // the line takes no more: the UART learns it with the next byte
        }
        host.idleLimitMicros = 60000000;
        host.type("k"); // typed meanwhile: kept for later, and no reason to stop waiting
        auto ready = [] { return (pc::inPort(com1 + 5) & 0x20) && (pc::inPort(com1 + 6) & 0x10); };
        EXPECT_THROW(
            for (int polls = 0; !ready(); ++polls) { ASSERT_LT(polls, 100000) << "spinning"; },
            fake::Stuck);
        EXPECT_GE(host.nowMicros, 60000000u);
        EXPECT_EQ(pc::crtReadKey(), 'k');
    }
}

TEST_F(UartTest, ModemStatusFollowsCarrierAndCtsWithDeltas) {
    EXPECT_EQ(pc::inPort(com1 + 6) & 0xB0, 0xB0); // DCD, DSR, CTS
    pc::inPort(com1 + 6);
    wire->dcd = false;
    uint8_t status = pc::inPort(com1 + 6);
    EXPECT_EQ(status & 0x80, 0x00);
    EXPECT_EQ(status & 0x08, 0x08); // delta DCD, then cleared by the read
    EXPECT_EQ(pc::inPort(com1 + 6) & 0x0F, 0x00);
    wire->cts = false;
    status = pc::inPort(com1 + 6);
    EXPECT_EQ(status & 0x10, 0x00);
    EXPECT_EQ(status & 0x01, 0x01);
}

TEST_F(UartTest, ModemControlReachesTheLineAndHangUpDropsDtr) {
    pc::outPort(com1 + 4, 0x0B);
    EXPECT_TRUE(wire->dtr);
    EXPECT_TRUE(wire->rts);
    pc::outPort(com1 + 4, 0x00);
    EXPECT_FALSE(wire->dtr);
    EXPECT_EQ(wire->dtrDrops, 1);
    EXPECT_EQ(pc::inPort(com1 + 4), 0x00);
}

TEST_F(UartTest, DivisorLatchAndScratchAreRegistersOfTheirOwn) {
    pc::outPort(com1 + 1, 0x01);
    pc::outPort(com1 + 3, 0x83);
    pc::outPort(com1, 0x01);
    pc::outPort(com1 + 1, 0x00);
    EXPECT_EQ(pc::inPort(com1), 0x01);
    pc::outPort(com1 + 3, 0x03);
    EXPECT_EQ(pc::inPort(com1 + 1), 0x01); // IER kept
    EXPECT_TRUE(wire->sent().empty());     // the divisor write sent nothing
    pc::outPort(com1 + 7, 0x5A);
    EXPECT_EQ(pc::inPort(com1 + 7), 0x5A);
}

TEST_F(UartTest, TransmitEmptyInterruptIsClearedByReadingIir) {
    pc::outPort(com1 + 1, 0x02);
    EXPECT_EQ(pc::inPort(com1 + 2), 0x02);
    EXPECT_EQ(pc::inPort(com1 + 2), 0x01);
    pc::outPort(com1, 'x');
    EXPECT_EQ(pc::inPort(com1 + 2), 0x02);
}

TEST_F(UartTest, LoopbackFeedsTransmitterToReceiver) {
    pc::outPort(com1 + 4, 0x1B);
    pc::outPort(com1, 'L');
    EXPECT_EQ(pc::inPort(com1 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::inPort(com1), 'L');
    EXPECT_TRUE(wire->sent().empty());
    EXPECT_EQ(pc::inPort(com1 + 6) & 0xF0, 0xB0); // RTS->CTS, DTR->DSR, OUT2->DCD
}

TEST_F(UartTest, ManyBytesArriveOneAtATimeWithNothingLost) {
    openLine();
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    wire->send(text);
    serviceMany(5000);
    EXPECT_EQ(handlerLog.received, text);
}

TEST(UartWithoutLine, PortWithoutLineIsAlwaysReadyAndHasNoCarrier) {
    fake::FakeHost host;
    fake::startMachine(host);
    EXPECT_EQ(pc::inPort(0x2F8 + 5), 0x60);
    EXPECT_EQ(pc::inPort(0x2F8 + 6) & 0xF0, 0x00);
    pc::outPort(0x2F8, 'x');
    EXPECT_EQ(pc::inPort(0x2F8 + 5), 0x60);
    EXPECT_EQ(pc::inPort(0x1234), 0xFF);
}

// The program raising DTR takes the port: one with no line is reported to the host once, however
// often it is set up; a port with a line, and the lines going down, report nothing.
TEST(UartWithoutLine, TakingAPortWithoutLineIsReportedOnce) {
    fake::FakeHost host;
    host.attachWire(0);
    fake::startMachine(host);
    for (int round = 0; round < 2; ++round) {
        pc::outPort(0x3F8 + 4, 0x0B);
        pc::outPort(0x2F8 + 4, 0x0B);
        pc::outPort(0x2F8 + 4, 0x00);
    }
    pc::outPort(0x2E8 + 4, 0x02); // RTS alone is no taking of the port
    EXPECT_EQ(host.linesMissing, std::vector<int>{1});
}

TEST(UartWithoutLine, SecondPortRaisesIrq3) {
    fake::FakeHost host;
    fake::Wire& wire = host.attachWire(1);
    fake::startMachine(host);
    handlerLog = {};
    static int calls = 0;
    calls = 0;
    pc::setVector(0x0B, pc::handlerAddress([] {
                      ++calls;
                      pc::inPort(0x2F8 + 2);
                      pc::inPort(0x2F8);
                      pc::outPort(0x20, 0x20);
                  }));
    pc::outPort(0x21, pc::inPort(0x21) & 0xF7);
    pc::outPort(0x2F8 + 1, 0x01);
    pc::outPort(0x2F8 + 4, 0x0B);
    wire.send("12");
    for (int i = 0; i < 10; ++i) {
        pc::service();
    }
    EXPECT_EQ(calls, 2);
}

TEST(Fossil, SignaturePresentExactlyWhenALineIsAttached) {
    for (bool attached : {false, true}) {
        fake::FakeHost host;
        if (attached) {
            host.attachWire(2);
        }
        fake::startMachine(host);
        pc::FarPointer vector = pc::getVector(0x14);
        uint16_t signature = pc::peekWord(vector.segment, static_cast<uint16_t>(vector.offset + 6));
        EXPECT_EQ(signature == 0x1954, attached);
        if (attached) {
            EXPECT_GE(pc::peekByte(vector.segment, static_cast<uint16_t>(vector.offset + 8)), 0x1B);
        }
    }
}

} // namespace

namespace {

// A wire that notes what it had been handed at its last flush, and a host that notes that at each
// picture it presents.
struct FlushNotingWire : fake::Wire {
    std::string flushed;
    void flush() override { flushed = fromDoor; }
};

struct PresentNotingHost : fake::FakeHost {
    FlushNotingWire* wire = nullptr;
    std::vector<std::string> flushedAtPresent;
    void present(const pc::ScreenPicture& picture) override {
        flushedAtPresent.push_back(wire->flushed);
        fake::FakeHost::present(picture);
    }
};

// The machine is the one that flushes the lines, before every picture it presents (at the regular
// rate and before a wait alike): a text sent to the caller is on its way no later than the sysop
// sees the screen.
TEST(LineFlush, TheLinesAreFlushedBeforeEachPresentedScreen) {
    PresentNotingHost host;
    auto owned = std::make_unique<FlushNotingWire>();
    host.wire = owned.get();
    host.wires[0] = std::move(owned);
    fake::startMachine(host);
    for (char byte : std::string_view("seen")) {
        pc::outPort(com1, static_cast<uint8_t>(byte));
    }
    pc::pokeByte(pc::colourTextSegment, 0, 'X');
    host.advanceSeconds(1);
    for (int i = 0; i < 20000; ++i) {
        pc::service();
    }
    ASSERT_EQ(host.flushedAtPresent.size(), 1u);
    EXPECT_EQ(host.flushedAtPresent.back(), "seen");
    pc::outPort(com1, '!');
    pc::pokeByte(pc::colourTextSegment, 0, 'Y');
    const int waits = host.waits;
    while (host.waits == waits) {
        pc::crtKeyPressed();
    }
    ASSERT_EQ(host.flushedAtPresent.size(), 2u);
    EXPECT_EQ(host.flushedAtPresent.back(), "seen!");
}

} // namespace
