// End-to-end test support: a door's folder of its own, and the drop-file tool run on it.
//
//   fs::path dir = e2e::makeDoorFolder("onel-sysop");   // /tmp/onel-sysop-XXXXXX with the demo's
//   e2e::dropTool("drop " + (dir / "HLXDOOR.DA0").string() + " comPort=1");   // display files
#pragma once

#include "tests/e2e/support/terminal.h"

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A new folder under /tmp named from prefix, holding the demo's logo and help files; empty when
// it cannot be made (the test fails there).
std::filesystem::path makeDoorFolder(const std::string& prefix);
// Runs onel-drop with arguments (shell words); answers its standard output. A failing run fails
// the test.
std::string dropTool(const std::string& arguments);
// The built door started in folder, with its drop file found in dropFolder (HALCYONIX) and COM1
// listening on a free loopback port, every other machine setting of the test's own environment
// removed; environment's changes come after these and win.
Launch listeningDoor(const std::filesystem::path& folder, const std::filesystem::path& dropFolder,
                     const std::vector<std::string>& environment = {});
// The whole file, empty when it cannot be read.
std::string readFile(const std::filesystem::path& name);

} // namespace e2e
