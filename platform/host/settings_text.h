// Text helpers of the machine's settings, which are read in any case (`STDIO`, `Listen:2323,RAW`).
#pragma once

#include <string>
#include <string_view>

namespace host {

inline std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

} // namespace host
