// The serial line: a direct 8250 UART driver. Received bytes arrive by interrupt into the receive
// ring; bytes are sent by polling the line status, with optional CTS flow control and a time-out;
// carrier is read from the modem status register. The line comes from the BBS already programmed:
// speed and character format are never touched. Open takes the line's settings; a line lost while
// sending goes to the hook that key input installs.
#pragma once

#include "platform/board/interrupts.h"
#include "platform/devices/ports.h"
#include "platform/devices/uart.h"

#include <array>
#include <cstdint>

namespace comm {

using pc::comBasePorts;
// IRQ 0..7 sit on the first controller's vectors 08h..0Fh, IRQ 8..15 on the second's 70h..77h.
constexpr std::array<uint8_t, 16> irqVectors = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                                0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
// AND masks for the first controller's mask register; IRQ 8..15 open only the cascade input.
constexpr std::array<uint8_t, 16> irqMasks = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                                              0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};

constexpr int16_t receiveRingSize = 1024;

// Positions 1..1024 are buffer[0..1023]. The handler alone writes the buffer and writeIndex,
// takeByte alone moves readIndex; both change count, one step at a time.
struct ReceiveRing {
    std::array<uint8_t, receiveRingSize> buffer{};
    int16_t size = 0;
    int16_t count = 0;
    int16_t writeIndex = 1;
    int16_t readIndex = 1;
};

// How the line is reached and watched, handed to open. No line is opened in local mode, so the
// carrier is watched only once a line is open with the check on.
struct LineSettings {
    uint16_t portBase = pc::comBasePorts[0];
    uint8_t irqVector = 0x0C;
    uint8_t picMask = 0xEF;
    bool rtsCtsFlowControl = false;
    bool carrierCheck = false;
};

struct SerialLine {
    ReceiveRing receiveRing;
    LineSettings settings;
    pc::FarPointer savedSerialVector;
    bool sendTimedOut = false; // the line took nothing for a minute: the call is being ended
    // Called when the carrier is lost or the line stalls while a byte waits to be sent; it ends
    // the call and does not return (key input installs its endCall here at start).
    void (*lineLost)() = nullptr;
};

extern SerialLine serialLine;

// What the sender's operations below use; they are inline, as a display calls them for every
// byte it sends.
namespace detail {

inline uint16_t port(uint16_t offset) {
    return static_cast<uint16_t>(serialLine.settings.portBase + offset);
}

inline bool readyToSend() {
    if (!(pc::inPort(port(pc::uartRegLineStatus)) & pc::lsrThrEmpty)) {
        return false;
    }
    return !serialLine.settings.rtsCtsFlowControl ||
           (pc::inPort(port(pc::uartRegModemStatus)) & pc::msrCts);
}

// The transmitter was found busy: polls until it is ready, ending the call when the carrier is
// lost or it stays busy for a minute (after that, for a second: the line is known to be stalled).
// The clock is read only from here, so a ready transmitter costs no tick read.
void waitToSend();

} // namespace detail

bool fossilPresent();
void openSerialLine(const LineSettings& settings);
void closeSerialLine();

inline bool carrierPresent() {
    if (!serialLine.settings.carrierCheck) {
        return true;
    }
    return (pc::inPort(detail::port(pc::uartRegModemStatus)) & pc::msrDcd) != 0;
}

inline void sendByte(uint8_t byte) {
    // THR's port is taken before the status reads, which call into the machine: after them the
    // compiler would read the setting again.
    const uint16_t data = detail::port(pc::uartRegData);
    if (!detail::readyToSend()) {
        detail::waitToSend();
    }
    pc::outPort(data, byte);
}

bool byteAvailable();
uint8_t takeByte();
void clearReceiveRing();
void hangUp();
void onReceiveInterrupt();

} // namespace comm
