// The queue of the nodes that wait for a shared file's lock: the lock goes to them in the order
// they asked for it, and each handover wakes one node. Written only against the host's file
// system, like the journal, for the door and for the tools that lock the same files.
//
// A node that finds the lock free takes it at once (a running node fills the gap a sleeping one
// would leave); one that finds it held queues. The queue is "NAME.QUE" beside "NAME.EXT". Its
// size counts the places taken: a node appends one byte, and the offset the byte went to is its
// place n. It locks the byte at offset n (the lock, not the byte's content, is what counts) and
// waits for a lock of byte n-1, which the node ahead holds until it has the file's lock; then it
// waits for the file's lock, where no other node of the queue waits beside it, and lets byte n go,
// so that the node behind moves up while it works. The queue only orders: the file's own lock
// still excludes. A node killed anywhere drops its locks with its process (the one behind moves
// up), and where a place cannot be had (no queue file, a read-only folder, a byte another holds
// after the queue was emptied) the node waits for the file's lock directly, as every program that
// does not know the queue does.
#pragma once

#include "platform/board/host.h"

#include <cstdint>
#include <string>

namespace pc {

// One node's hold on a queue: its open of the queue file and its place.
struct LockQueue {
    int descriptor = -1; // the queue file; -1: not open
    int64_t place = -1;  // the place taken, -1 while none is
    bool direct = false; // no place could be had: the file's lock is waited for directly
    bool turn = false;   // the node ahead has the file's lock or went
};

// The queue of dataPath: the same folder and name, the extension replaced by ".QUE" (".que" when
// the name is in lower case), added when the name has none.
std::string queuePathFor(const std::string& dataPath);

// Opens the queue (made when missing) into queue; answers 0 or -errno, the queue then not open.
int openLockQueue(FileSystem& files, const std::string& queuePath, LockQueue& queue);

// Waits for the lock of dataDescriptor through the queue (taken at once when free, else a place
// taken on the first call): 0
// once the lock is held and the place given up, -EAGAIN when the time passed first (the place is
// kept for the next call; a call waits at most twice timeoutMicros, for its turn and then for the
// lock), or -errno of the file's lock.
int waitLockInQueue(FileSystem& files, LockQueue& queue, int dataDescriptor, LockKind kind,
                    uint64_t timeoutMicros);

// Closes the queue; a place still held goes with it.
void closeLockQueue(FileSystem& files, LockQueue& queue);

} // namespace pc
