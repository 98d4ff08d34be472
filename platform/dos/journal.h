// The rollback journal of a shared data file: before a writer overwrites the file in place it
// keeps the old content in a journal beside it, so that a writer killed at any moment leaves the
// whole old content (recovered from the journal) or the whole new one. Written only against the
// host's file system, for the door and for the tools that write the same files.
//
// A journal is "NAME.JNL" beside "NAME.EXT": 8 bytes "ONELJNL2", the length N (4 bytes,
// little-endian), the CRC-32 of the N bytes (IEEE polynomial, as zlib computes it; 4 bytes,
// little-endian), the number of the writes so far that took posts waiting for the file (8 bytes,
// little-endian: see platform/dos/postqueue.h), then the N bytes of the data file's old content. A
// journal that is shorter, has another magic or a wrong CRC is not valid: its writer died while
// writing it, before the data file was touched. A valid journal of the door before the count,
// "ONELJNL1" with the content after a 16-byte header, is still recovered.
//
// The protocol: a writer holds the data file's exclusive lock, calls recoverJournal, reads, then
// writes through writeThroughJournal; a reader holds a shared lock and, when readHotJournal finds
// a valid journal (a writer died after it began to overwrite the file), reads its content instead
// of the file's. Between writes the journal file stays, its magic zeroed (not valid) and its
// count kept: a write overwrites it in place, which costs a fifth of a removal and a creation in
// the folder. The count moves on only when the new content is there for good: a valid journal
// holds the count from before its write, and the zeroing of its magic writes the new count in
// the same write, a few bytes at the file's start that a process killed cannot tear. Nothing is
// synced to the disk: the journal makes the file whole when a process dies, not when the machine
// loses power (a sync of both files costs milliseconds a write).
#pragma once

#include "platform/board/host.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

constexpr char journalMagic[] = "ONELJNL2"; // the first 8 bytes, without the terminating zero
constexpr size_t journalMagicSize = 8;
constexpr size_t journalHeaderSize = journalMagicSize + 4 + 4 + 8; // magic, length, CRC, count

// The journal of dataPath: the same folder and name, the extension replaced by ".JNL" (".jnl"
// when the name is in lower case), added when the name has none.
std::string journalPathFor(const std::string& dataPath);
// The same for another extension, given in upper case.
std::string siblingPathFor(const std::string& dataPath, std::string_view extension);

// Under the data file's exclusive lock, before it is read: a valid journal is written back over
// the data file (from offset 0, the file then cut to its length) and made invalid; an invalid one
// is left for the next write to overwrite. Answers 0 (also when there is no journal) or -errno.
int recoverJournal(FileSystem& files, int dataDescriptor, const std::string& journalPath);

// Under the data file's exclusive lock: writes the journal (made when missing, overwritten from
// offset 0) holding oldContent (what the data file holds now from its start), then newContent over
// the data file from offset 0 (bytes past it stay), then zeroes the journal's magic.
// Answers 0 once the data file holds newContent for good, or -errno; then the data file holds
// oldContent, or a valid journal is left from which the next recoverJournal (or a reader's
// readHotJournal) takes it.
int writeThroughJournal(FileSystem& files, int dataDescriptor, const std::string& journalPath,
                        std::span<const uint8_t> oldContent, std::span<const uint8_t> newContent);

// The same two on the journal kept open (openJournal: for reading and writing, made when missing)
// by a writer that opens it under the data file's exclusive lock and closes it after it lets the
// lock go: one opening for both, and no closing in the time the lock is held.
int openJournal(FileSystem& files, const std::string& journalPath);
int recoverOpenJournal(FileSystem& files, int dataDescriptor, int journalDescriptor,
                       const std::string& journalPath);
int writeThroughOpenJournal(FileSystem& files, int dataDescriptor, int journalDescriptor,
                            const std::string& journalPath, std::span<const uint8_t> oldContent,
                            std::span<const uint8_t> newContent, bool tookPosts = false);

// The number of the writes that took waiting posts, as the journal holds it (0 when it is missing
// or too short to hold one): read through the writer's open journal, or by the path at any moment
// (the count a valid journal holds is the one from before its write).
uint64_t postWritesOf(FileSystem& files, int journalDescriptor);
uint64_t postWritesAt(FileSystem& files, const std::string& journalPath);

// For a reader under a shared lock: true with content set to the journal's old content when a
// valid journal is there (a writer died in the middle of its write; a live one would hold the
// exclusive lock), which is then what the data file holds.
bool readHotJournal(FileSystem& files, const std::string& journalPath,
                    std::vector<uint8_t>& content);

} // namespace pc
