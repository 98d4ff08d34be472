// Starting and running the program: the hardware's boot with DOS reset after it, and the run that
// ends through the exit-procedure chain however the program ends. Keeps no state of its own.
#include "platform/dos/program.h"

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace pc {

void startMachine(Host& host, const MachineConfig& config) {
    bootHardware(host, config);
    installProgramEnd(halt);
    detail::resetTextStreams();
    detail::resetDos(config.arguments, config.environment);
}

int runProgram(const std::function<void()>& program) {
    int code = 0;
    try {
        program();
        // A body that returns ends as halt(0) does, without unwinding a stack that is gone.
        code = detail::runExitChain(0);
    } catch (const Halt& end) {
        code = end.code;
    }
    endProgram(code, exitProcedureInstalled());
    return code;
}

} // namespace pc
