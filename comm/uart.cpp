// The 8250 UART driver: the receive ring filled by the interrupt handler, the polled sender with
// its CTS wait and 60-second time-out, carrier, hang-up, and the FOSSIL signature test. Holds the
// ring, the settings and the vector that open replaced, and the line-lost hook.
#include "comm/uart.h"

#include "platform/board/memory.h"
#include "platform/devices/ports.h"
#include "platform/dos/dos.h"
#include "timing/clock.h"

namespace comm {

SerialLine serialLine;

using detail::port;

namespace {

using namespace pc; // the 8250's register map and the PIC's ports

constexpr uint8_t mcrDtrRtsOut2 = mcrDtr | mcrRts | mcrOut2; // OUT2 gates the UART's IRQ line
constexpr uint8_t mcrAllOff = 0x00;                          // DTR low: the modem hangs up

// FOSSIL drivers sit at INT 14h with this word at offset 6 of their entry point.
constexpr uint8_t fossilVector = 0x14;
constexpr uint16_t fossilSignatureOffset = 6;
constexpr uint16_t fossilSignature = 0x1954;

constexpr uint8_t ringFill = 0x20; // open fills the ring with spaces
constexpr uint16_t sendTimeoutSeconds = 60;
// Once the line has stalled for a minute, the message that ends the call waits no more than this
// for the same line.
constexpr uint16_t stalledSendSeconds = 1;
constexpr uint16_t timeCheckPolls = 16;
constexpr uint16_t hangUpSeconds = 2;

int16_t nextPosition(int16_t position, int16_t size) {
    return position >= size ? int16_t{1} : static_cast<int16_t>(position + 1);
}

// Nothing more can be sent: the hook ends the call; without one the program ends here.
[[noreturn]] void loseLine() {
    if (serialLine.lineLost != nullptr) {
        serialLine.lineLost();
    }
    pc::halt(0);
}

} // namespace

namespace detail {

// The minute is measured on the clock, looked at every few failed polls: the machine idles
// between polls of a full line (a wait at most every eight of them), so a count of polls says
// nothing about the time they took, while a clock read at every poll would make each short
// wait for a line that is draining an idle one of the clock's.
void waitToSend() {
    const uint16_t limit = serialLine.sendTimedOut ? stalledSendSeconds : sendTimeoutSeconds;
    uint32_t stamp = timing::tickStamp();
    uint16_t polls = 0;
    do {
        if (!carrierPresent()) {
            loseLine();
        } else if (++polls % timeCheckPolls == 0 && timing::secondsPassed(stamp, limit)) {
            serialLine.sendTimedOut = true;
            loseLine();
        }
    } while (!readyToSend());
}

} // namespace detail

bool fossilPresent() {
    pc::FarPointer entry = pc::getVector(fossilVector);
    uint16_t word =
        pc::peekWord(entry.segment, static_cast<uint16_t>(entry.offset + fossilSignatureOffset));
    return word == fossilSignature;
}

void openSerialLine(const LineSettings& settings) {
    serialLine.settings = settings;
    ReceiveRing& ring = serialLine.receiveRing;
    ring.buffer.fill(ringFill);
    ring.writeIndex = 1;
    ring.readIndex = 1;
    ring.count = 0;
    ring.size = receiveRingSize;

    serialLine.savedSerialVector = pc::getVector(settings.irqVector);
    pc::setVector(settings.irqVector, pc::handlerAddress(onReceiveInterrupt));

    pc::outPort(picMaskPort, static_cast<uint8_t>(pc::inPort(picMaskPort) & settings.picMask));
    pc::outPort(port(uartRegLineControl),
                static_cast<uint8_t>(pc::inPort(port(uartRegLineControl)) & ~lcrDivisorLatch));
    pc::outPort(port(uartRegInterruptEnable), ierReceivedData);
    pc::outPort(port(uartRegModemControl), mcrDtrRtsOut2);
    pc::inPort(port(uartRegLineStatus)); // clears a stale line-status condition
    pc::outPort(picCommandPort, picEndOfInterrupt);
}

void closeSerialLine() {
    pc::setVector(serialLine.settings.irqVector, serialLine.savedSerialVector);
    pc::outPort(picCommandPort, picEndOfInterrupt);
}

bool byteAvailable() {
    return serialLine.receiveRing.count > 0;
}

uint8_t takeByte() {
    if (!byteAvailable()) {
        return 0;
    }
    ReceiveRing& ring = serialLine.receiveRing;
    uint8_t byte = ring.buffer[ring.readIndex - 1];
    ring.readIndex = nextPosition(ring.readIndex, ring.size);
    --ring.count; // only after the byte is read: the handler never sees its place free too early
    return byte;
}

void clearReceiveRing() {
    ReceiveRing& ring = serialLine.receiveRing;
    ring.writeIndex = ring.readIndex;
    ring.count = 0;
}

void hangUp() {
    uint32_t stamp = timing::tickStamp();
    do {
        pc::outPort(port(uartRegModemControl), mcrAllOff);
    } while (!timing::secondsPassed(stamp, hangUpSeconds));
}

void onReceiveInterrupt() {
    // Higher-priority interrupts (the timer) are served while this one runs.
    pc::enableInterrupts();
    uint8_t identification = pc::inPort(port(uartRegInterruptId));
    if ((identification & iirCauseMask) == iirReceivedData) {
        ReceiveRing& ring = serialLine.receiveRing;
        if (ring.count < ring.size) {
            ring.buffer[ring.writeIndex - 1] = pc::inPort(port(uartRegData));
            ring.writeIndex = nextPosition(ring.writeIndex, ring.size);
            ++ring.count; // only after the byte is stored
        } else {
            pc::inPort(port(uartRegData)); // ring full: the newest byte is lost
        }
    }
    pc::disableInterrupts();
    pc::outPort(picCommandPort, picEndOfInterrupt);
}

} // namespace comm
