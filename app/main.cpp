// The program entry: the POSIX host brings up the emulated PC around the door program and answers
// its exit code.
#include "app/menu.h"
#include "platform/host/run.h"

int main(int argc, char** argv) {
    return host::runDoor(argc, argv, app::runDoorProgram);
}
