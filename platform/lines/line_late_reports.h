// The late-report filter of a line's chain: the cursor reports still owed by a terminal that
// answered the check of its character set too late are taken out of what arrives for a while, so
// that they never reach the door as keys (ESC ends the menu). Above telnet, below DEL as BS.
#pragma once

#include "platform/lines/utf8line.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct LateReports {
    int reportsOwed = 0;
    uint64_t reportsOwedUntil = 0;
    CharsetProbe late;      // the start of a report held between reads waits in late.pending
    uint64_t heldUntil = 0; // until then
};

// The check of the terminal ended with the start of an answer cut off: the next read may complete
// it, as a late one.
void holdCutAnswer(LateReports& filter, CharsetProbe& probe);
// The check of the terminal ended without all its answers: those still owed are taken out from now
// on for lateReportMillis.
void oweReports(LateReports& filter, const CharsetProbe& probe);

// Reports are owed or the start of one is held (once the time for late ones is over, none are).
bool lateReportsActive(LateReports& filter);

// Takes the reports out, also when their bytes come in several reads; once the time for late ones
// is over, a start of one still held is the caller's.
void receiveUp(LateReports& filter, const uint8_t* bytes, size_t count, std::vector<uint8_t>& up);
// The start of a report held too long was a key (Esc) after all.
void releaseHeld(LateReports& filter, std::vector<uint8_t>& up);
int heldInputDueMillis(const LateReports& filter);

} // namespace host
