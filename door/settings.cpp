// The one instance of the door-wide settings, at its defaults from program start: local mode, no
// ANSI, no time limit, the serial line fields on COM1 and interrupt line 4; the line's settings
// taken from them and the minutes left.
#include "door/settings.h"

#include "platform/dos/dos.h"

#include <algorithm>
#include <cstdint>

namespace door {

DoorSettings doorSettings;

namespace {

constexpr uint8_t minutesPerHour = 60;
constexpr uint8_t hoursPerDay = 24;

} // namespace

comm::LineSettings lineSettings() {
    return {
        .portBase = doorSettings.portBase,
        .irqVector = static_cast<uint8_t>(doorSettings.irqVector),
        .picMask = doorSettings.picMask,
        .rtsCtsFlowControl = doorSettings.rtsCtsFlowControl,
        .carrierCheck = doorSettings.carrierCheck,
    };
}

int16_t currentMinutesLeft() {
    const DoorSettings& settings = doorSettings;
    pc::TimeOfDay now = pc::getTime();
    int32_t hour = now.hour;
    // An hour below the start hour is on the next day, once the call ran across midnight (less
    // than half a day); a clock set back on the same day is not bridged.
    int32_t startHour = settings.startHour;
    if (hour < startHour && hour + hoursPerDay - startHour < hoursPerDay / 2) {
        hour += hoursPerDay;
    }
    int32_t minutes = settings.timeLimitMinutes + static_cast<int32_t>(settings.startMinute) -
                      now.minute - (hour - startHour) * minutesPerHour;
    // Within the field the minutes go back to the BBS in: a limit near its bottom with minutes
    // used would otherwise wrap to nearly the most time there is.
    return static_cast<int16_t>(std::clamp<int32_t>(minutes, INT16_MIN, INT16_MAX));
}

} // namespace door
