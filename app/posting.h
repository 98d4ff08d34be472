// Posting a one-liner: the line, the incognito question, the time stamp and the author line.
#pragma once

#include "term/output.h"

#include <string_view>

namespace app {

inline constexpr char incognitoName[] = "iNCoGNiTo!";

void postOneLiner();
term::Text timeStamp();
// "|09\xC0\xC4", the time stamp, "\xC4[ |15", the name and "|09 ]"; up to 51 characters, stored cut
// to 40.
term::Text authorLine(std::string_view name);

} // namespace app
