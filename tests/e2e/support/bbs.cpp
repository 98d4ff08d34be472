// The BBS's door launcher: its telnet listener, the drop files it writes, the door's start in the
// streams of its door I/O, and the relay thread that carries the caller's bytes, keeps the door's
// standard error, and sends SIGHUP when the line closes.
#include "tests/e2e/support/bbs.h"

#include "platform/served_console/console_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The door's process as a descriptor: a signal sent through it cannot reach another process
// that took its number after it ended.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void pidfdSignal(int pidFd, int number) {
    syscall(SYS_pidfd_send_signal, pidFd, number, nullptr, 0);
}

// The BBS's ends of a call's descriptors, by their place in BbsCall::lineFds.
enum LineFd { callerFd, doorOutFd, doorInFd, drainFd };

int listenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the BBS cannot listen: " << std::strerror(errno);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string crLfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// DOOR32.SYS as a BBS writes it: a BBS that shares no socket says telnet with the handle -1.
std::string door32Sys(const DoorConfig& door, const BbsUser& user, int node, int handle) {
    return crLfLines({"2", std::to_string(handle), std::to_string(door.baudRate), door.bbsName, "1",
                      user.realName, user.alias, std::to_string(user.securityLevel),
                      std::to_string(user.minutesLeft), "1", std::to_string(node)});
}

// The 52 lines of DOOR.SYS for a remote ANSI caller on COM1.
std::string doorSys(const DoorConfig& door, const BbsUser& user, int node) {
    const std::string baud = std::to_string(door.baudRate);
    return crLfLines({"COM1:",
                      baud,
                      "8",
                      std::to_string(node),
                      baud,
                      "Y",
                      "N",
                      "Y",
                      "Y",
                      user.realName,
                      "Somewhere",
                      "000-000-0000",
                      "000-000-0000",
                      "",
                      std::to_string(user.securityLevel),
                      "12",
                      "12/01/26",
                      std::to_string(user.minutesLeft * 60),
                      std::to_string(user.minutesLeft),
                      "GR",
                      "24",
                      "N",
                      "",
                      "",
                      "01/01/99",
                      "1",
                      "Z",
                      "0",
                      "0",
                      "0",
                      "9999",
                      "01/01/80",
                      "",
                      "",
                      "Sysop",
                      user.alias,
                      "00:00",
                      "Y",
                      "N",
                      "Y",
                      "7",
                      "0",
                      "12/01/26",
                      "10:00",
                      "09:00",
                      "99",
                      "0",
                      "0",
                      "0",
                      "",
                      "1",
                      "0"});
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// The door's environment: a fresh one holds what the configuration gives (and the test run's
// private runtime folder, so that no door serves its console in the user's default folder);
// otherwise it is the BBS's own, which has no machine settings of the door's.
std::vector<std::string> doorEnvironment(const DoorConfig& door) {
    std::vector<std::string> entries;
    if (!door.freshEnvironment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!text.starts_with("ONEL_") && !text.starts_with("HALCYONIX=")) {
                entries.push_back(text);
            }
        }
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        entries.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    }
    entries.insert(entries.end(), door.environment.begin(), door.environment.end());
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t done = ::send(fd, bytes, size, MSG_NOSIGNAL);
        const ssize_t written = done < 0 && errno == ENOTSOCK ? ::write(fd, bytes, size) : done;
        if (written < 0 && errno == EAGAIN) {
            pollfd room{fd, POLLOUT, 0};
            poll(&room, 1, 100);
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// Answers the bytes read (0 at the end of the line or on an error, as a BBS takes both).
ssize_t readSome(int fd, std::string& into) {
    char bytes[4096];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) {
        into.append(bytes, static_cast<size_t>(got));
        return got;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR) ? -1 : 0;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void hangUpDoor(BbsCall& call) {
    if (!call.hangUpSent.exchange(true)) {
        pidfdSignal(call.pidFd, SIGHUP);
    }
}

// Relays until the door has ended. io says which descriptors are the line, which only drain.
void relay(BbsCall& call, DoorIo io, int connectBackListener) {
    int* fds = call.lineFds;
    int serverFd = connectBackListener;
    bool lineOpen = true;
    bool doorEnded = false;
    while (!doorEnded) {
        std::vector<pollfd> sources = {{call.pidFd, POLLIN, 0}};
        const auto watch = [&sources](int fd, short events) {
            if (fd >= 0) {
                sources.push_back(pollfd{fd, events, 0});
            }
        };
        if (io == DoorIo::inheritedSocket) {
            watch(lineOpen ? fds[callerFd] : -1, POLLRDHUP);
        } else {
            watch(fds[callerFd], POLLIN);
            watch(lineOpen ? fds[doorOutFd] : -1, POLLIN);
        }
        watch(fds[drainFd], POLLIN);
        watch(serverFd, POLLIN);
        poll(sources.data(), sources.size(), 1000);
        doorEnded = (sources[0].revents & POLLIN) != 0;
        for (const pollfd& source : sources) {
            if (source.revents == 0 || source.fd == call.pidFd) {
                continue;
            }
            if (source.fd == serverFd) {
                fds[doorOutFd] = fds[doorInFd] =
                    accept4(serverFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                closeFd(serverFd);
            } else if (io == DoorIo::inheritedSocket && source.fd == fds[callerFd]) {
                lineOpen = false; // the door hung up: the BBS's own copy shows it closed
                hangUpDoor(call);
            } else if (source.fd == fds[callerFd]) {
                std::string typed;
                if (readSome(fds[callerFd], typed) == 0) {
                    // The caller hung up: the BBS closes the door's line and sends SIGHUP.
                    closeFd(fds[callerFd]);
                    if (fds[doorInFd] != fds[doorOutFd]) {
                        closeFd(fds[doorInFd]);
                    }
                    closeFd(fds[doorOutFd]);
                    fds[doorInFd] = -1;
                    lineOpen = false;
                    hangUpDoor(call);
                } else if (fds[doorInFd] >= 0) {
                    writeAll(fds[doorInFd], typed.data(), typed.size());
                }
            } else if (source.fd == fds[doorOutFd]) {
                std::string shown;
                if (readSome(fds[doorOutFd], shown) == 0) {
                    lineOpen = false;
                    hangUpDoor(call);
                } else if (fds[callerFd] >= 0) {
                    writeAll(fds[callerFd], shown.data(), shown.size());
                }
            } else if (source.fd == fds[drainFd]) {
                std::string drained;
                if (readSome(fds[drainFd], drained) == 0) {
                    closeFd(fds[drainFd]);
                } else if (io != DoorIo::connectBack) {
                    call.log += drained; // the door's standard error; a pty nobody sees is lost
                }
            }
        }
    }
    // What the door wrote before it ended still reaches the caller and the log.
    std::string rest;
    while (io != DoorIo::inheritedSocket && lineOpen && fds[doorOutFd] >= 0 &&
           readSome(fds[doorOutFd], rest) > 0) {
    }
    if (fds[callerFd] >= 0) {
        writeAll(fds[callerFd], rest.data(), rest.size());
    }
    std::string drained;
    while (fds[drainFd] >= 0 && readSome(fds[drainFd], drained) > 0) {
    }
    if (io != DoorIo::connectBack) {
        call.log += drained;
    }
    closeFd(serverFd);
}

} // namespace

BbsCall::~BbsCall() {
    if (relay.joinable()) {
        pidfdSignal(pidFd, SIGKILL);
        relay.join();
        waitpid(door, nullptr, 0);
    }
    for (int& fd : lineFds) {
        closeFd(fd);
    }
    closeFd(pidFd);
}

Bbs::Bbs(fs::path home) : home_(std::move(home)) {
    fs::create_directories(home_ / "drop");
    listener_ = listenOnLoopback(port_);
}

Bbs::~Bbs() {
    closeFd(listener_);
}

std::unique_ptr<BbsCall> Bbs::call(const DoorConfig& door, const BbsUser& user, int node) {
    auto call = std::make_unique<BbsCall>();
    call->caller = std::make_unique<Caller>(port_, door.io == DoorIo::inheritedSocket);
    int* fds = call->lineFds;
    fds[callerFd] = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(fds[callerFd], 0) << std::strerror(errno);

    int serverFd = -1;
    int serverPort = 0;
    if (door.io == DoorIo::connectBack) {
        serverFd = listenOnLoopback(serverPort);
    }
    const fs::path folder = home_ / "drop" / ("node" + std::to_string(node));
    fs::create_directories(folder);
    call->dropFile = folder / door.dropFileName;
    const int handle = door.io == DoorIo::inheritedSocket ? fds[callerFd] : -1;
    call->dropFileText = door.dropFileType == DropFileType::door32
                             ? door32Sys(door, user, node, handle)
                             : doorSys(door, user, node);
    std::ofstream(call->dropFile, std::ios::binary) << call->dropFileText;

    std::vector<std::string> arguments = {door.command};
    for (const std::string& argument : door.arguments) {
        std::string filled = replaced(argument, "{dropFilePath}", call->dropFile.string());
        filled = replaced(filled, "{dropFileDir}", folder.string() + "/");
        filled = replaced(filled, "{node}", std::to_string(node));
        filled = replaced(filled, "{srvPort}", std::to_string(serverPort));
        arguments.push_back(filled);
    }
    std::vector<std::string> environment = doorEnvironment(door);
    const std::string workingDirectory = door.workingDirectory.empty()
                                             ? fs::path(door.command).parent_path().string()
                                             : door.workingDirectory;
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);

    pid_t pid = -1;
    if (door.io == DoorIo::stdioPty || door.io == DoorIo::connectBack) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        int master = -1;
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(workingDirectory.c_str()) == 0) {
                execve(argv[0], argv.data(), envp.data());
            }
            _exit(127);
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        setNonBlocking(master);
        if (door.io == DoorIo::stdioPty) {
            fds[doorOutFd] = fds[doorInFd] = master;
        } else {
            fds[drainFd] = master;
        }
    } else {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        int errors[2] = {-1, -1};
        const bool pipes = door.io == DoorIo::stdioPipes;
        EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
        if (pipes) {
            EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
            EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        }
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int handed = fds[callerFd];
        pid = fork();
        if (pid == 0) {
            // A daemon's child: no controlling terminal.
            setsid();
            dup2(pipes ? input[0] : nothing, STDIN_FILENO);
            dup2(pipes ? output[1] : nothing, STDOUT_FILENO);
            dup2(errors[1], STDERR_FILENO);
            if (!pipes) {
                fcntl(handed, F_SETFD, 0); // the caller's socket, inherited
            }
            if (chdir(workingDirectory.c_str()) == 0) {
                execve(argv[0], argv.data(), envp.data());
            }
            _exit(127);
        }
        close(nothing);
        close(errors[1]);
        fds[drainFd] = errors[0];
        setNonBlocking(errors[0]);
        if (pipes) {
            close(input[0]);
            close(output[1]);
            fds[doorInFd] = input[1];
            fds[doorOutFd] = output[0];
            setNonBlocking(output[0]);
        }
    }
    EXPECT_GT(pid, 0) << std::strerror(errno);
    call->door = pid;
    call->pidFd = pidfdOpen(pid);
    EXPECT_GE(call->pidFd, 0) << std::strerror(errno);
    if (door.io != DoorIo::inheritedSocket) {
        setNonBlocking(fds[callerFd]); // the BBS's end of a relayed call; the door's is its own
    }
    BbsCall* running = call.get();
    const DoorIo io = door.io;
    call->relay = std::thread([running, io, serverFd] { relay(*running, io, serverFd); });
    return call;
}

int Bbs::waitDoor(BbsCall& call, int timeoutMs) {
    pollfd ended{call.pidFd, POLLIN, 0};
    const bool inTime = poll(&ended, 1, timeoutMs) == 1;
    if (!inTime) {
        pidfdSignal(call.pidFd, SIGKILL);
    }
    if (call.relay.joinable()) {
        call.relay.join();
    }
    int status = 0;
    const pid_t reaped = waitpid(call.door, &status, 0);
    for (int& fd : call.lineFds) {
        closeFd(fd);
    }
    closeFd(call.pidFd);
    if (!inTime || reaped != call.door) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool pressSysopAltKey(pid_t door, uint8_t scanCode, int timeoutMs) {
    const host::EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
    const std::string path =
        host::defaultConsoleFolder(environment) + "/door-" + std::to_string(door);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
            usleep(20000);
        }
    }
    if (fd < 0) {
        return false;
    }
    // The hello says the door took this viewer; the key then reaches it.
    host::DoorReader reader;
    host::DoorView view;
    while (!view.helloSeen && Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        uint8_t bytes[4096];
        const ssize_t got = poll(&readable, 1, 50) == 1 ? recv(fd, bytes, sizeof bytes, 0) : -1;
        if (got == 0 ||
            (got > 0 && !host::readDoorBytes(reader, bytes, static_cast<size_t>(got), view))) {
            break;
        }
    }
    std::string key;
    host::appendKey(key, pc::Keystroke{0, scanCode, pc::shiftAlt});
    const bool sent = view.helloSeen && send(fd, key.data(), key.size(), MSG_NOSIGNAL) ==
                                            static_cast<ssize_t>(key.size());
    close(fd);
    return sent;
}

} // namespace e2e
