// Little-endian fields at explicit offsets of the DOS layer's own files (the journal, the queue of
// waiting posts), and the CRC-32 that tells a whole record from one a dead writer left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <zlib.h>

namespace pc {

inline void putLittleEndian(uint8_t* bytes, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint64_t littleEndian(const uint8_t* bytes, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// IEEE polynomial, as zlib computes it.
inline uint32_t crc32Of(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

} // namespace pc
