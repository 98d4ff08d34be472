// onel-console, the viewer of a door's served console: it attaches to the socket a door serves
// (named, or the only one running in the default folder; with several it lists them), shows the
// door's screen in the terminal with the front end's own drawing code, rings the door's bell and
// sends the sysop's keys as local keystrokes. Ctrl-] detaches and leaves the door running.
#pragma once

namespace host {

// The key that detaches; it never reaches the door.
constexpr char detachKey = 0x1D; // Ctrl-]

constexpr int viewerExitDone = 0;       // detached, the door ended, or the list was shown
constexpr int viewerExitNoDoor = 1;     // nothing to attach to, or the door refused
constexpr int viewerExitUsage = 2;      // arguments it does not take
constexpr int viewerExitNoTerminal = 3; // no terminal to show the console in

// The program: answers its exit code.
int runConsoleViewer(int argc, char** argv);

} // namespace host
