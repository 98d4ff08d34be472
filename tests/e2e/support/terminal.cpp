// The pseudo-terminal process and the libvterm screen of the end-to-end tests.
#include "tests/e2e/support/terminal.h"

#include "platform/terminal/cp437.h"
#include "tests/e2e/support/timing.h"

#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// libvterm parses recursively enough that a multi-megabyte write overflows the stack.
constexpr size_t feedChunk = 4096;

void collectReplies(const char* bytes, size_t length, void* user) {
    static_cast<std::string*>(user)->append(bytes, length);
}

int colourIndex(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2; // an RGB colour: never what our front end sends
}

} // namespace

VtScreen::VtScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, collectReplies, &replies_);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() {
    vterm_free(vt_);
}

void VtScreen::feed(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += feedChunk) {
        const std::string_view chunk = bytes.substr(at, feedChunk);
        vterm_input_write(vt_, chunk.data(), chunk.size());
    }
}

std::string VtScreen::takeReplies() {
    std::string replies;
    replies.swap(replies_);
    return replies;
}

void VtScreen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
}

Cell VtScreen::cell(int row, int column) const {
    VTermScreenCell raw{};
    Cell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw)) {
        return cell;
    }
    cell.character = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
    cell.foreground = colourIndex(raw.fg, true);
    cell.background = colourIndex(raw.bg, false);
    cell.bold = raw.attrs.bold;
    cell.blink = raw.attrs.blink;
    cell.reverse = raw.attrs.reverse;
    cell.underline = raw.attrs.underline != 0;
    return cell;
}

std::string VtScreen::rowText(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) {
        host::appendUtf8(text, cell(row, column).character);
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string VtScreen::rowCp437(int row) const {
    return host::utf8ToCp437(rowText(row));
}

std::string VtScreen::text() const {
    std::string all;
    for (int row = 0; row < rows_; ++row) {
        all += rowText(row);
        all += '\n';
    }
    return all;
}

int VtScreen::cursorRow() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position.row;
}

int VtScreen::cursorColumn() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position.col;
}

PtyProcess::PtyProcess(const Launch& launch) : screen(launch.rows, launch.columns) {
    start(launch, nullptr);
}

PtyProcess::PtyProcess(const Launch& launch, const std::function<int()>& child)
    : screen(launch.rows, launch.columns) {
    start(launch, &child);
}

void PtyProcess::start(const Launch& launch, const std::function<int()>* child) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(launch.rows);
    size.ws_col = static_cast<unsigned short>(launch.columns);
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> arguments = {launch.program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::fflush(nullptr); // else the child would write the parent's buffered output again
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        setenv("TERM", "xterm-256color", 1);
        for (const std::string& change : launch.environment) {
            const size_t equals = change.find('=');
            if (equals == std::string::npos) {
                unsetenv(change.c_str());
            } else {
                setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
            }
        }
        if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        if (child != nullptr) {
            const int code = (*child)();
            std::fflush(nullptr);
            _exit(code);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

void PtyProcess::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            pump(10); // the program is not reading: take its output so that it can go on
        } else if (written < 0 && errno != EINTR) {
            return;
        }
    }
}

bool PtyProcess::pump(int timeoutMs) {
    pollfd waitFor{master_, POLLIN, 0};
    if (poll(&waitFor, 1, timeoutMs) <= 0) {
        return true;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            screen.feed(std::string_view(buffer, static_cast<size_t>(got)));
            const std::string replies = screen.takeReplies();
            if (!replies.empty()) {
                type(replies);
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN: all taken for now; 0 or EIO: the slave side is closed everywhere.
        return got < 0 && errno == EAGAIN;
    }
}

std::string PtyProcess::read(int timeoutMs) {
    const size_t before = output.size();
    pump(timeoutMs);
    return output.substr(before);
}

bool PtyProcess::waitForText(std::string_view text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (screen.text().find(text) != std::string::npos) {
            return true;
        }
        const int left = millisLeft(deadline);
        if (left == 0 || !pump(left < 20 ? left : 20)) {
            return screen.text().find(text) != std::string::npos;
        }
    }
}

bool PtyProcess::waitForCp437(std::string_view text, int timeoutMs) {
    return waitForText(host::cp437ToUtf8(text), timeoutMs);
}

void PtyProcess::settle(int quietMs, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (millisLeft(deadline) > 0) {
        const size_t before = output.size();
        if (!pump(quietMs) || output.size() == before) {
            return;
        }
    }
}

void PtyProcess::reap(bool block) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done != pid_) {
        return;
    }
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int PtyProcess::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
        const bool open = pump(10);
        reap(false);
        if (exited_) {
            break;
        }
        if (millisLeft(deadline) == 0) {
            return -1;
        }
        if (!open) {
            usleep(2000); // slave closed but the child not yet gone: no busy loop
        }
    }
    for (;;) {
        const size_t before = output.size();
        if (!pump(0) || output.size() == before) {
            break;
        }
    }
    return exitCode_;
}

void PtyProcess::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
    screen.resize(rows, columns);
}

} // namespace e2e
