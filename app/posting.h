// Posting a one-liner: the line, the incognito question, the time stamp and the author line.
#pragma once

#include "term/output.h"

namespace app {

inline constexpr char oneLinerMarker[] = "|09\xDA\xAF|15";
inline constexpr char incognitoName[] = "iNCoGNiTo!";

void postOneLiner();
term::Text timeStamp();

} // namespace app
