// The per-call service's state: the gates that decide when a call into the machine has work, the
// idle detection and the break checks, and what the board is wired to (the host and the machine
// loop's hooks). The machine's boot sets them all.
#include "platform/board/internal.h"

namespace pc::detail {

Wiring wiring;
ServiceGate serviceGate;
IdleState idleState;
BreakGate breakGate;

void resetService(Host& host, const MachineHooks& hooks) {
    wiring = {&host, hooks};
    serviceGate = {};
    idleState = {};
    breakGate = {};
}

} // namespace pc::detail
