// The file system calls of the DOS layer, on POSIX with Linux's open-file-description locks, the
// wait for one in the kernel's queue cut into slices by a timer.
#include "platform/host/filesystem.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

constexpr mode_t createMode = 0666;

} // namespace

int openFile(const std::string& path, FileAccess access, bool create, bool truncate) {
    // Without waiting: an open of a FIFO (or a device) could block the door for good, and it is
    // refused anyway once it is seen to be no regular file.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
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
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int refused = S_ISDIR(info.st_mode) ? -EISDIR : -ENXIO;
        close(descriptor);
        return refused;
    }
    // Reads and writes of a regular file never wait on O_NONBLOCK; the flag goes all the same, so
    // the descriptor is an ordinary one.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

int closeFile(int descriptor) {
    return close(descriptor) == 0 ? 0 : -errno;
}

namespace {

// Moves until length bytes are moved, the end of the file or an error, by move(done) answering
// what one call moved.
template <typename Move> long moveAll(size_t length, Move move) {
    size_t done = 0;
    while (done < length) {
        const ssize_t moved = move(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return done > 0 ? static_cast<long>(done) : (moved < 0 ? -errno : 0);
        }
        done += static_cast<size_t>(moved);
    }
    return static_cast<long>(done);
}

} // namespace

long readFile(int descriptor, void* buffer, size_t length) {
    return moveAll(length, [&](size_t done) {
        return read(descriptor, static_cast<char*>(buffer) + done, length - done);
    });
}

long writeFile(int descriptor, const void* buffer, size_t length) {
    return moveAll(length, [&](size_t done) {
        return write(descriptor, static_cast<const char*>(buffer) + done, length - done);
    });
}

long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) {
    return moveAll(length, [&](size_t done) {
        return pread(descriptor, static_cast<char*>(buffer) + done, length - done,
                     static_cast<off_t>(offset + done));
    });
}

long writeFileAt(int descriptor, const void* buffer, size_t length, uint64_t offset) {
    return moveAll(length, [&](size_t done) {
        return pwrite(descriptor, static_cast<const char*>(buffer) + done, length - done,
                      static_cast<off_t>(offset + done));
    });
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

// A length of 0 is the whole file from start, however it grows.
struct flock rangeLock(LockKind kind, uint64_t start, uint64_t length) {
    struct flock lock = {};
    lock.l_type = kind == LockKind::shared      ? F_RDLCK
                  : kind == LockKind::exclusive ? F_WRLCK
                                                : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    return lock;
}

// The timer that ends a wait in the kernel's queue: it sends a real-time signal no one else uses
// to the waiting thread, which keeps that signal blocked except while it waits, and whose handler
// does nothing and is installed without SA_RESTART, so that the wait fails with EINTR.
struct LockTimer {
    bool made = false;
    pid_t thread = 0; // the thread the timer signals
    timer_t timer{};
};

LockTimer lockTimer;

int lockTimerSignal() {
    return SIGRTMIN + 2;
}

void ignoreSignal(int) {}

bool makeLockTimer() {
    if (lockTimer.made && lockTimer.thread == gettid()) {
        return true;
    }
    if (lockTimer.made) {
        timer_delete(lockTimer.timer);
        lockTimer.made = false;
    }
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(lockTimerSignal(), &action, nullptr);
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, lockTimerSignal());
    pthread_sigmask(SIG_BLOCK, &timerSignal, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = lockTimerSignal();
    event._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &lockTimer.timer) != 0) {
        return false;
    }
    lockTimer.made = true;
    lockTimer.thread = gettid();
    return true;
}

void setLockTimer(uint64_t micros) {
    const timespec every{static_cast<time_t>(micros / 1000000),
                         static_cast<long>(micros % 1000000) * 1000};
    const itimerspec slices{every, every};
    timer_settime(lockTimer.timer, 0, &slices, nullptr);
}

} // namespace

int lockFile(int descriptor, LockKind kind) {
    return lockRange(descriptor, kind, 0, 0);
}

int lockRange(int descriptor, LockKind kind, uint64_t start, uint64_t length) {
    struct flock lock = rangeLock(kind, start, length);
    if (fcntl(descriptor, F_OFD_SETLK, &lock) == 0) {
        return 0;
    }
    return errno == EACCES ? -EAGAIN : -errno;
}

int waitLock(int descriptor, LockKind kind, uint64_t timeoutMicros) {
    const int now = lockFile(descriptor, kind);
    if (now != -EAGAIN || timeoutMicros == 0 || !makeLockTimer()) {
        return now;
    }
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, lockTimerSignal());
    setLockTimer(timeoutMicros);
    pthread_sigmask(SIG_UNBLOCK, &timerSignal, nullptr);
    struct flock lock = rangeLock(kind, 0, 0);
    const int result = fcntl(descriptor, F_OFD_SETLKW, &lock) == 0 ? 0 : -errno;
    pthread_sigmask(SIG_BLOCK, &timerSignal, nullptr);
    setLockTimer(0);
    return result == -EINTR ? -EAGAIN : result;
}

namespace {

struct CloseWatches {
    int instance = -1; // the inotify instance, once made
};

CloseWatches closeWatches;

// Takes every event there is; answers whether there was one.
bool takeEvents() {
    alignas(inotify_event) char events[4096];
    bool any = false;
    while (read(closeWatches.instance, events, sizeof events) > 0) {
        any = true;
    }
    return any;
}

} // namespace

int watchCloses(const std::string& path) {
    if (closeWatches.instance < 0) {
        closeWatches.instance = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (closeWatches.instance < 0) {
            return -errno;
        }
    }
    const int watch =
        inotify_add_watch(closeWatches.instance, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    return watch < 0 ? -errno : watch;
}

int waitForClose(int, uint64_t timeoutMicros) {
    if (closeWatches.instance < 0) {
        return -EBADF;
    }
    // The events say no more than that a close came (one watch is kept at a time): they are all
    // taken, so that the next wait waits for the next.
    if (takeEvents()) {
        return 0;
    }
    pollfd ready{closeWatches.instance, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(timeoutMicros / 1000000),
                           static_cast<long>(timeoutMicros % 1000000) * 1000};
    const int polled = ppoll(&ready, 1, &timeout, nullptr);
    if (polled < 0) {
        return errno == EINTR ? -EAGAIN : -errno;
    }
    return polled > 0 && takeEvents() ? 0 : -EAGAIN;
}

void endWatch(int watch) {
    if (closeWatches.instance >= 0) {
        inotify_rm_watch(closeWatches.instance, watch);
        takeEvents();
    }
}

int removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : -errno;
}

int statPath(const std::string& path, FileStatus& status) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return -errno;
    }
    // DOS knows files and directories only: a FIFO, socket or device is no file of its, so the
    // door takes it as missing (a drop file that is a FIFO makes the call local).
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return -ENXIO;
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

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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
    long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) override {
        return host::readFileAt(descriptor, buffer, length, offset);
    }
    long writeFileAt(int descriptor, const void* buffer, size_t length, uint64_t offset) override {
        return host::writeFileAt(descriptor, buffer, length, offset);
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
    int waitLock(int descriptor, LockKind kind, uint64_t timeoutMicros) override {
        return host::waitLock(descriptor, kind, timeoutMicros);
    }
    int lockRange(int descriptor, LockKind kind, uint64_t start, uint64_t length) override {
        return host::lockRange(descriptor, kind, start, length);
    }
    int watchCloses(const std::string& path) override { return host::watchCloses(path); }
    int waitForClose(int watch, uint64_t timeoutMicros) override {
        return host::waitForClose(watch, timeoutMicros);
    }
    void endWatch(int watch) override { host::endWatch(watch); }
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
