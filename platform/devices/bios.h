// The video BIOS (INT 10h) services the program calls, beside the BIOS data area's fields
// (bios_data.h) that the program reads.
#pragma once

#include "platform/board/bios_data.h"

#include <cstdint>

namespace pc {

struct Registers {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
};

// INT 10h. Served: AH=02h set cursor position (BH page, DH row, DL column, 0-based), AH=03h read
// cursor position, AH=0Fh video mode, AH=12h BL=10h EGA information (an EGA or VGA answers in BX
// and CX; CGA and MDA leave the registers alone). Other functions leave the registers unchanged.
void videoInterrupt(Registers& registers);

} // namespace pc
