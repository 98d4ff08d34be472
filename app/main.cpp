// The program entry: the POSIX host brings up the emulated PC around the door program and answers
// its exit code, serving it the drop file of another BBS through the adapters of bbs/. The signal
// handlers come first of all, before any static initialisation.
#include "app/menu.h"
#include "bbs/drop_files.h"
#include "platform/host/run.h"
#include "platform/host/signals.h"

#include <optional>

namespace {

// Run by the dynamic loader before the initialisers of the shared libraries and of every module:
// from here on SIGTERM, SIGHUP and SIGINT end the door through its normal exit, never by the
// default action. Only the loader's own work comes before it.
void installSignalsFirst(int, char**, char**) {
    host::installSignalHandlers();
}

using Preinit = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".preinit_array")]] const Preinit preinitSignals = installSignalsFirst;

// ONEL_DROPFILE: the file becomes the door's own record in a private folder for the run.
host::ServedDropHooks servedDropHooks(bbs::ServedDrop& served) {
    host::ServedDropHooks hooks;
    hooks.read = [&served](const host::EnvironmentLookup& settings, std::string& error) {
        return bbs::readDropFileSetting(settings, served, error);
    };
    hooks.lineSettings = [&served](const host::EnvironmentLookup& settings) {
        return bbs::withServedLine(settings, served);
    };
    hooks.node = [&served]() -> std::optional<int64_t> {
        return served.given ? std::optional<int64_t>(served.drop.node) : std::nullopt;
    };
    hooks.write = [&served](std::vector<std::string>& doorArguments, std::string& error) {
        if (!bbs::writeServedRecord(served, error)) {
            return false;
        }
        doorArguments.insert(doorArguments.end(), served.arguments.begin(), served.arguments.end());
        return true;
    };
    hooks.remove = [&served] { bbs::removeServedRecord(served); };
    return hooks;
}

} // namespace

int main(int argc, char** argv) {
    bbs::ServedDrop served;
    return host::runDoor(argc, argv, app::runDoorProgram, servedDropHooks(served));
}
