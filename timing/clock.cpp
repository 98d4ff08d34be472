// The tick stamp is the BIOS count at 0040:006C, 18.2 ticks a second from midnight; seconds passed
// are whole seconds, bridged across the count's restart at midnight.
#include "timing/clock.h"

#include "platform/board/memory.h"
#include "platform/devices/bios.h"

namespace timing {

namespace {

constexpr double ticksPerSecond = 18.2;
constexpr int32_t halfDayTicks = static_cast<int32_t>(pc::ticksPerDay / 2);

} // namespace

uint32_t tickStamp() {
    return pc::peekDword(pc::biosDataSegment, pc::biosTickCount);
}

bool secondsPassed(uint32_t stamp, uint16_t limit) {
    int32_t ticks = static_cast<int32_t>(tickStamp() - stamp);
    // The BIOS count starts again at midnight, so a wait across it comes out a day short. A
    // smaller step back is the clock being set back: no time has passed for that wait.
    if (ticks < -halfDayTicks) {
        ticks += static_cast<int32_t>(pc::ticksPerDay);
    }
    auto seconds = static_cast<int32_t>(ticks / ticksPerSecond);
    return seconds > limit;
}

} // namespace timing
