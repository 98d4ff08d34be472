// A JAM message base as a tosser writes it: the header file NAME.jhr (a 1024-byte base header,
// then each message's 76-byte header and its subfields), the index NAME.jdx (8 bytes a message:
// the recipient's CRC and the header's offset) and the texts in NAME.jdt. Read only.
#pragma once

#include "ibbs/ftn.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ibbs {

constexpr size_t jamBaseHeaderSize = 1024;
constexpr size_t jamMessageHeaderSize = 76;

struct JamEntry {
    uint32_t number = 0;
    std::optional<FtnMessage> message; // empty when damaged or deleted
    std::string problem;               // why it is empty; "" for a deleted one
};

// The messages numbered above after, in number order; the body has the subfields' MSGID and
// kludges as ^A lines in front of the text. problem tells a base that cannot be read at all.
std::vector<JamEntry> readJamBase(const std::string& basePath, uint32_t after,
                                  std::string& problem);

} // namespace ibbs
