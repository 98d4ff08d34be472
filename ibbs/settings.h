// The settings of the wall's link to a network's data echo, "onel-ibbs.conf" beside ONEL.DAT:
// "key = value" lines, '#' or ';' starting a comment line.
#pragma once

#include "ibbs/ftn.h"

#include <string>

namespace ibbs {

inline constexpr char settingsFileName[] = "onel-ibbs.conf";
inline constexpr char stateFileName[] = "onel-ibbs.state";
inline constexpr char defaultLogName[] = "onel-ibbs.log";

struct Settings {
    std::string wallFolder; // the folder of the settings file, which holds ONEL.DAT
    std::string area;       // the echo's tag, "FSX_DAT"
    FtnAddress address;     // this system's
    std::string bbsName;    // code page 437, the Source: of what goes out
    std::string inbound;    // where export leaves packets for the tosser
    // The echo's area as the tosser writes it: the folder of a *.msg area, or a JAM base's path
    // without its extensions (area-type = jam).
    std::string areaPath;
    bool jamArea = false;
    std::string origin;         // the origin line's text; the BBS name when not given
    std::string logPath;        // onel-ibbs.log beside ONEL.DAT when not given
    std::string packetPassword; // at most 8 characters, for a tosser that checks its inbound
};

// Reads the file at path; answers an empty text or what is wrong (the line and why). Relative
// paths in it are taken from the file's folder; texts are UTF-8 and kept in code page 437.
std::string loadSettings(const std::string& path, Settings& settings);

} // namespace ibbs
