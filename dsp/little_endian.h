#pragma once
// Little-endian words in byte arrays: the song image, the patch bank's offset
// table and the 16-bit PCM that the device receives store them so.

#include <cstdint>

inline uint32_t readLittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int16_t readLittleEndian16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
}
