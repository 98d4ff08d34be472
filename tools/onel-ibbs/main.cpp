// onel-ibbs: joins the door's wall to a network's data echo. export leaves the one-liners posted
// at the door since the last export as InterBBS messages in a packet for the tosser; import takes
// the other systems' ones from the echo's *.msg area into ONEL.DAT. Run from the mail event.
#include "ibbs/message.h"
#include "ibbs/settings.h"
#include "ibbs/wall.h"
#include "platform/host/filesystem.h"
#include "platform/terminal/cp437.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

void printUsage(std::ostream& out) {
    out << "usage: onel-ibbs [-c FILE] export\n"
           "       onel-ibbs [-c FILE] import\n"
           "       onel-ibbs [-c FILE] list\n"
           "\n"
           "export writes the one-liners posted at the door since the last export as\n"
           "InterBBS messages in a type 2+ packet in the tosser's inbound; import takes\n"
           "the new one-liners of the echo's *.msg area or JAM base into ONEL.DAT; list\n"
           "prints the wall, newest first, without colour codes. FILE is the settings\n"
           "file (onel-ibbs.conf in the current directory when not given); ONEL.DAT,\n"
           "the state file onel-ibbs.state and the log are beside it.\n"
           "\n"
           "settings: area address bbs inbound area-path area-type origin log\n"
           "          packet-password\n";
}

ibbs::CivilTime localNow(std::time_t now) {
    std::tm parts{};
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// The run's lines in the log (with the time) and on the standard output, in UTF-8.
void writeLog(const std::string& path, std::string_view command, const ibbs::RunReport& report,
              const ibbs::CivilTime& now) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    std::ofstream log(path, std::ios::app);
    auto line = [&](const std::string& text) {
        const std::string shown = host::cp437ToUtf8(text);
        log << stamp << command << ": " << shown << '\n';
        std::cout << shown << '\n';
    };
    for (const std::string& text : report.log) {
        line(text);
    }
    if (!report.failure.empty()) {
        line("failed: " + report.failure);
    } else {
        line(command == "export" ? "exported " + std::to_string(report.exported) + ", skipped " +
                                       std::to_string(report.skipped)
                                 : "imported " + std::to_string(report.imported) + ", skipped " +
                                       std::to_string(report.skipped));
    }
    if (!log) {
        std::cerr << "onel-ibbs: cannot write the log " << path << '\n';
    }
}

int listWall(pc::FileSystem& files, const ibbs::Settings& settings) {
    std::vector<uint8_t> table;
    if (const std::string problem = ibbs::readWall(files, settings, table); !problem.empty()) {
        std::cerr << "onel-ibbs: " << host::cp437ToUtf8(problem) << '\n';
        return exitFailure;
    }
    for (const ibbs::WallEntry& entry : ibbs::entriesOf(table)) {
        std::cout << host::cp437ToUtf8(ibbs::stripPipeCodes(entry.text)) << '\n'
                  << host::cp437ToUtf8(ibbs::stripPipeCodes(entry.authorLine)) << '\n';
    }
    return exitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::string settingsPath = ibbs::settingsFileName;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            printUsage(std::cout);
            return exitOk;
        }
        if (argument == "-c" && i + 1 < argc) {
            settingsPath = argv[++i];
        } else if ((argument == "export" || argument == "import" || argument == "list") &&
                   command.empty()) {
            command = argument;
        } else {
            printUsage(std::cerr);
            return exitUsage;
        }
    }
    if (command.empty()) {
        printUsage(std::cerr);
        return exitUsage;
    }
    ibbs::Settings settings;
    if (const std::string problem = ibbs::loadSettings(settingsPath, settings); !problem.empty()) {
        std::cerr << "onel-ibbs: " << problem << '\n';
        return exitUsage;
    }
    const std::time_t now = std::time(nullptr);
    const ibbs::CivilTime local = localNow(now);
    pc::FileSystem& files = host::posixFileSystem();
    if (command == "list") {
        return listWall(files, settings);
    }
    const ibbs::RunReport report =
        command == "export" ? ibbs::runExport(files, settings, local, static_cast<uint32_t>(now))
                            : ibbs::runImport(files, settings, local);
    writeLog(settings.logPath, command, report, local);
    return report.failure.empty() ? exitOk : exitFailure;
}
