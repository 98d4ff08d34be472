// The in-memory file system: nodes keyed by their path from the root, "." and ".." folded away.
#include "tests/fake/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fake {

namespace {

std::string parentOf(const std::string& whole) {
    const size_t slash = whole.rfind('/');
    return slash == 0 ? "/" : whole.substr(0, slash);
}

// The path from the root with "." and ".." folded away by name, as the POSIX one folds them,
// into normal (whose room is kept from call to call).
void normalPath(std::string_view path, std::string& normal) {
    normal.clear();
    size_t start = 0;
    if (path.empty() || path[0] != '/') {
        normal = MemoryFileSystem::workingDirectory;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name == "..") {
            const size_t slash = normal.rfind('/');
            normal.resize(slash == std::string::npos ? 0 : slash);
        } else if (!name.empty() && name != ".") {
            normal.push_back('/');
            normal.append(name);
        }
    }
    if (normal.empty()) {
        normal = "/";
    }
}

std::string normalPath(std::string_view path) {
    std::string normal;
    normalPath(path, normal);
    return normal;
}

} // namespace

std::string MemoryFileSystem::absolutePath(const std::string& path) {
    return normalPath(path);
}

void MemoryFileSystem::putFile(std::string_view name, std::string_view bytes) {
    nodes[normalPath(name)].bytes.assign(bytes);
}

int MemoryFileSystem::removeFile(const std::string& path) {
    if (const int folders = checkFolders(path); folders != 0) {
        return folders;
    }
    const auto found = lookUp(path);
    if (found == nodes.end()) {
        return -ENOENT;
    }
    if (found->second.isDirectory) {
        return -EISDIR;
    }
    if (!takeChange()) {
        return -EIO;
    }
    nodes.erase(found);
    return 0;
}

bool MemoryFileSystem::takeChange() {
    if (changesBeforeStop >= 0 && changes >= changesBeforeStop) {
        stopped = true;
        return false;
    }
    ++changes;
    return true;
}

std::map<std::string, MemoryNode>::iterator MemoryFileSystem::lookUp(std::string_view path) {
    normalPath(path, lookedUp);
    return nodes.find(lookedUp);
}

// What the system answers for a path whose folders on the way are missing (-ENOENT) or not
// folders (-ENOTDIR), taken one by one as given before ".." folds anything away; 0 when every one
// is a folder. An empty path is missing.
int MemoryFileSystem::checkFolders(std::string_view path) {
    if (path.empty()) {
        return -ENOENT;
    }
    for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        const auto found = lookUp(path.substr(0, slash));
        if (found == nodes.end()) {
            return -ENOENT;
        }
        if (!found->second.isDirectory) {
            return -ENOTDIR;
        }
    }
    return 0;
}

const std::string* MemoryFileSystem::fileBytes(std::string_view name) {
    const auto found = lookUp(name);
    return found == nodes.end() || found->second.isDirectory ? nullptr : &found->second.bytes;
}

int MemoryFileSystem::openFile(const std::string& path, pc::FileAccess access, bool create,
                               bool truncate) {
    if (const int folders = checkFolders(path); folders != 0) {
        return folders;
    }
    if (writeOpenAnswer != 0 && access != pc::FileAccess::read) {
        return writeOpenAnswer;
    }
    const std::string whole = absolutePath(path);
    auto found = nodes.find(whole);
    if (found == nodes.end()) {
        const auto parent = nodes.find(parentOf(whole));
        if (parent == nodes.end()) {
            return -ENOENT;
        }
        if (!parent->second.isDirectory) {
            return -ENOTDIR;
        }
        if (!create) {
            return -ENOENT;
        }
        if (!takeChange()) {
            return -EIO;
        }
        found = nodes.emplace(whole, MemoryNode{}).first;
        truncate = false; // a new file is empty: one change
    } else if (found->second.isDirectory) {
        return -EISDIR;
    } else if (access != pc::FileAccess::read && !found->second.ownerWritable) {
        return -EACCES;
    }
    if (truncate) {
        if (!takeChange()) {
            return -EIO;
        }
        found->second.bytes.clear();
    }
    auto free = std::find_if(opens.begin(), opens.end(),
                             [](const MemoryOpen& open) { return open.node == nullptr; });
    if (free == opens.end()) {
        free = opens.emplace(opens.end());
    }
    *free = {&found->second, whole, access, {}, 0};
    return static_cast<int>(free - opens.begin()) + 3; // after the standard streams, as on POSIX
}

namespace {

MemoryOpen* openOf(std::vector<MemoryOpen>& opens, int descriptor) {
    const size_t index = static_cast<size_t>(descriptor - 3);
    if (descriptor < 3 || index >= opens.size() || opens[index].node == nullptr) {
        return nullptr;
    }
    return &opens[index];
}

} // namespace

int MemoryFileSystem::closeFile(int descriptor) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr) {
        return -EBADF;
    }
    for (MemoryWatch& watch : watches) {
        watch.closes += watch.path == open->path;
    }
    *open = {};
    return 0;
}

int MemoryFileSystem::watchCloses(const std::string& path) {
    const auto found = lookUp(path);
    if (found == nodes.end()) {
        return -ENOENT;
    }
    auto free = std::find_if(watches.begin(), watches.end(),
                             [](const MemoryWatch& watch) { return watch.path.empty(); });
    if (free == watches.end()) {
        free = watches.emplace(watches.end());
    }
    *free = {found->first, 0};
    return static_cast<int>(free - watches.begin()) + 1;
}

namespace {

MemoryWatch* watchOf(std::vector<MemoryWatch>& watches, int watch) {
    const size_t index = static_cast<size_t>(watch - 1);
    if (watch < 1 || index >= watches.size() || watches[index].path.empty()) {
        return nullptr;
    }
    return &watches[index];
}

} // namespace

int MemoryFileSystem::waitForClose(int watch, uint64_t) {
    MemoryWatch* found = watchOf(watches, watch);
    if (found == nullptr) {
        return -EBADF;
    }
    const long closes = found->closes;
    found->closes = 0;
    return closes > 0 ? 0 : -EAGAIN;
}

void MemoryFileSystem::endWatch(int watch) {
    if (MemoryWatch* found = watchOf(watches, watch)) {
        *found = {};
    }
}

long MemoryFileSystem::readFile(int descriptor, void* buffer, size_t length) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr || open->access == pc::FileAccess::write) {
        return -EBADF;
    }
    const std::string& bytes = open->node->bytes;
    if (open->position >= bytes.size()) {
        return 0;
    }
    const size_t count = std::min<uint64_t>(length, bytes.size() - open->position);
    std::memcpy(buffer, bytes.data() + open->position, count);
    open->position += count;
    return static_cast<long>(count);
}

long MemoryFileSystem::writeFile(int descriptor, const void* buffer, size_t length) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr || open->access == pc::FileAccess::read) {
        return -EBADF;
    }
    if (changesBeforeStop >= 0 && changes == changesBeforeStop) {
        stopped = stopped || length > stopWriteAfter;
        length = std::min(length, stopWriteAfter); // the stop comes in the middle of this write
        ++changes;
    } else if (!takeChange()) {
        return -EIO;
    }
    std::string& bytes = open->node->bytes;
    if (bytes.size() < open->position + length) {
        bytes.resize(open->position + length,
                     '\0'); // a write past the end fills the gap with zeros
    }
    std::memcpy(bytes.data() + open->position, buffer, length);
    open->position += length;
    return static_cast<long>(length);
}

namespace {

// A positioned call is the plain one at offset, the open's position put back after.
template <typename Call> long atOffset(MemoryOpen* open, uint64_t offset, Call call) {
    if (open == nullptr) {
        return -EBADF;
    }
    const uint64_t position = open->position;
    open->position = offset;
    const long moved = call();
    open->position = position;
    return moved;
}

} // namespace

long MemoryFileSystem::readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) {
    return atOffset(openOf(opens, descriptor), offset,
                    [&] { return readFile(descriptor, buffer, length); });
}

long MemoryFileSystem::writeFileAt(int descriptor, const void* buffer, size_t length,
                                   uint64_t offset) {
    return atOffset(openOf(opens, descriptor), offset,
                    [&] { return writeFile(descriptor, buffer, length); });
}

int MemoryFileSystem::seekFile(int descriptor, uint64_t offset) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr) {
        return -EBADF;
    }
    open->position = offset;
    return 0;
}

int64_t MemoryFileSystem::fileSize(int descriptor) {
    MemoryOpen* open = openOf(opens, descriptor);
    return open == nullptr ? -EBADF : static_cast<int64_t>(open->node->bytes.size());
}

int MemoryFileSystem::truncateFile(int descriptor, uint64_t size) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr) {
        return -EBADF;
    }
    if (open->access == pc::FileAccess::read) {
        return -EINVAL;
    }
    if (!takeChange()) {
        return -EIO;
    }
    open->node->bytes.resize(size, '\0');
    return 0;
}

// A lock conflicts with another open's lock of the same file on an overlapping range unless both
// are shared.
int MemoryFileSystem::lockRange(int descriptor, pc::LockKind kind, uint64_t start,
                                uint64_t length) {
    MemoryOpen* open = openOf(opens, descriptor);
    if (open == nullptr) {
        return -EBADF;
    }
    if (lockAnswer != 0) {
        return lockAnswer;
    }
    const uint64_t end = length == 0 ? UINT64_MAX : start + length;
    const auto overlaps = [&](const MemoryLock& lock) {
        return lock.start < end && start < lock.end;
    };
    if (kind != pc::LockKind::unlock) {
        for (const MemoryOpen& other : opens) {
            if (&other == open || other.node != open->node) {
                continue;
            }
            for (const MemoryLock& lock : other.locks) {
                if (overlaps(lock) &&
                    (kind == pc::LockKind::exclusive || lock.kind == pc::LockKind::exclusive)) {
                    return -EAGAIN;
                }
            }
        }
    }
    std::erase_if(open->locks, overlaps);
    if (kind != pc::LockKind::unlock) {
        open->locks.push_back({kind, start, end});
    }
    return 0;
}

int MemoryFileSystem::statPath(const std::string& path, pc::FileStatus& status) {
    if (const int folders = checkFolders(path); folders != 0) {
        return folders;
    }
    const auto found = lookUp(path);
    if (found == nodes.end()) {
        return -ENOENT;
    }
    status.isDirectory = found->second.isDirectory;
    status.ownerWritable = found->second.ownerWritable;
    status.size = found->second.bytes.size();
    return 0;
}

int MemoryFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    const std::string whole = absolutePath(path);
    const auto found = nodes.find(whole);
    if (found == nodes.end()) {
        return -ENOENT;
    }
    if (!found->second.isDirectory) {
        return -ENOTDIR;
    }
    const std::string prefix = whole == "/" ? "/" : whole + "/";
    for (auto node = nodes.upper_bound(prefix);
         node != nodes.end() && node->first.compare(0, prefix.size(), prefix) == 0; ++node) {
        if (node->first.find('/', prefix.size()) == std::string::npos) {
            names.push_back(node->first.substr(prefix.size()));
        }
    }
    return 0;
}

} // namespace fake
