// The file system calls of the DOS layer, on POSIX with Linux's open-file-description locks, and
// the one lock request that waits in the kernel's queue on a helper thread while the program's own
// thread goes on.
#include "platform/host/filesystem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

constexpr mode_t createMode = 0666;

} // namespace

int openFile(const std::string& path, FileAccess access, bool create, bool truncate) {
    int flags = O_CLOEXEC;
    flags |= access == FileAccess::read    ? O_RDONLY
             : access == FileAccess::write ? O_WRONLY
                                           : O_RDWR;
    if (create) {
        flags |= O_CREAT;
    }
    if (truncate) {
        flags |= O_TRUNC;
    }
    int descriptor;
    do {
        descriptor = open(path.c_str(), flags, createMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return -errno;
    }
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(descriptor);
        return -EISDIR;
    }
    return descriptor;
}

int closeFile(int descriptor) {
    return close(descriptor) == 0 ? 0 : -errno;
}

long readFile(int descriptor, void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = read(descriptor, static_cast<char*>(buffer) + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return done > 0 ? static_cast<long>(done) : -errno;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

long writeFile(int descriptor, const void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(descriptor, static_cast<const char*>(buffer) + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return done > 0 ? static_cast<long>(done) : (put < 0 ? -errno : 0);
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<long>(done);
}

int seekFile(int descriptor, uint64_t offset) {
    return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0 ? -errno : 0;
}

int truncateFile(int descriptor, uint64_t size) {
    return ftruncate(descriptor, static_cast<off_t>(size)) == 0 ? 0 : -errno;
}

int64_t fileSize(int descriptor) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return -errno;
    }
    return info.st_size;
}

namespace {

struct flock wholeFile(LockKind kind) {
    struct flock lock = {};
    lock.l_type = kind == LockKind::shared      ? F_RDLCK
                  : kind == LockKind::exclusive ? F_WRLCK
                                                : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however it grows
    return lock;
}

// The request that waits: its thread blocks in F_OFD_SETLKW on the program's descriptor (the lock
// belongs to the open file description, whichever thread asked), then stores its answer and makes
// wake readable. A withdrawal interrupts the wait with withdrawSignal, whose handler does nothing
// and lets the call fail with EINTR.
struct LockQueue {
    bool active = false; // a thread was started and not yet joined
    pthread_t waiter{};
    int descriptor = -1;
    LockKind kind = LockKind::unlock;
    std::atomic<int> answer{0};
    std::atomic<bool> withdrawn{false};
    int wake = -1; // an eventfd, made at the first request
};

LockQueue lockQueue;

// The withdrawal interrupts the waiting thread only; a real-time signal no one else uses.
int withdrawSignal() {
    return SIGRTMIN + 2;
}

// How long a withdrawal waits for the thread to see its signal before it sends it again (the
// signal can come just before the thread enters its wait).
constexpr int withdrawRetryMilliseconds = 1;

void* waitInQueue(void*) {
    struct flock lock = wholeFile(lockQueue.kind);
    int answer = 0;
    for (;;) {
        if (fcntl(lockQueue.descriptor, F_OFD_SETLKW, &lock) == 0) {
            break;
        }
        if (errno != EINTR) {
            answer = -errno;
            break;
        }
        if (lockQueue.withdrawn.load()) {
            answer = -ECANCELED;
            break;
        }
    }
    lockQueue.answer.store(answer);
    const uint64_t one = 1;
    while (write(lockQueue.wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return nullptr;
}

void ignoreSignal(int) {}

// Starts the thread with every signal but the withdrawal blocked, so that the program's own
// signals still reach its own thread.
bool startWaiter() {
    if (lockQueue.wake < 0) {
        lockQueue.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (lockQueue.wake < 0) {
            return false;
        }
        struct sigaction action {};
        action.sa_handler = ignoreSignal; // no SA_RESTART: the wait fails with EINTR
        sigemptyset(&action.sa_mask);
        sigaction(withdrawSignal(), &action, nullptr);
    }
    sigset_t blocked, saved;
    sigfillset(&blocked);
    sigdelset(&blocked, withdrawSignal());
    pthread_sigmask(SIG_SETMASK, &blocked, &saved);
    const bool started = pthread_create(&lockQueue.waiter, nullptr, waitInQueue, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

// The thread has answered: it is joined and wake emptied.
int finishWaiter() {
    pthread_join(lockQueue.waiter, nullptr);
    uint64_t count = 0;
    while (read(lockQueue.wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    lockQueue.active = false;
    return lockQueue.answer.load();
}

} // namespace

int lockFile(int descriptor, LockKind kind) {
    struct flock lock = wholeFile(kind);
    if (fcntl(descriptor, F_OFD_SETLK, &lock) == 0) {
        return 0;
    }
    return errno == EACCES ? -EAGAIN : -errno;
}

int queueLock(int descriptor, LockKind kind) {
    if (lockQueue.active) {
        if (lockQueue.descriptor != descriptor || lockQueue.kind != kind) {
            cancelQueuedLock(lockQueue.descriptor);
        } else if (lockQueue.answer.load() == -EINPROGRESS) {
            return -EINPROGRESS;
        } else {
            return finishWaiter();
        }
    }
    const int now = lockFile(descriptor, kind);
    if (now != -EAGAIN) {
        return now;
    }
    lockQueue.descriptor = descriptor;
    lockQueue.kind = kind;
    lockQueue.answer.store(-EINPROGRESS);
    lockQueue.withdrawn.store(false);
    // Without a thread the request is only not granted yet: the caller asks again.
    if (!startWaiter()) {
        return -EAGAIN;
    }
    lockQueue.active = true;
    return -EINPROGRESS;
}

void cancelQueuedLock(int descriptor) {
    if (!lockQueue.active || lockQueue.descriptor != descriptor) {
        return;
    }
    lockQueue.withdrawn.store(true);
    while (lockQueue.answer.load() == -EINPROGRESS) {
        pthread_kill(lockQueue.waiter, withdrawSignal());
        pollfd wake{lockQueue.wake, POLLIN, 0};
        poll(&wake, 1, withdrawRetryMilliseconds);
    }
    if (finishWaiter() == 0) {
        lockFile(descriptor, LockKind::unlock); // granted before the withdrawal came
    }
}

int queuedLockDescriptor() {
    return lockQueue.active ? lockQueue.wake : -1;
}

int removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : -errno;
}

int statPath(const std::string& path, FileStatus& status) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return -errno;
    }
    status.isDirectory = S_ISDIR(info.st_mode);
    status.ownerWritable = (info.st_mode & S_IWUSR) != 0;
    status.size = static_cast<uint64_t>(info.st_size);
    return 0;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return -errno;
    }
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    closedir(directory);
    return 0;
}

std::string absolutePath(const std::string& path) {
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        char directory[4096];
        if (getcwd(directory, sizeof directory) != nullptr) {
            whole = std::string(directory) + "/" + whole;
        }
    }
    return std::filesystem::path(whole).lexically_normal().string();
}

namespace {

struct PosixFileSystem final : pc::FileSystem {
    int openFile(const std::string& path, FileAccess access, bool create, bool truncate) override {
        return host::openFile(path, access, create, truncate);
    }
    int closeFile(int descriptor) override { return host::closeFile(descriptor); }
    long readFile(int descriptor, void* buffer, size_t length) override {
        return host::readFile(descriptor, buffer, length);
    }
    long writeFile(int descriptor, const void* buffer, size_t length) override {
        return host::writeFile(descriptor, buffer, length);
    }
    int seekFile(int descriptor, uint64_t offset) override {
        return host::seekFile(descriptor, offset);
    }
    int64_t fileSize(int descriptor) override { return host::fileSize(descriptor); }
    int truncateFile(int descriptor, uint64_t size) override {
        return host::truncateFile(descriptor, size);
    }
    int lockFile(int descriptor, LockKind kind) override {
        return host::lockFile(descriptor, kind);
    }
    int queueLock(int descriptor, LockKind kind) override {
        return host::queueLock(descriptor, kind);
    }
    void cancelQueuedLock(int descriptor) override { host::cancelQueuedLock(descriptor); }
    int removeFile(const std::string& path) override { return host::removeFile(path); }
    int statPath(const std::string& path, FileStatus& status) override {
        return host::statPath(path, status);
    }
    int listDirectory(const std::string& path, std::vector<std::string>& names) override {
        return host::listDirectory(path, names);
    }
    std::string absolutePath(const std::string& path) override { return host::absolutePath(path); }
};

} // namespace

pc::FileSystem& posixFileSystem() {
    static PosixFileSystem files;
    return files;
}

} // namespace host
