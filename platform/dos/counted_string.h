// CountedString: the runtime's short string, a length byte followed by up to N characters of code
// page 437 (N at most 255). Appending past N cuts the text after its Nth character, as the
// runtime does. Its on-disk form (N + 1 bytes) is read and written with fromBytes and toBytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

template <size_t N = 255> struct CountedString {
    static_assert(N >= 1 && N <= 255);
    static constexpr size_t capacity = N;

    uint8_t length = 0;
    std::array<uint8_t, N> chars{};

    CountedString() = default;
    CountedString(std::string_view text) { append(text); }
    CountedString(const char* text) : CountedString(std::string_view(text)) {}
    CountedString(const std::string& text) : CountedString(std::string_view(text)) {}
    template <size_t M> explicit CountedString(const CountedString<M>& other) {
        append(other.view());
    }

    std::string_view view() const { return {reinterpret_cast<const char*>(chars.data()), length}; }
    std::string str() const { return std::string(view()); }
    bool empty() const { return length == 0; }
    uint8_t operator[](size_t index) const { return chars[index]; } // 0-based

    void clear() { length = 0; }
    void append(std::string_view text) {
        size_t room = N - length;
        size_t take = std::min(room, text.size());
        std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), take, chars.data() + length);
        length = static_cast<uint8_t>(length + take);
    }
    void append(uint8_t character) {
        if (length < N) {
            chars[length++] = character;
        }
    }
    void cut(size_t newLength) {
        if (newLength < length) {
            length = static_cast<uint8_t>(newLength);
        }
    }

    // The N + 1 bytes of a field; a length byte above N is taken as N.
    static CountedString fromBytes(const uint8_t* field) {
        CountedString result;
        result.length = std::min<uint8_t>(field[0], N);
        std::copy_n(field + 1, result.length, result.chars.data());
        return result;
    }
    // Writes length and characters; the bytes after the text in the field are left as they were.
    void toBytes(uint8_t* field) const {
        field[0] = length;
        std::copy_n(chars.data(), length, field + 1);
    }

    bool operator==(std::string_view text) const { return view() == text; }
};

} // namespace pc
