// The InterBBS one-liner message the Linux BBSes' walls exchange in a data echo: its text built
// from one-liners and read back, with the character set its CHRS kludge names and the pipe colour
// codes readers strip. Texts here are code page 437 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ibbs {

inline constexpr char messageToName[] = "IBBS1LINE";
inline constexpr char messageSubject[] = "InterBBS Oneliner";
inline constexpr char messageTitleLine[] = "InterBBS Oneliner";

// A line longer than this (in the message's own bytes) is no one-liner's: the message is refused
// rather than cut, so a flood never reaches the wall. The walls on the network post up to 80.
constexpr size_t maxLineLength = 255;
// A message body beyond this is refused before it is looked at.
constexpr size_t maxBodyLength = 16384;

struct OneLinerMessage {
    std::string author;
    std::string source;
    std::vector<std::string> oneLiners;
};

// What the echomail body's kludges say besides the text.
struct BodyKludges {
    std::string msgid;   // "21:1/1 5f3a01c2", empty when missing
    std::string charset; // the CHRS name ("CP437", "UTF-8"), empty when missing
};

// The text lines of the message (title, Author, Source, one Oneliner line each, with the empty
// lines between), CR-ended, without kludges, tear or origin line.
std::string buildMessageText(const OneLinerMessage& message);

enum class ParseResult {
    ok,
    notOneLiner,    // another kind of message in the same area: left alone
    noOneLinerLine, // titled or addressed as a one-liner message but carries none
    lineTooLong,    // a line beyond maxLineLength
    bodyTooLong,    // a body beyond maxBodyLength
    controlBytes,   // a control byte in the author, source or a one-liner
    unknownCharset, // a CHRS kludge naming a set this system cannot read
    badUtf8,        // says UTF-8 but is not
    missingAuthor,  // no Author: or Source: line
};

// Why a message was refused, for the log.
std::string_view describe(ParseResult result);

// The kludges of a body (lines that start with 01h, and the AREA line is none of them).
BodyKludges readKludges(std::string_view body);

// Reads a stored or packed message's body (kludges, text, tear, origin, SEEN-BY and PATH lines,
// CR or LF line ends). isOneLinerKind tells the message kind from its header (addressed to
// IBBS1LINE or titled InterBBS Oneliner); a body whose first text line is the title counts too.
// The texts come back in code page 437, trimmed, pipe codes stripped.
ParseResult parseMessage(std::string_view body, bool isOneLinerKind, OneLinerMessage& message);

// The text with every pipe colour code (a bar and two digits) taken out, also those that the
// removal of another forms.
std::string stripPipeCodes(std::string_view text);

// Code page 437 text of a message in the named character set; false when the set is unknown or
// the text is not in it.
bool toCp437(std::string_view text, std::string_view charset, std::string& cp437, ParseResult& why);

} // namespace ibbs
