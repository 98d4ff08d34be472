// Interrupt vectors in the vector table at 0000:0000, the processor's interrupt flag, and the far
// addresses given to C++ handlers: handler n lives at C800:n*4, a segment of its own, so a vector
// that holds one can be saved, replaced and restored as on DOS.
#include "platform/board/interrupts.h"

#include "platform/board/internal.h"
#include "platform/board/memory.h"

#include <vector>

namespace pc {

namespace {

constexpr uint16_t handlerSegment = 0xC800;
constexpr uint16_t handlerSpacing = 4;
constexpr size_t maxHandlers = 0x4000; // the offsets of one segment

// The program's code does not move when the machine restarts, so the handlers' addresses are kept
// across startMachine (a test may have taken one before the restart).
struct HandlerRegistry {
    std::vector<InterruptHandler> handlers;
};

HandlerRegistry handlerRegistry;

struct InterruptState {
    bool enabled = true;
    bool insideHandler = false;
};

InterruptState interruptState;

} // namespace

FarPointer getVector(uint8_t number) {
    detail::callIntoMachine();
    uint16_t at = static_cast<uint16_t>(number * 4);
    return {detail::rawWord(vectorTableSegment, static_cast<uint16_t>(at + 2)),
            detail::rawWord(vectorTableSegment, at)};
}

void setVector(uint8_t number, FarPointer address) {
    detail::callIntoMachine();
    uint16_t at = static_cast<uint16_t>(number * 4);
    detail::setRawWord(vectorTableSegment, at, address.offset);
    detail::setRawWord(vectorTableSegment, static_cast<uint16_t>(at + 2), address.segment);
}

FarPointer handlerAddress(InterruptHandler handler) {
    auto& handlers = handlerRegistry.handlers;
    size_t index = 0;
    while (index < handlers.size() && handlers[index] != handler) {
        ++index;
    }
    if (index == handlers.size()) {
        if (handlers.size() == maxHandlers) {
            return {detail::biosSegment, detail::biosIretOffset}; // no room: an IRET
        }
        handlers.push_back(handler);
    }
    return {handlerSegment, static_cast<uint16_t>(index * handlerSpacing)};
}

void disableInterrupts() {
    interruptState.enabled = false;
}

void enableInterrupts() {
    interruptState.enabled = true;
    detail::callIntoMachine();
}

bool interruptsEnabled() {
    return interruptState.enabled;
}

namespace detail {

void resetInterrupts() {
    interruptState = {};
}

bool insideHandler() {
    return interruptState.insideHandler;
}

bool callHandlerAt(uint16_t segment, uint16_t offset) {
    auto& handlers = handlerRegistry.handlers;
    if (segment != handlerSegment || offset % handlerSpacing != 0 ||
        offset / handlerSpacing >= handlers.size()) {
        return false;
    }
    InterruptHandler handler = handlers[offset / handlerSpacing];
    // As INT does: the flag is cleared on entry and IRET restores it. No call into the machine
    // from inside dispatches again, whatever the handler does with the flag.
    struct Frame {
        bool savedFlag = interruptState.enabled;
        Frame() {
            interruptState.enabled = false;
            interruptState.insideHandler = true;
        }
        ~Frame() {
            interruptState.enabled = savedFlag;
            interruptState.insideHandler = false;
        }
    } frame;
    handler();
    return true;
}

} // namespace detail

} // namespace pc
