// The queue of the nodes waiting for a shared file's lock: a place taken by an append, the wait
// for the node ahead on its byte's lock, the file's lock, and the place given up to the node
// behind.
#include "platform/dos/lockqueue.h"

#include "platform/dos/journal.h"

#include <cerrno>

namespace pc {

namespace {

// Places count up while the queue is never empty; the first node to find itself last once this
// many were taken empties the file, so that it stays a few kilobytes.
constexpr int64_t placesBeforeReset = 4096;

int takePlace(FileSystem& files, LockQueue& queue) {
    const uint8_t mark = 0;
    const int64_t place = files.appendFile(queue.descriptor, &mark, 1);
    if (place < 0) {
        return static_cast<int>(place);
    }
    // A byte another holds: a node from before the file was emptied still waits there.
    if (const int locked =
            files.lockRange(queue.descriptor, LockKind::exclusive, uint64_t(place), 1);
        locked != 0) {
        return locked;
    }
    queue.place = place;
    queue.turn = place == 0;
    return 0;
}

// The node ahead has the file's lock or is gone once byte place-1 can be locked; that lock is
// let go at once, it only tells.
int waitForTurn(FileSystem& files, LockQueue& queue, uint64_t timeoutMicros) {
    const uint64_t ahead = uint64_t(queue.place - 1);
    const int waited =
        files.waitLockRange(queue.descriptor, LockKind::exclusive, ahead, 1, timeoutMicros);
    if (waited != 0) {
        return waited;
    }
    files.lockRange(queue.descriptor, LockKind::unlock, ahead, 1);
    queue.turn = true;
    return 0;
}

// Under the file's lock: the node behind moves up, and the last of many places empties the file.
void leavePlace(FileSystem& files, LockQueue& queue) {
    files.lockRange(queue.descriptor, LockKind::unlock, uint64_t(queue.place), 1);
    if (queue.place + 1 >= placesBeforeReset &&
        files.fileSize(queue.descriptor) == queue.place + 1) {
        files.truncateFile(queue.descriptor, 0);
    }
    queue.place = -1;
    queue.turn = false;
}

} // namespace

std::string queuePathFor(const std::string& dataPath) {
    return siblingPathFor(dataPath, "QUE");
}

int openLockQueue(FileSystem& files, const std::string& queuePath, LockQueue& queue) {
    const int descriptor = files.openFile(queuePath, FileAccess::readWrite, true, false);
    if (descriptor < 0) {
        return descriptor;
    }
    queue = LockQueue{};
    queue.descriptor = descriptor;
    return 0;
}

int waitLockInQueue(FileSystem& files, LockQueue& queue, int dataDescriptor, LockKind kind,
                    uint64_t timeoutMicros) {
    if (queue.place < 0 && !queue.direct) {
        // A free lock is taken at once, by a node that is running: only one that finds it held
        // queues, and the handover wakes the one at the head.
        const int free = files.lockFile(dataDescriptor, kind);
        if (free != -EAGAIN) {
            return free;
        }
        queue.direct = queue.descriptor < 0 || takePlace(files, queue) != 0;
    }
    if (!queue.direct && !queue.turn) {
        const int waited = waitForTurn(files, queue, timeoutMicros);
        if (waited == -EAGAIN) {
            return waited;
        }
        // A byte lock that fails otherwise leaves the file's lock to be waited for directly.
        queue.direct = waited != 0;
    }
    const int locked = files.waitLock(dataDescriptor, kind, timeoutMicros);
    if (locked == 0) {
        if (queue.place >= 0) {
            leavePlace(files, queue);
        }
        queue.direct = false;
    }
    return locked;
}

void closeLockQueue(FileSystem& files, LockQueue& queue) {
    if (queue.descriptor >= 0) {
        files.closeFile(queue.descriptor);
    }
    queue = LockQueue{};
}

} // namespace pc
