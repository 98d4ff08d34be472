// The posts that wait for a shared file: a node that finds the file's lock held puts its post in a
// slot of the queue beside the file, and whichever node takes the lock next writes every waiting
// post in one write through the journal, so that the lock is held once for all of them and the
// nodes that waited learn in parallel that theirs are in. Written only against the host's file
// system, like the journal.
//
// The queue is "NAME.QUE" beside "NAME.EXT": slots of 256 bytes, each "P" at offset 0 while a post
// waits in it (0 when free), at 8 the number of the write that took the post (8 bytes,
// little-endian; 0 before one did), at 16 the CRC-32 of bytes 20 up to the end of the post, at 20
// the time it was put there (8 bytes, little-endian: the order of the posts), at 28 the post's
// length (2 bytes, little-endian), and at 32 the post. A node holds the lock of its slot's first
// byte for as long as its post waits there: the slot is its own, and a slot without that lock
// belongs to a node that is gone, whose post is not written. The writes that take posts are
// counted in the journal (platform/dos/journal.h), with the count moving on in the same write that
// makes the new content stay: a post is in the file once the write numbered in its slot is counted
// there. A node killed at any moment leaves its slot to be taken again, and no post is counted as
// written that the file does not hold.
#pragma once

#include "platform/board/host.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc {

constexpr size_t postSlotSize = 256;
constexpr size_t postSlotCount = 128;
constexpr size_t postRoom = postSlotSize - 32; // the longest post a slot holds

// One node's hold on the queue: its open of the queue file and its slot.
struct PostQueue {
    int descriptor = -1; // the queue file; -1: not open
    int slot = -1;       // the slot its post waits in, -1 while it has none
};

// The queue of dataPath: the same folder and name, the extension replaced by ".QUE" (".que" when
// the name is in lower case), added when the name has none.
std::string postQueuePathFor(const std::string& dataPath);

// Opens the queue (made when missing) into queue; answers 0 or -errno, the queue then not open.
int openPostQueue(FileSystem& files, const std::string& queuePath, PostQueue& queue);

// Puts post (at most postRoom bytes) in a free slot, looked for from the one stamp picks, which
// stays the node's until closePostQueue; stamp orders the posts. Answers 0, -EBUSY when every slot
// is taken, or -errno.
int queuePost(FileSystem& files, PostQueue& queue, std::span<const uint8_t> post, uint64_t stamp);

// Whether the node's post is in the data file, at any moment and without a lock: a write took it
// whose number the journal counts.
bool postWritten(FileSystem& files, const PostQueue& queue, const std::string& journalPath);

// Under the data file's exclusive lock, after its recovery: the posts waiting in slots of nodes
// that are still there (the node's own included), oldest first, each now marked as taken by the
// write numbered write (one more than the journal counts). The slots of nodes that are gone are
// freed. Answers 0 or -errno.
int takeWaitingPosts(FileSystem& files, PostQueue& queue, uint64_t write,
                     std::vector<std::vector<uint8_t>>& posts);

// Frees the node's slot and closes the queue.
void closePostQueue(FileSystem& files, PostQueue& queue);

} // namespace pc
