// The program entry: the POSIX host brings up the emulated PC around the door program and answers
// its exit code. The signal handlers come first of all, before any static initialisation.
#include "app/menu.h"
#include "platform/host/run.h"
#include "platform/host/signals.h"

namespace {

// Run by the dynamic loader before the initialisers of the shared libraries and of every module:
// from here on SIGTERM, SIGHUP and SIGINT end the door through its normal exit, never by the
// default action. Only the loader's own work comes before it.
void installSignalsFirst(int, char**, char**) {
    host::installSignalHandlers();
}

using Preinit = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".preinit_array")]] const Preinit preinitSignals = installSignalsFirst;

} // namespace

int main(int argc, char** argv) {
    return host::runDoor(argc, argv, app::runDoorProgram);
}
