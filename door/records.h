// The layout of the host BBS's two records, the drop file (742 bytes) and the configuration file
// (10521 bytes): their sizes and the offsets of the fields the door knows; and the layout of the
// wall "ONEL.DAT" with the shape of a stored one-liner. Constants only, so the tools and the
// host's drop-file converter share the one layout with the door.
#pragma once

#include <cstddef>

namespace door {

constexpr size_t dropRecordSize = 742;
constexpr size_t bbsConfigRecordSize = 10521;

// Field offsets of the drop record.
namespace drop {
constexpr size_t userName = 0;  // CountedString[30]
constexpr size_t userInfo = 31; // CountedString[30]
constexpr size_t lastTime = 94; // CountedString[8]
constexpr size_t lastDate = 103;
constexpr size_t firstDate = 112;
constexpr size_t birthDate = 121;
constexpr size_t postedCount = 175; // word
constexpr size_t receivedCount = 177;
constexpr size_t accessLevel = 179;
constexpr size_t conferenceFlags = 181;
constexpr size_t callCount = 185;
constexpr size_t uploadCount = 187;
constexpr size_t downloadCount = 189;
constexpr size_t pageLength = 195;
constexpr size_t uploadBytes = 211; // longint
constexpr size_t downloadBytes = 215;
constexpr size_t killUserFlag = 222; // byte
constexpr size_t vipFlag = 231;
constexpr size_t comment = 243;    // CountedString[45]
constexpr size_t uploadWeek = 289; // longint
constexpr size_t downloadWeek = 293;
constexpr size_t topUploadCps = 298; // word
constexpr size_t topDownloadCps = 300;
constexpr size_t byteCredits = 302; // longint
constexpr size_t fileCredits = 306; // integer
constexpr size_t uploadMonth = 310; // longint
constexpr size_t downloadMonth = 314;
constexpr size_t chatRequestFlag = 323; // byte
constexpr size_t comPort = 344;         // byte
constexpr size_t baudRate = 345;        // longint
constexpr size_t lockRate = 349;
constexpr size_t minutesLeft = 355; // integer
constexpr size_t ansiFlag = 357;    // byte
constexpr size_t localFlag = 421;   // byte
} // namespace drop

// Field offsets of the configuration record.
namespace config {
constexpr size_t pipeString1 = 1863; // CountedString[10] each, 11 bytes apart
constexpr size_t pipeString2 = 1874;
constexpr size_t pipeString3 = 1885;
constexpr size_t pipeString4 = 1896;
constexpr size_t sysopChatColour = 8843;
constexpr size_t callerChatColour = 8854;
} // namespace config

// "ONEL.DAT": one table of the 100 newest one-liners, newest first, each entry a text and an
// author line, counted strings at their offsets.
constexpr size_t oneLinerEntrySize = 122;
constexpr size_t oneLinerCount = 100;
constexpr size_t oneLinerTableSize = oneLinerEntrySize * oneLinerCount; // 12200
constexpr size_t entryTextOffset = 0;
constexpr size_t entryTextRoom = 80;
constexpr size_t entryAuthorOffset = 81;
constexpr size_t entryAuthorRoom = 40;
inline constexpr char oneLinerFileName[] = "ONEL.DAT";
// A stored text begins with the marker; the author line is the lead, the time (HH:MM), the
// opener, the name and the closer.
inline constexpr char oneLinerMarker[] = "|09\xDA\xAF|15";
inline constexpr char authorLead[] = "|09\xC0\xC4";
inline constexpr char authorOpener[] = "\xC4[ |15";
inline constexpr char authorCloser[] = "|09 ]";

} // namespace door
