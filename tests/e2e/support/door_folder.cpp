// A door's folder for a test, and onel-drop run from it.
#include "tests/e2e/support/door_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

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

Launch listeningDoor(const std::filesystem::path& folder, const std::filesystem::path& dropFolder,
                     const std::vector<std::string>& environment) {
    Launch launch;
    launch.program = ONEL_BINARY;
    launch.workingDirectory = folder.string();
    launch.environment = {"HALCYONIX=" + dropFolder.string(),
                          "ONEL_COM1=listen:127.0.0.1:0",
                          "ONEL_COM2",
                          "ONEL_COM3",
                          "ONEL_COM4",
                          "ONEL_CLOCK_RATE",
                          "ONEL_CONSOLE",
                          "ONEL_DROPFILE"};
    launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
    return launch;
}

std::string readFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace e2e
