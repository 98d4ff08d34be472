// The console link's messages: their encoding, the door's reader of viewer messages (keys and
// breaks only, anything else ends that viewer) and the viewer's reader of door messages, which
// checks every length and position against the screen's bounds before it touches a cell.
#include "platform/served_console/console_link.h"

#include <cstring>
#include <unistd.h>

namespace host {

namespace {

constexpr size_t keyPayloadSize = 3;
// Magic, version, pid, start, node and the line's length; the line and the name follow.
constexpr size_t helloFixedSize = sizeof linkMagic + 1 + 4 + 8 + 4 + 1;
constexpr size_t screenHeaderSize = 5; // columns, rows, cursor column, cursor row, flags
constexpr size_t runHeaderSize = 3;    // row, first column, cell count
constexpr size_t maxRefusal = 200;
constexpr uint8_t screenCursorVisible = 0x01;
constexpr uint8_t screenMonochrome = 0x02;
constexpr uint8_t blankAttribute = 0x07;

void appendHeader(std::string& out, uint8_t type, size_t length) {
    out += static_cast<char>(type);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
}

void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

size_t payloadLength(const uint8_t* header) {
    return static_cast<size_t>(header[1]) | static_cast<size_t>(header[2]) << 8;
}

bool takeHello(const uint8_t* payload, size_t length, DoorView& view) {
    if (length < helloFixedSize || length > helloFixedSize + maxLineText + maxCallerName ||
        std::memcmp(payload, linkMagic, sizeof linkMagic) != 0 ||
        payload[sizeof linkMagic] != linkVersion) {
        return false;
    }
    const uint8_t* at = payload + sizeof linkMagic + 1;
    const size_t lineLength = at[16];
    if (lineLength > maxLineText || length - helloFixedSize < lineLength ||
        length - helloFixedSize - lineLength > maxCallerName) {
        return false;
    }
    view.hello.pid = static_cast<uint32_t>(littleEndian(at, 4));
    view.hello.startSeconds = littleEndian(at + 4, 8);
    view.hello.node = static_cast<int32_t>(static_cast<uint32_t>(littleEndian(at + 12, 4)));
    const char* text = reinterpret_cast<const char*>(payload + helloFixedSize);
    view.hello.line.assign(text, lineLength);
    view.hello.callerName.assign(text + lineLength, length - helloFixedSize - lineLength);
    view.helloSeen = true;
    return true;
}

bool takeScreen(const uint8_t* payload, size_t length, DoorView& view) {
    if (length < screenHeaderSize) {
        return false;
    }
    const int columns = payload[0];
    const int rows = payload[1];
    if (columns < 1 || columns > maxScreenColumns || rows < 1 || rows > maxScreenRows) {
        return false;
    }
    if (columns != view.columns || rows != view.rows) {
        view.columns = columns;
        view.rows = rows;
        view.cells.assign(static_cast<size_t>(columns) * rows * 2, 0);
        for (size_t at = 0; at < view.cells.size(); at += 2) {
            view.cells[at] = ' ';
            view.cells[at + 1] = blankAttribute;
        }
    }
    view.cursorColumn = payload[2];
    view.cursorRow = payload[3];
    view.cursorVisible = (payload[4] & screenCursorVisible) != 0;
    view.monochrome = (payload[4] & screenMonochrome) != 0;
    size_t at = screenHeaderSize;
    while (at < length) {
        if (length - at < runHeaderSize) {
            return false;
        }
        const int row = payload[at];
        const int column = payload[at + 1];
        const int count = payload[at + 2];
        at += runHeaderSize;
        if (row >= rows || count < 1 || column + count > columns ||
            length - at < static_cast<size_t>(count) * 2) {
            return false;
        }
        std::memcpy(view.cells.data() + (static_cast<size_t>(row) * columns + column) * 2,
                    payload + at, static_cast<size_t>(count) * 2);
        at += static_cast<size_t>(count) * 2;
    }
    ++view.screens;
    return true;
}

bool takeDoorMessage(uint8_t type, const uint8_t* payload, size_t length, DoorView& view) {
    // Nothing but a hello comes first.
    if (!view.helloSeen && type != messageHello && type != messageRefused) {
        return false;
    }
    switch (type) {
    case messageHello:
        return !view.helloSeen && takeHello(payload, length, view);
    case messageScreen:
        return takeScreen(payload, length, view);
    case messageBell:
        ++view.bells;
        return length == 0;
    case messageRefused:
        if (length > maxRefusal) {
            return false;
        }
        view.refused = true;
        view.refusal.assign(reinterpret_cast<const char*>(payload), length);
        return true;
    default:
        return false;
    }
}

} // namespace

bool readViewerBytes(ViewerReader& reader, const uint8_t* bytes, size_t count, DecodedInput& out) {
    for (size_t i = 0; i < count && !reader.broken; ++i) {
        reader.pending[reader.length++] = bytes[i];
        if (reader.length < linkHeaderSize) {
            continue;
        }
        const uint8_t type = reader.pending[0];
        const size_t length = payloadLength(reader.pending);
        const size_t expected = type == messageKey ? keyPayloadSize : 0;
        if ((type != messageKey && type != messageBreak) || length != expected) {
            reader.broken = true;
            break;
        }
        if (reader.length < linkHeaderSize + length) {
            continue;
        }
        if (type == messageKey) {
            const uint8_t* key = reader.pending + linkHeaderSize;
            out.keys.push_back(
                pc::Keystroke{key[0], key[1], static_cast<uint8_t>(key[2] & viewerShiftBits)});
        } else {
            ++out.ctrlBreaks;
        }
        reader.length = 0;
    }
    return !reader.broken;
}

bool readDoorBytes(DoorReader& reader, const uint8_t* bytes, size_t count, DoorView& view) {
    if (reader.broken) {
        return false;
    }
    reader.pending.insert(reader.pending.end(), bytes, bytes + count);
    size_t at = 0;
    while (reader.pending.size() - at >= linkHeaderSize) {
        const uint8_t* header = reader.pending.data() + at;
        const size_t length = payloadLength(header);
        if (reader.pending.size() - at < linkHeaderSize + length) {
            break;
        }
        if (!takeDoorMessage(header[0], header + linkHeaderSize, length, view)) {
            reader.broken = true;
            return false;
        }
        at += linkHeaderSize + length;
    }
    reader.pending.erase(reader.pending.begin(),
                         reader.pending.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

pc::ScreenPicture viewPicture(const DoorView& view) {
    pc::ScreenPicture picture;
    picture.cells = view.cells.data();
    picture.columns = view.columns;
    picture.rows = view.rows;
    picture.cursorColumn = view.cursorColumn;
    picture.cursorRow = view.cursorRow;
    picture.cursorVisible = view.cursorVisible;
    picture.monochrome = view.monochrome;
    return picture;
}

void appendHello(std::string& out, const DoorHello& hello) {
    const size_t nameLength =
        hello.callerName.size() < maxCallerName ? hello.callerName.size() : maxCallerName;
    const size_t lineLength = hello.line.size() < maxLineText ? hello.line.size() : maxLineText;
    appendHeader(out, messageHello, helloFixedSize + lineLength + nameLength);
    out.append(linkMagic, sizeof linkMagic);
    out += static_cast<char>(linkVersion);
    appendLittleEndian(out, hello.pid, 4);
    appendLittleEndian(out, hello.startSeconds, 8);
    appendLittleEndian(out, static_cast<uint32_t>(hello.node), 4);
    out += static_cast<char>(lineLength);
    out.append(hello.line, 0, lineLength);
    out.append(hello.callerName, 0, nameLength);
}

void appendScreen(std::string& out, const pc::ScreenPicture& picture, SentScreen& sent) {
    const int columns = picture.columns < maxScreenColumns ? picture.columns : maxScreenColumns;
    const int rows = picture.rows < maxScreenRows ? picture.rows : maxScreenRows;
    const bool whole = !sent.valid || sent.columns != columns || sent.rows != rows ||
                       sent.monochrome != picture.monochrome;
    const auto cursorColumn = static_cast<uint8_t>(picture.cursorColumn);
    const auto cursorRow = static_cast<uint8_t>(picture.cursorRow);
    // The message is built in place; its length is set when the runs are known.
    const size_t start = out.size();
    appendHeader(out, messageScreen, 0);
    out += static_cast<char>(columns);
    out += static_cast<char>(rows);
    out += static_cast<char>(cursorColumn);
    out += static_cast<char>(cursorRow);
    out += static_cast<char>((picture.cursorVisible ? screenCursorVisible : 0) |
                             (picture.monochrome ? screenMonochrome : 0));
    if (whole) {
        sent.cells.assign(static_cast<size_t>(columns) * rows * 2, 0);
    }
    const size_t rowBytes = static_cast<size_t>(columns) * 2;
    // One run a row, from its first changed cell to its last; a row that did not change is passed
    // over in one comparison, as most rows are after a key.
    for (int row = 0; row < rows; ++row) {
        const uint8_t* now = picture.cells + static_cast<size_t>(row) * picture.columns * 2;
        uint8_t* before = sent.cells.data() + static_cast<size_t>(row) * rowBytes;
        int first = 0;
        int last = columns - 1;
        if (!whole) {
            if (std::memcmp(now, before, rowBytes) == 0) {
                continue;
            }
            while (std::memcmp(now + first * 2, before + first * 2, 2) == 0) {
                ++first;
            }
            while (std::memcmp(now + last * 2, before + last * 2, 2) == 0) {
                --last;
            }
        }
        const int count = last - first + 1;
        out += static_cast<char>(row);
        out += static_cast<char>(first);
        out += static_cast<char>(count);
        out.append(reinterpret_cast<const char*>(now + first * 2), static_cast<size_t>(count) * 2);
        std::memcpy(before + first * 2, now + first * 2, static_cast<size_t>(count) * 2);
    }
    const size_t length = out.size() - start - linkHeaderSize;
    const bool cursorMoved = sent.cursorColumn != cursorColumn || sent.cursorRow != cursorRow ||
                             sent.cursorVisible != picture.cursorVisible;
    if (!whole && !cursorMoved && length == screenHeaderSize) {
        out.resize(start);
        return;
    }
    out[start + 1] = static_cast<char>(length & 0xFF);
    out[start + 2] = static_cast<char>((length >> 8) & 0xFF);
    sent.valid = true;
    sent.columns = columns;
    sent.rows = rows;
    sent.cursorColumn = cursorColumn;
    sent.cursorRow = cursorRow;
    sent.cursorVisible = picture.cursorVisible;
    sent.monochrome = picture.monochrome;
}

void appendBell(std::string& out) {
    appendHeader(out, messageBell, 0);
}

void appendRefused(std::string& out, const std::string& reason) {
    const size_t length = reason.size() < maxRefusal ? reason.size() : maxRefusal;
    appendHeader(out, messageRefused, length);
    out.append(reason, 0, length);
}

void appendKey(std::string& out, const pc::Keystroke& key) {
    appendHeader(out, messageKey, keyPayloadSize);
    out += static_cast<char>(key.character);
    out += static_cast<char>(key.scanCode);
    out += static_cast<char>(key.shiftFlags);
}

void appendBreak(std::string& out) {
    appendHeader(out, messageBreak, 0);
}

std::string defaultConsoleFolder(const EnvironmentLookup& environment) {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/onel";
    }
    return "/tmp/onel-" + std::to_string(geteuid());
}

} // namespace host
