// A door's folder for a test, and onel-drop run from it.
#include "tests/e2e/support/door_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace e2e {

std::filesystem::path makeDoorFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make " << pattern;
        return {};
    }
    const std::filesystem::path folder = pattern;
    for (const char* name : {"ONELLOGO.ANS", "ONELLOGO.ASC", "ONELHELP"}) {
        std::filesystem::copy_file(std::filesystem::path(ONEL_SOURCE_DIR) / "demo" / name,
                                   folder / name);
    }
    return folder;
}

std::string dropTool(const std::string& arguments) {
    const std::string command = std::string(ONEL_DROP_TOOL) + " " + arguments;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char chunk[512];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

} // namespace e2e
