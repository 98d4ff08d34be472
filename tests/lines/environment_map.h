// A machine environment held in a map, for tests of what reads settings through an
// EnvironmentLookup (the lines, the drop-file setting).
#pragma once

#include "platform/lines/lines.h"

#include <map>
#include <string>

namespace linepeer {

struct Environment {
    std::map<std::string, std::string> values;
    host::EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            const auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        };
    }
};

} // namespace linepeer
