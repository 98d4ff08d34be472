// Reading "onel-ibbs.conf": every key known, each required one present, the address and the area
// type checked, so that a typo stops the mail event with its line rather than sending nowhere.
#include "ibbs/settings.h"

#include "platform/terminal/cp437.h"

#include <filesystem>
#include <fstream>

namespace ibbs {

namespace {

constexpr size_t maxPasswordLength = 8;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string fromFolder(const std::string& folder, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return (std::filesystem::path(folder) / path).lexically_normal().string();
}

} // namespace

std::string loadSettings(const std::string& path, Settings& settings) {
    settings = {};
    std::ifstream in(path);
    if (!in) {
        return "cannot read " + path;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    settings.wallFolder = folder.empty() ? "." : folder.string();
    std::string line;
    int number = 0;
    bool haveAddress = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';') {
            continue;
        }
        const size_t equals = content.find('=');
        const std::string where = path + " line " + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            return where + "no \"key = value\"";
        }
        const std::string key = trimmed(content.substr(0, equals));
        const std::string value = trimmed(content.substr(equals + 1));
        if (key == "area") {
            settings.area = value;
        } else if (key == "address") {
            const auto address = parseAddress(value);
            if (!address) {
                return where + "\"" + value + "\" is no address of the form zone:net/node";
            }
            settings.address = *address;
            haveAddress = true;
        } else if (key == "bbs") {
            settings.bbsName = host::utf8ToCp437(value);
        } else if (key == "inbound") {
            settings.inbound = fromFolder(settings.wallFolder, value);
        } else if (key == "area-path") {
            settings.areaPath = fromFolder(settings.wallFolder, value);
        } else if (key == "area-type") {
            if (value != "msg" && value != "jam") {
                return where + "area-type \"" + value + "\" is neither msg nor jam";
            }
            settings.jamArea = value == "jam";
        } else if (key == "origin") {
            settings.origin = host::utf8ToCp437(value);
        } else if (key == "log") {
            settings.logPath = fromFolder(settings.wallFolder, value);
        } else if (key == "packet-password") {
            if (value.size() > maxPasswordLength) {
                return where + "a packet password has at most 8 characters";
            }
            settings.packetPassword = value;
        } else {
            return where + "unknown key \"" + key + "\"";
        }
    }
    if (settings.area.empty() || settings.area.find_first_of(" \t") != std::string::npos) {
        return path + ": area (the echo's tag, one word) is missing";
    }
    if (!haveAddress) {
        return path + ": address is missing";
    }
    if (settings.bbsName.empty()) {
        return path + ": bbs (the BBS name) is missing";
    }
    if (settings.inbound.empty() || settings.areaPath.empty()) {
        return path + ": inbound and area-path are both needed";
    }
    if (settings.origin.empty()) {
        settings.origin = settings.bbsName;
    }
    if (settings.logPath.empty()) {
        settings.logPath = fromFolder(settings.wallFolder, defaultLogName);
    }
    return {};
}

} // namespace ibbs
