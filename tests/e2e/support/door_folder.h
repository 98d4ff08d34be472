// End-to-end test support: a door's folder of its own, and the drop-file tool run on it.
//
//   fs::path dir = e2e::makeDoorFolder("onel-sysop");   // /tmp/onel-sysop-XXXXXX with the demo's
//   e2e::dropTool("drop " + (dir / "HLXDOOR.DA0").string() + " comPort=1");   // display files
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

// A new folder under /tmp named from prefix, holding the demo's logo and help files; empty when
// it cannot be made (the test fails there).
std::filesystem::path makeDoorFolder(const std::string& prefix);
// Runs onel-drop with arguments (shell words); answers its standard output. A failing run fails
// the test.
std::string dropTool(const std::string& arguments);

} // namespace e2e
