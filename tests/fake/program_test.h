// The fixture of tests that run a program on the fake host: a fresh emulated PC in an empty folder
// of its own, every door module at its start, the program run with the local console up, and its
// screen and files read back.
#pragma once

#include "console/primitives.h"
#include "platform/devices/crt.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

class ProgramTest : public ::testing::Test {
  protected:
    explicit ProgramTest(std::string_view folderPrefix) : scratch(folderPrefix) {}

    // A freshly booted PC with this configuration, and every module at its start.
    void boot(pc::MachineConfig config = {}) {
        fake::startMachine(host, std::move(config));
        resetDoorModules();
    }

    // Runs body as the program after the local console came up; answers the exit code.
    int runOnConsole(const std::function<void()>& body) {
        return pc::runProgram([&body] {
            console::initLocalConsole();
            body();
        });
    }

    // The screen's rows as text, trailing blanks removed.
    std::vector<std::string> screen(int lastRow = 25) {
        std::vector<std::string> rows;
        for (int row = 1; row <= lastRow; ++row) {
            rows.push_back(screenRow(row));
        }
        return rows;
    }

    // The 1-based row that shows text, or 0.
    int rowShowing(const std::string& text) {
        for (int row = 1; row <= pc::crtScreenRows(); ++row) {
            if (screenRow(row).find(text) != std::string::npos) {
                return row;
            }
        }
        return 0;
    }

    FakeHost host;
    ScratchFolder scratch;
    const std::filesystem::path& folder = scratch.path;
};

} // namespace fake
