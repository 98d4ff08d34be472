// The queue of waiting posts: a slot taken by its lock, the post written in it, the waiting posts
// taken by the node that writes, and the check of a post's slot against the journal's count.
#include "platform/dos/postqueue.h"

#include "platform/dos/journal.h"
#include "platform/dos/record_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

namespace {

constexpr uint8_t waiting = 'P';
constexpr size_t takenOffset = 8;
constexpr size_t crcOffset = 16;
constexpr size_t stampOffset = 20;
constexpr size_t lengthOffset = 28;
constexpr size_t postOffset = 32;

uint64_t slotOffset(size_t slot) {
    return uint64_t(slot) * postSlotSize;
}

// The CRC of the slot's stamp, length and post; a slot read while its node writes it does not
// match.
uint32_t crcOf(const uint8_t* slot, size_t length) {
    return crc32Of({slot + stampOffset, postOffset - stampOffset + length});
}

// A slot that holds a whole post: its length and its CRC, when it does.
bool wholePost(const uint8_t* slot, size_t& length) {
    length = littleEndian(slot + lengthOffset, 2);
    return slot[0] == waiting && length <= postRoom &&
           crcOf(slot, length) == littleEndian(slot + crcOffset, 4);
}

// The slot's node is still there when it holds the lock of the slot's first byte.
bool nodeThere(FileSystem& files, const PostQueue& queue, size_t slot) {
    if (int(slot) == queue.slot) {
        return true;
    }
    const int locked = files.lockRange(queue.descriptor, LockKind::exclusive, slotOffset(slot), 1);
    if (locked != 0) {
        return true; // held (or not to be told): the post is taken
    }
    const uint8_t free = 0;
    files.writeFileAt(queue.descriptor, &free, 1, slotOffset(slot));
    files.lockRange(queue.descriptor, LockKind::unlock, slotOffset(slot), 1);
    return false;
}

} // namespace

std::string postQueuePathFor(const std::string& dataPath) {
    return siblingPathFor(dataPath, "QUE");
}

int openPostQueue(FileSystem& files, const std::string& queuePath, PostQueue& queue) {
    const int descriptor = files.openFile(queuePath, FileAccess::readWrite, true, false);
    if (descriptor < 0) {
        return descriptor;
    }
    queue = PostQueue{};
    queue.descriptor = descriptor;
    return 0;
}

int queuePost(FileSystem& files, PostQueue& queue, std::span<const uint8_t> post, uint64_t stamp) {
    if (post.size() > postRoom) {
        return -EINVAL;
    }
    uint8_t slot[postSlotSize] = {};
    slot[0] = waiting;
    putLittleEndian(slot + stampOffset, stamp, 8);
    putLittleEndian(slot + lengthOffset, post.size(), 2);
    std::copy(post.begin(), post.end(), slot + postOffset);
    putLittleEndian(slot + crcOffset, crcOf(slot, post.size()), 4);
    for (size_t tried = 0; tried < postSlotCount; ++tried) {
        const size_t index = (stamp + tried) % postSlotCount;
        const int locked =
            files.lockRange(queue.descriptor, LockKind::exclusive, slotOffset(index), 1);
        if (locked == -EAGAIN) {
            continue;
        }
        if (locked != 0) {
            return locked;
        }
        const long put = files.writeFileAt(queue.descriptor, slot, sizeof slot, slotOffset(index));
        if (put != long(sizeof slot)) {
            files.lockRange(queue.descriptor, LockKind::unlock, slotOffset(index), 1);
            return put < 0 ? static_cast<int>(put) : -ENOSPC;
        }
        queue.slot = static_cast<int>(index);
        return 0;
    }
    return -EBUSY;
}

bool postWritten(FileSystem& files, const PostQueue& queue, const std::string& journalPath) {
    uint8_t taken[8];
    if (queue.slot < 0 ||
        files.readFileAt(queue.descriptor, taken, sizeof taken,
                         slotOffset(size_t(queue.slot)) + takenOffset) != long(sizeof taken)) {
        return false;
    }
    const uint64_t write = littleEndian(taken, 8);
    return write != 0 && write <= postWritesAt(files, journalPath);
}

int takeWaitingPosts(FileSystem& files, PostQueue& queue, uint64_t write,
                     std::vector<std::vector<uint8_t>>& posts) {
    posts.clear();
    std::vector<uint8_t> slots(postSlotCount * postSlotSize);
    const long got = files.readFileAt(queue.descriptor, slots.data(), slots.size(), 0);
    if (got < 0) {
        return static_cast<int>(got);
    }
    struct Waiting {
        uint64_t stamp;
        size_t slot;
        size_t length;
    };
    std::vector<Waiting> found;
    for (size_t index = 0; (index + 1) * postSlotSize <= size_t(got); ++index) {
        const uint8_t* slot = slots.data() + index * postSlotSize;
        size_t length = 0;
        // A post taken by a write that is counted is in the file; one taken by a write that is
        // not (its node died before the count moved on) waits still.
        const uint64_t taken = littleEndian(slot + takenOffset, 8);
        if (wholePost(slot, length) && (taken == 0 || taken >= write) &&
            nodeThere(files, queue, index)) {
            found.push_back({littleEndian(slot + stampOffset, 8), index, length});
        }
    }
    std::sort(found.begin(), found.end(), [](const Waiting& a, const Waiting& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.slot < b.slot;
    });
    uint8_t number[8];
    putLittleEndian(number, write, 8);
    for (const Waiting& post : found) {
        const long put = files.writeFileAt(queue.descriptor, number, sizeof number,
                                           slotOffset(post.slot) + takenOffset);
        if (put != long(sizeof number)) {
            return put < 0 ? static_cast<int>(put) : -ENOSPC;
        }
        const uint8_t* bytes = slots.data() + post.slot * postSlotSize + postOffset;
        posts.emplace_back(bytes, bytes + post.length);
    }
    return 0;
}

void closePostQueue(FileSystem& files, PostQueue& queue) {
    if (queue.descriptor >= 0) {
        if (queue.slot >= 0) {
            const uint8_t free = 0;
            files.writeFileAt(queue.descriptor, &free, 1, slotOffset(size_t(queue.slot)));
        }
        // Closing the queue lets the slot's lock go.
        files.closeFile(queue.descriptor);
    }
    queue = PostQueue{};
}

} // namespace pc
