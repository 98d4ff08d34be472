// The door-wide settings record: how the door talks to the caller, how the serial line is
// reached, where the BBS's files lie and the caller's time limit. Filled at start-up by the first
// switch pass, the drop file and the second switch pass, in that order; and the caller's minutes
// left, counted from the time limit and its start.
#pragma once

#include "comm/uart.h"
#include "platform/devices/uart.h"
#include "platform/dos/counted_string.h"

#include <cstdint>

namespace door {

struct DoorSettings {
    bool ansiEnabled = false;
    bool localMode = true;
    bool quietMode = false;
    bool rtsCtsFlowControl = false;
    bool carrierCheck = true;
    uint16_t portBase = pc::comBasePorts[0]; // COM1 on interrupt line 4
    uint16_t portIndex = 0;
    uint8_t irqNumber = 0;
    uint16_t irqVector = 0x0C; // only the low byte is used
    uint8_t picMask = 0xEF;
    bool fossilCheck = true;
    char nodeChar = '0';
    pc::CountedString<79> dropPath; // ends in "\" when not empty
    pc::CountedString<79> bbsPath;
    bool comSwitchGiven = false;
    bool irqSwitchGiven = false;
    bool localSwitchGiven = false;
    int16_t timeLimitMinutes = 0;
    bool timeLimitActive = false;
    uint16_t startHour = 0;
    uint16_t startMinute = 0;
};

extern DoorSettings doorSettings;

// What the serial line is opened with: the port, interrupt and checks these settings name.
comm::LineSettings lineSettings();

// The minutes left of the time limit at this time of day; zero or below once it has passed.
int16_t currentMinutesLeft();

} // namespace door
