// The late-report filter: the parser of the terminal check, set to the reports still owed, with
// the start of one held between reads for pieceHoldMillis.
#include "platform/lines/line_late_reports.h"

#include "platform/lines/line_filter.h"

namespace host {

void holdCutAnswer(LateReports& filter, CharsetProbe& probe) {
    if (probeAnswered(probe) || probe.pending.empty())
        return;
    filter.late.pending.swap(probe.pending);
    filter.heldUntil = lineMillis() + pieceHoldMillis;
}

void oweReports(LateReports& filter, const CharsetProbe& probe) {
    if (probeAnswered(probe))
        return;
    filter.reportsOwed = 2 - probe.reportCount;
    filter.reportsOwedUntil = lineMillis() + lateReportMillis;
}

bool lateReportsActive(LateReports& filter) {
    if (filter.reportsOwed > 0 && lineMillis() >= filter.reportsOwedUntil)
        filter.reportsOwed = 0;
    return filter.reportsOwed > 0 || !filter.late.pending.empty();
}

void receiveUp(LateReports& filter, const uint8_t* bytes, size_t count, std::vector<uint8_t>& up) {
    if (filter.reportsOwed == 0) {
        up.insert(up.end(), filter.late.pending.begin(), filter.late.pending.end());
        filter.late.pending.clear();
        up.insert(up.end(), bytes, bytes + count);
        return;
    }
    const bool wasHeld = !filter.late.pending.empty();
    filter.late.reportCount = 2 - filter.reportsOwed;
    probeReceive(filter.late, bytes, count, up);
    filter.reportsOwed = 2 - filter.late.reportCount;
    if (!wasHeld && !filter.late.pending.empty())
        filter.heldUntil = lineMillis() + pieceHoldMillis;
}

void releaseHeld(LateReports& filter, std::vector<uint8_t>& up) {
    if (filter.late.pending.empty() || lineMillis() < filter.heldUntil)
        return;
    up.insert(up.end(), filter.late.pending.begin(), filter.late.pending.end());
    filter.late.pending.clear();
}

int heldInputDueMillis(const LateReports& filter) {
    return filter.late.pending.empty() ? -1 : millisUntil(filter.heldUntil);
}

} // namespace host
