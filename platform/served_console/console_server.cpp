// The console server at work: the socket bound (a stale one replaced), viewers taken, fed with the
// screen and the bell and dropped when they go or fall too far behind, their keys read, and the
// hello that the viewers' list of doors reads.
#include "platform/served_console/console_server.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int listenBacklog = 16;
constexpr size_t readChunk = 256;

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A socket already at path: true when it may be replaced (no door answers on it).
bool staleSocket(const std::string& path, const sockaddr_un& address, std::string& error) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return true;
    }
    if (!S_ISSOCK(status.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = std::string("no socket (") + std::strerror(errno) + ")";
        return false;
    }
    const int answered =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int reason = errno;
    close(probe);
    if (answered == 0) {
        error = "a running door already serves its console at " + path;
        return false;
    }
    if (reason != ECONNREFUSED) {
        error = path + ": " + std::strerror(reason);
        return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace the socket left at " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

void sendQueued(ConsoleServer& server, Viewer& viewer) {
    for (;;) {
        while (!viewer.queued.empty()) {
            const ssize_t sent = ::send(viewer.fd, viewer.queued.data(), viewer.queued.size(),
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    viewer.gone = true;
                }
                return;
            }
            viewer.queued.erase(0, static_cast<size_t>(sent));
        }
        // Caught up: the screen as it is now.
        if (!viewer.behind || !server.havePicture) {
            return;
        }
        viewer.behind = false;
        appendScreen(viewer.queued, server.picture, viewer.sent);
    }
}

void readKeys(Viewer& viewer, DecodedInput& input) {
    uint8_t bytes[readChunk];
    const ssize_t got = recv(viewer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0) {
        viewer.gone = true;
    } else if (got > 0) {
        viewer.gone = !readViewerBytes(viewer.reader, bytes, static_cast<size_t>(got), input);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        viewer.gone = true;
    }
}

// Only the door's own user, or root, may see and type at its console.
bool sameUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == geteuid() || credentials.uid == 0;
}

void refuse(int fd, const std::string& reason) {
    std::string message;
    appendRefused(message, reason);
    // A refusal that does not fit at once is not waited for.
    ::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

void acceptViewers(ConsoleServer& server) {
    for (;;) {
        const int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (!sameUser(fd)) {
            refuse(fd, "the console belongs to another user");
            continue;
        }
        if (server.viewers.size() >= maxViewers) {
            refuse(fd, "too many viewers");
            continue;
        }
        Viewer viewer;
        viewer.fd = fd;
        appendHello(viewer.queued, server.hello);
        if (server.havePicture) {
            appendScreen(viewer.queued, server.picture, viewer.sent);
        }
        server.viewers.push_back(std::move(viewer));
        sendQueued(server, server.viewers.back());
    }
}

void dropGoneViewers(ConsoleServer& server) {
    for (size_t i = server.viewers.size(); i-- > 0;) {
        if (server.viewers[i].gone) {
            close(server.viewers[i].fd);
            server.viewers.erase(server.viewers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// A line's far end as a sysop recognises it: the peer's address, the terminal's device, or the
// descriptor; standard streams say so first.
std::string farEnd(int fd) {
    std::string text = fd == STDIN_FILENO ? "stdio " : "";
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) ||
            getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, port,
                        sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            return text + "socket " + std::to_string(fd);
        }
        return text + (peer.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : host) + ":" +
               port;
    }
    char device[256];
    if (isatty(fd) && ttyname_r(fd, device, sizeof device) == 0) {
        return text + device;
    }
    return text.empty() ? "fd:" + std::to_string(fd) : "stdio";
}

} // namespace

bool prepareConsoleFolder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the console folder " + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "the console folder " + folder + " is not a folder";
        return false;
    }
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        error = "the console folder " + folder +
                " is not private (it must belong to this user and have mode 0700)";
        return false;
    }
    return true;
}

std::string defaultConsolePath(const EnvironmentLookup& environment) {
    return defaultConsoleFolder(environment) + "/door-" + std::to_string(getpid());
}

bool openConsoleServer(ConsoleServer& server, const std::string& given,
                       const EnvironmentLookup& environment, std::string& error) {
    // Kept absolute, so that the file is found again at the end whatever the folder then is.
    std::string path = given;
    if (!path.empty() && path[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) {
            path = std::string(here) + "/" + path;
        }
    }
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        error = "a socket path is 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes";
        return false;
    }
    if (folderOf(path) == defaultConsoleFolder(environment) &&
        !prepareConsoleFolder(folderOf(path), error)) {
        return false;
    }
    if (!staleSocket(path, address, error)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket (") + std::strerror(errno) + ")";
        return false;
    }
    // The file is made with the user's rights only: others cannot even connect.
    const mode_t mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int reason = errno;
    umask(mask);
    struct stat status {};
    if (bound != 0 || listen(fd, listenBacklog) != 0 || stat(path.c_str(), &status) != 0) {
        error = "cannot serve the console at " + path + " (" +
                std::strerror(bound != 0 ? reason : errno) + ")";
        if (bound == 0) {
            unlink(path.c_str());
        }
        close(fd);
        return false;
    }
    server = {};
    server.open = true;
    server.listenFd = fd;
    server.path = path;
    server.device = status.st_dev;
    server.inode = status.st_ino;
    server.hello.pid = static_cast<uint32_t>(getpid());
    server.hello.startSeconds = static_cast<uint64_t>(std::time(nullptr));
    return true;
}

void describeConsoleCall(ConsoleServer& server, int32_t node, const Lines& lines) {
    server.hello.node = node;
    server.hello.line.clear();
    for (size_t index = 0; index < lines.transports.size(); ++index) {
        if (lines.transports[index] == nullptr) {
            continue;
        }
        if (!server.hello.line.empty()) {
            server.hello.line += ", ";
        }
        server.hello.line +=
            "COM" + std::to_string(index + 1) + " " + farEnd(lines.transports[index]->descriptor());
    }
}

void nameConsoleCaller(ConsoleServer& server, std::string_view name) {
    // The list shows the name as the door's status bar does, in its field: without trailing blanks.
    const size_t end = name.find_last_not_of(' ');
    server.hello.callerName = name.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

bool consoleServed(const ConsoleServer& server) {
    return server.open;
}

size_t consoleViewerCount(const ConsoleServer& server) {
    return server.viewers.size();
}

void addConsoleSources(const ConsoleServer& server, std::vector<pollfd>& sources) {
    if (!server.open) {
        return;
    }
    sources.push_back(pollfd{server.listenFd, POLLIN, 0});
    for (const Viewer& viewer : server.viewers) {
        const short events = static_cast<short>(POLLIN | (viewer.queued.empty() ? 0 : POLLOUT));
        sources.push_back(pollfd{viewer.fd, events, 0});
    }
}

bool consoleWaitSaw(ConsoleServer& server, const pollfd* sources, size_t count) {
    server.waitSaw = false;
    if (!server.open || count == 0) {
        return false;
    }
    server.listenReady = sources[0].revents != 0;
    server.waitSaw = server.listenReady;
    size_t at = 1;
    for (Viewer& viewer : server.viewers) {
        viewer.ready = at < count && sources[at].fd == viewer.fd && sources[at].revents != 0;
        server.waitSaw = server.waitSaw || viewer.ready;
        ++at;
    }
    return server.waitSaw;
}

void serveConsole(ConsoleServer& server, DecodedInput& input, bool takeKeys) {
    if (!server.open) {
        return;
    }
    // Straight after a wait only what it saw ready has anything; otherwise every socket is asked.
    const bool all = !server.waitSaw;
    server.waitSaw = false;
    if (all || server.listenReady) {
        acceptViewers(server);
    }
    for (Viewer& viewer : server.viewers) {
        if (takeKeys && (all || viewer.ready)) {
            readKeys(viewer, input);
        }
        if (!viewer.gone && !viewer.queued.empty()) {
            sendQueued(server, viewer);
        }
    }
    dropGoneViewers(server);
}

void showConsolePicture(ConsoleServer& server, const pc::ScreenPicture& picture) {
    if (!server.open) {
        return;
    }
    const size_t size = static_cast<size_t>(picture.columns) * picture.rows * 2;
    server.cells.assign(picture.cells, picture.cells + size);
    server.picture = picture;
    server.picture.cells = server.cells.data();
    server.havePicture = true;
    for (Viewer& viewer : server.viewers) {
        if (viewer.queued.empty()) {
            appendScreen(viewer.queued, server.picture, viewer.sent);
            sendQueued(server, viewer);
        } else {
            viewer.behind = true;
        }
    }
    dropGoneViewers(server);
}

void consoleBell(ConsoleServer& server) {
    if (!server.open) {
        return;
    }
    // Bells are the only thing queued behind a viewer that does not read: past the bound it goes.
    for (Viewer& viewer : server.viewers) {
        appendBell(viewer.queued);
        viewer.gone = viewer.queued.size() > maxViewerBacklog;
        sendQueued(server, viewer);
    }
    dropGoneViewers(server);
}

void closeConsoleServer(ConsoleServer& server) {
    if (!server.open) {
        return;
    }
    for (Viewer& viewer : server.viewers) {
        sendQueued(server, viewer);
        close(viewer.fd);
    }
    close(server.listenFd);
    struct stat status {};
    if (lstat(server.path.c_str(), &status) == 0 && status.st_dev == server.device &&
        status.st_ino == server.inode) {
        unlink(server.path.c_str());
    }
    server = {};
}

} // namespace host
