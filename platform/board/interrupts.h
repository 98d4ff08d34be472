// Interrupt vectors and the processor's interrupt flag. A vector holds a far address; a C++
// handler is given a far address of its own, so saving and restoring a vector works as on DOS.
// Hardware interrupts are dispatched on the program's thread at its next call into the machine,
// never nested for one request line; the PIC holds the line back until its end of interrupt.
#pragma once

#include <cstdint>

namespace pc {

struct FarPointer {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool operator==(const FarPointer&) const = default;
};

using InterruptHandler = void (*)();

FarPointer getVector(uint8_t number);
void setVector(uint8_t number, FarPointer address);
// The far address at which handler is reached; the same handler always gets the same address.
FarPointer handlerAddress(InterruptHandler handler);

// CLI and STI. Interrupts are enabled when the machine starts.
void disableInterrupts();
void enableInterrupts();
bool interruptsEnabled();

} // namespace pc
