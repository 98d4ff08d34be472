// DOS services on the host's POSIX file system: the command line, the environment, the time of
// day, directory search, record files under the file-sharing mode, byte-stream reading with
// Ctrl-Z as the end, runtime I/O errors, the exit-procedure chain with halt, and the heap.
//
// Paths: "\" is a separator like "/", a leading drive letter ("C:") is dropped, and every name is
// matched case-insensitively as on DOS; a file is created under the name as given. A file whose
// owner write bit is clear carries the DOS read-only attribute: opening it for writing is denied
// (error 5) whoever runs the program.
#pragma once

#include "platform/board/host.h"
#include "platform/dos/postqueue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// DOS and runtime error numbers the machine reports.
constexpr int errorFileNotFound = 2;
constexpr int errorPathNotFound = 3;
constexpr int errorTooManyOpenFiles = 4;
constexpr int errorAccessDenied = 5;
constexpr int errorInvalidHandle = 6;
constexpr int errorInvalidAccess = 12; // access bits of the file mode other than 0, 1, 2
constexpr int errorNoMoreFiles = 18;
constexpr int errorSharingViolation = 32;
constexpr int errorLockViolation = 33;
constexpr int errorDiskRead = 100;
constexpr int errorDiskWrite = 101;
constexpr int errorFileNotAssigned = 102;
constexpr int errorFileNotOpen = 103;
constexpr int errorNotOpenForInput = 104;
constexpr int errorNotOpenForOutput = 105;
// The meaning of an error number in a few words ("disk read error").
std::string_view errorMeaning(int code);

// ---- Command line, environment, clock ----
int paramCount();
std::string paramStr(int index);           // 1-based; empty past the last
std::string getEnv(std::string_view name); // empty when unset; names match case-insensitively

struct TimeOfDay {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};
TimeOfDay getTime();

// ---- Directory search ----
constexpr uint8_t attrReadOnly = 0x01;
constexpr uint8_t attrHidden = 0x02;
constexpr uint8_t attrSystem = 0x04;
constexpr uint8_t attrVolumeLabel = 0x08;
constexpr uint8_t attrDirectory = 0x10;
constexpr uint8_t attrArchive = 0x20;
constexpr uint8_t attrAnyFile = 0x3F;

struct SearchRecord {
    std::string name;
    uint8_t attributes = 0;
    uint32_t size = 0;
};
// The first entry matching path (its last component may hold * and ?, matched as DOS does) whose
// attributes the mask admits; answers 0, or errorFileNotFound / errorPathNotFound /
// errorNoMoreFiles. A plain file or directory is always admitted by a mask that includes it.
int findFirst(std::string_view path, uint8_t attributeMask, SearchRecord& found);

// ---- Files ----
// The open mode used by resetFile: access in bits 0..2 (0 read, 1 write, 2 read/write), sharing
// in bits 4..6 (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
constexpr uint8_t modeReadWriteCompatible = 0x02;
constexpr uint8_t modeReadWriteDenyWrite = 0x22;
constexpr uint8_t modeReadWriteDenyNone = 0x42;
uint8_t fileMode();
void setFileMode(uint8_t mode);

struct DosFile {
    std::string name;       // as assigned
    std::string path;       // the host path it was opened under
    int handle = -1;        // host descriptor while open
    int journalHandle = -1; // host descriptor of its journal while openJournal keeps it open
    PostQueue postQueue;    // the queue of posts waiting for it, while queuePost keeps it open
    int closeWatch = -1;    // host watch of its closes, while queuePost keeps it
    uint16_t recordSize = 128;
    uint8_t openMode = 0;
    bool lockHeld = false;
    bool postsTaken = false; // takeWaitingPosts marked posts for the next writeWholeFile
    // Byte-stream reading.
    std::vector<uint8_t> readBuffer;
    size_t readPos = 0;
};

// Every file operation below ends the program with a runtime error (message, then halt with the
// error number) when DOS would report one, as the runtime's I/O check does.
void assignFile(DosFile& file, std::string_view name);
// Opens an existing file under fileMode(); an open file is closed first.
void resetFile(DosFile& file, uint16_t recordSize);
// Creates the file, or truncates it, for reading and writing.
void rewriteFile(DosFile& file, uint16_t recordSize);
// Opens the file under fileMode(), creating it empty when it does not exist; never truncates.
void openOrCreateFile(DosFile& file, uint16_t recordSize);
void closeFile(DosFile& file); // also drops a lock held through the file
void seekRecord(DosFile& file, uint32_t record);
uint32_t fileSizeRecords(DosFile& file);
// Reads count whole records at the file position; fewer bytes than that is errorDiskRead. The
// read holds a shared lock on the file while it runs, unless the file holds its own lock.
void readRecords(DosFile& file, void* buffer, uint16_t count);
// Reads up to buffer's size from the start of the file in one call, its position left as it is;
// it takes no lock of its own (the program holds one). Answers the bytes the file had.
size_t readFileStart(DosFile& file, std::span<uint8_t> buffer);
// Writes count records; a short write is errorDiskWrite. Holds an exclusive lock while it runs,
// unless the file holds its own lock. A write that fails (a full disk) leaves the file no longer
// than it was: what it added is cut off again.
void writeRecords(DosFile& file, const void* buffer, uint16_t count);
// Takes an exclusive lock on the whole file, waiting for other holders (other processes, also on
// other machines sharing the file); held until unlockFile or closeFile. The locks that reads and
// writes take for themselves wait the same way. A lock that another holder keeps for more than
// lockWaitSeconds ends the program with errorLockViolation. On a file system that keeps no locks
// (NFS without its lock service, some FUSE file systems) the locks of reads and writes are left
// out, since they only keep a record whole for other readers, while the locks a program asks for
// end it at once with errorLockViolation, naming the cause.
constexpr uint16_t lockWaitSeconds = 10;
void lockFile(DosFile& file);
void unlockFile(DosFile& file);
// Takes a lock on the whole file if no other holder keeps a conflicting one, without waiting (the
// lock violation that DOS reports and a program retries itself); held as lockFile's. kind is
// shared or exclusive.
bool tryLockFile(DosFile& file, LockKind kind);

// Waits for a lock as tryLockFile takes it: when another holder keeps a conflicting one, the
// request waits in the queue of the requests for it in the host's system, which grants it the
// moment the holder lets go, for at most timeoutMicros; then the machine is served. True with the
// lock held as lockFile's; false when the time passed first (the program looks at its call, and
// asks again).
bool waitLockFile(DosFile& file, LockKind kind, uint64_t timeoutMicros);

// A post that waits for the open file, for the node that takes its lock next to write with every
// other waiting post (platform/dos/postqueue.h), until closeFile. queuePost answers false where it
// cannot wait (no queue can be opened, every slot is taken): the program then writes it itself.
bool queuePost(DosFile& file, std::span<const uint8_t> post);
// Whether the queued post is in the file; asks no lock.
bool postWritten(DosFile& file);
// Waits for the next moment another program lets the file go (closes it), for at most
// timeoutMicros, then serves the machine; where no such moment can be watched, for the time
// alone. True when one came.
bool waitForClose(DosFile& file, uint64_t timeoutMicros);
// Under the file's exclusive lock, after recoverFile: the posts waiting for it, oldest first, the
// queued one of this program's included, each marked as taken by the next writeWholeFile, which
// then counts a write that took posts.
std::vector<std::vector<uint8_t>> takeWaitingPosts(DosFile& file);

// A file that other programs read while it is rewritten in place, kept whole through its rollback
// journal (platform/dos/journal.h): recoverFile and writeWholeFile under the file's exclusive lock,
// readHotJournal under a shared one. A failure ends the program with errorDiskWrite.
// Opens the journal of the open file (made when missing) until closeFile, under the file's
// exclusive lock: one opening for the recovery and the write, and its closing after the lock goes.
void openJournal(DosFile& file);
// Undoes what a writer that died in the middle of its write left, before the file is read.
void recoverFile(DosFile& file);
// The file becomes newContent, oldContent being what it holds: a program that dies at any moment
// leaves the one or the other.
void writeWholeFile(DosFile& file, std::span<const uint8_t> oldContent,
                    std::span<const uint8_t> newContent);
// True with content set when a writer died in the middle of its write: what the file holds is
// then the journal's content.
bool readHotJournal(DosFile& file, std::vector<uint8_t>& content);

// Opens the file for reading as a byte stream (read access whatever fileMode() says).
void resetByteStream(DosFile& file);
// Opens it as resetByteStream does, but answers the DOS error instead of ending the program (the
// runtime's I/O check off): 0 with the file open, or errorFileNotFound and errorPathNotFound for a
// name that is no entry (a wildcard pattern is taken as a name), errorAccessDenied for a
// directory, a FIFO, a device or a file the user may not read.
int tryResetByteStream(DosFile& file);
// True at the end of the file or when the next byte is Ctrl-Z (1Ah).
bool endOfText(DosFile& file);
// The next byte without taking it; meaningful only when endOfText is false.
uint8_t peekTextByte(DosFile& file);
uint8_t readTextByte(DosFile& file);
// Reads up to capacity bytes as readTextByte would, stopping before the end of text and before a
// CR that is not the first byte: what comes before a line end in one piece. Answers the count.
size_t readTextRun(DosFile& file, uint8_t* buffer, size_t capacity);

// Reports the runtime error (the local console and the host's error line: number, meaning, the
// DOS file name and the host path it stands for, and detail when given), then halts with the
// number.
[[noreturn]] void ioError(int code, std::string_view fileName, std::string_view detail = {});
// The whole host path a DOS file name stands for, its components matched as they exist on disk.
std::string hostPath(std::string_view dosName);

// ---- Program end ----
// Thrown by halt after the exit-procedure chain has run; runProgram catches it.
struct Halt {
    int code = 0;
};
using ExitProcedure = void (*)();
// The head of the exit-procedure chain. A program saves the current one, installs its own, and
// its procedure puts the saved one back before it returns, so the chain runs newest first.
ExitProcedure exitProcedure();
void setExitProcedure(ExitProcedure procedure);
int exitCode();
void setExitCode(int code); // an exit procedure may change the code the program ends with
// True once the program has installed an exit procedure of its own.
bool exitProcedureInstalled();
// Sets the exit code and runs the exit-procedure chain (once; a halt inside an exit procedure
// records its code and goes on with the rest of the chain), then unwinds to runProgram.
[[noreturn]] void halt(int code);

// ---- Heap ----
// One allocator for the program's few blocks; nullptr when the memory is not available.
void* getMemory(size_t size);
void freeMemory(void* block, size_t size);
// Tests make allocations fail by lowering the heap's size (default 400 KiB, a DOS heap's).
void setHeapSize(size_t bytes);

} // namespace pc
