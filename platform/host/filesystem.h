// The file system calls the emulated PC's DOS layer stands on: open, read, write, seek and close
// of descriptors, Linux open-file-description locks, status, directory listing, and the
// case-insensitive resolution of a path. Failures are answered as a negative errno value.
#pragma once

#include "platform/board/host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

using pc::FileAccess;
using pc::FileStatus;
using pc::LockKind;

// Opens path, never waiting on it; with create it is made (mode 0666 less the umask) when missing,
// with truncate it is emptied. A directory is refused with -EISDIR, anything else that is not a
// regular file (a FIFO, socket or device) with -ENXIO. Answers the descriptor or -errno.
int openFile(const std::string& path, FileAccess access, bool create, bool truncate);
int closeFile(int descriptor);
// Reads or writes until length bytes are moved, the end of the file or an error; answers the
// bytes moved, or -errno when nothing was.
long readFile(int descriptor, void* buffer, size_t length);
long writeFile(int descriptor, const void* buffer, size_t length);
// The same at offset, the position left as it is.
long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset);
long writeFileAt(int descriptor, const void* buffer, size_t length, uint64_t offset);
// Answers 0 or -errno.
int seekFile(int descriptor, uint64_t offset);
// Cuts the file (or lengthens it with zeros) to size bytes; answers 0 or -errno.
int truncateFile(int descriptor, uint64_t size);
// The size in bytes, or -errno.
int64_t fileSize(int descriptor);

// Locks on the whole file that belong to the open file description (F_OFD_SETLK): two opens of a
// file exclude each other even in one process, and closing another descriptor of the file never
// drops them. Answers 0, -EAGAIN when another holder has a conflicting lock, or -errno.
int lockFile(int descriptor, LockKind kind);
// The same lock, but where another holder keeps a conflicting one the request waits in the
// kernel's queue (F_OFD_SETLKW) for at most timeoutMicros, on the caller's own thread: a repeating
// timer's signal ends the wait (a signal that comes just before the wait begins is followed by the
// next). Answers 0 once granted, -EAGAIN when the time passed first, or -errno.
int waitLock(int descriptor, LockKind kind, uint64_t timeoutMicros);

// The same lock on the bytes start..start+length-1 (length 0: to the end, however the file
// grows). Locks of other ranges do not conflict; one open's locks of overlapping ranges merge or
// split as fcntl's do.
int lockRange(int descriptor, LockKind kind, uint64_t start, uint64_t length);

// A watch of the closes of the file at path by any program on this machine (inotify), until
// endWatch: its number, or -errno where the system keeps no watch. The watches share one inotify
// instance, made at the first and kept: closing one costs the kernel a grace period of up to
// milliseconds, where a watch comes and goes in microseconds.
int watchCloses(const std::string& path);
// Waits at most timeoutMicros for a close of a watched file since the last call: 0 after one,
// -EAGAIN when the time passed first (or a signal came), or -errno.
int waitForClose(int watch, uint64_t timeoutMicros);
void endWatch(int watch);

// Removes the name of a file (unlink); answers 0 or -errno.
int removeFile(const std::string& path);

// Follows symbolic links. Answers 0 or -errno (-ENOENT when missing, -ENXIO for what is neither a
// regular file nor a directory).
int statPath(const std::string& path, FileStatus& status);
// The names in a directory except "." and "..", in the order the directory gives them.
int listDirectory(const std::string& path, std::vector<std::string>& names);

// The whole content of the file at path (a missing or unreadable file answers false).
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// The path from the root: a relative path is taken from the current directory, and "." and ".."
// components are folded away by name.
std::string absolutePath(const std::string& path);

// The calls above as the file system of a host.
pc::FileSystem& posixFileSystem();

} // namespace host
