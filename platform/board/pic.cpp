// The first 8259A interrupt controller at ports 20h and 21h: request, in-service and mask
// registers, fixed priority (IRQ 0 highest), edge-triggered requests as on the PC's ISA bus with
// the devices sharing a request line as a wired OR, and the dispatch of a request to the handler
// its vector points at.
#include "platform/board/pic.h"
#include "platform/board/internal.h"
#include "platform/board/interrupts.h"

#include <array>

namespace pc {

namespace {

constexpr uint8_t firstIrqVector = 0x08;

// Command port values.
constexpr uint8_t icw1Flag = 0x10;         // bit 4: starts the initialisation sequence
constexpr uint8_t icw1NeedIcw4 = 0x01;     // ICW4 follows
constexpr uint8_t icw1Single = 0x02;       // no cascade: ICW3 is skipped
constexpr uint8_t ocw3Flag = 0x08;         // bit 3 (with bit 4 clear): OCW3, else OCW2
constexpr uint8_t ocw3ReadRegister = 0x02; // RR: bit 0 then chooses IRR or ISR
constexpr uint8_t ocw3ReadIsr = 0x01;      // RIS
constexpr uint8_t ocw2EoiMask = 0xE0;      // R, SL, EOI bits of OCW2
constexpr uint8_t ocw2SpecificEoi = 0x60;  // with the level in bits 0..2

// The mask the BIOS leaves: timer, keyboard, cascade and floppy enabled; IRQ 3, 4, 5, 7 masked.
constexpr uint8_t bootMask = 0xB8;

enum class InitStep { none, icw2, icw3, icw4 };

struct PicState {
    // The devices driving each request line high, one bit each: the line is their wired OR.
    std::array<uint8_t, 8> lineDrivers{};
    uint8_t request = 0;   // IRR
    uint8_t inService = 0; // ISR
    uint8_t mask = bootMask;
    bool readInService = false;
    InitStep initStep = InitStep::none;
    bool needIcw4 = false;
    bool single = false;
};

PicState picState;

void clearHighestInService() {
    for (int irq = 0; irq < 8; ++irq) {
        if (picState.inService & (1 << irq)) {
            picState.inService = static_cast<uint8_t>(picState.inService & ~(1 << irq));
            return;
        }
    }
}

// The request that would be acknowledged now, or -1.
int nextRequest() {
    uint8_t pending = picState.request & ~picState.mask;
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t atOrAbove = static_cast<uint8_t>((2 << irq) - 1);
        if (picState.inService & atOrAbove) {
            return -1; // something of the same or higher priority is in service
        }
        if (pending & (1 << irq)) {
            return irq;
        }
    }
    return -1;
}

void writeCommand(uint8_t value) {
    if (value & icw1Flag) {
        // ICW1 resets the controller; the vector base from ICW2 is noted nowhere, since the PC's
        // BIOS base (08h) is the only one a program restores.
        picState.request = 0;
        picState.inService = 0;
        picState.mask = 0;
        picState.readInService = false;
        picState.needIcw4 = value & icw1NeedIcw4;
        picState.single = value & icw1Single;
        picState.initStep = InitStep::icw2;
        return;
    }
    if (value & ocw3Flag) {
        if (value & ocw3ReadRegister) {
            picState.readInService = value & ocw3ReadIsr;
        }
        return;
    }
    uint8_t command = value & ocw2EoiMask;
    if (command == picEndOfInterrupt) {
        clearHighestInService();
    } else if (command == ocw2SpecificEoi) {
        picState.inService = static_cast<uint8_t>(picState.inService & ~(1 << (value & 7)));
    }
}

void writeData(uint8_t value) {
    switch (picState.initStep) {
    case InitStep::none:
        picState.mask = value;
        detail::requestService();
        return;
    case InitStep::icw2:
        picState.initStep = !picState.single    ? InitStep::icw3
                            : picState.needIcw4 ? InitStep::icw4
                                                : InitStep::none;
        return;
    case InitStep::icw3:
        picState.initStep = picState.needIcw4 ? InitStep::icw4 : InitStep::none;
        return;
    case InitStep::icw4:
        picState.initStep = InitStep::none;
        return;
    }
}

} // namespace

namespace detail {

void resetPic() {
    picState = {};
}

uint8_t inPic(uint16_t port) {
    if (port == picMaskPort) {
        return picState.mask;
    }
    return picState.readInService ? picState.inService : picState.request;
}

void outPic(uint16_t port, uint8_t value) {
    if (port == picMaskPort) {
        writeData(value);
    } else {
        writeCommand(value);
    }
}

void driveIrqLine(uint8_t irq, uint8_t device, bool level) {
    if (irq >= picState.lineDrivers.size()) {
        return;
    }
    uint8_t& drivers = picState.lineDrivers[irq];
    const bool wasHigh = drivers != 0;
    const uint8_t bit = static_cast<uint8_t>(1 << device);
    drivers = static_cast<uint8_t>(level ? drivers | bit : drivers & ~bit);
    if (!wasHigh && drivers != 0) {
        picState.request = static_cast<uint8_t>(picState.request | 1 << irq);
        requestService();
    }
}

bool interruptRequested() {
    return (picState.request & ~picState.mask) != 0;
}

void endOfInterrupt(uint8_t irq) {
    picState.inService = static_cast<uint8_t>(picState.inService & ~(1 << irq));
}

void dispatchInterrupts() {
    if ((picState.request & ~picState.mask) == 0) {
        return; // the common case, on every call into the machine
    }
    // A default handler's end of interrupt can let the next request through at once; the bound
    // keeps one call short whatever the vectors hold.
    for (int round = 0; round < 8; ++round) {
        if (!interruptsEnabled() || insideHandler() || picState.initStep != InitStep::none) {
            return;
        }
        int irq = nextRequest();
        if (irq < 0) {
            return;
        }
        uint8_t bit = static_cast<uint8_t>(1 << irq);
        picState.inService |= bit;
        picState.request = static_cast<uint8_t>(picState.request & ~bit);
        FarPointer vector = getVector(static_cast<uint8_t>(firstIrqVector + irq));
        if (!callHandlerAt(vector.segment, vector.offset)) {
            // The BIOS's dummy handler (or whatever else the vector holds) acknowledges the
            // interrupt itself, so a restored vector never leaves the line in service.
            endOfInterrupt(static_cast<uint8_t>(irq));
        }
    }
}

} // namespace detail

} // namespace pc
