// onel-console: attaches the sysop's terminal to the console a door serves on a Unix socket.
#include "tools/onel-console/console_viewer.h"

int main(int argc, char** argv) {
    return host::runConsoleViewer(argc, argv);
}
