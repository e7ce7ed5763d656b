#pragma once
// The song image and the loader's view of it.
//
// Layout (little-endian, unaligned, no padding): header (u32 ticksPerQuarter,
// u32 songLength, u32 globalEventCount G); G global events of 10 bytes,
// planar; 16 channel blocks; u32 size + global block; u32 size + patch data;
// u32 size + speech block. An event column of n events of k bytes is stored
// as k planes of n bytes; bytes 0..2 are a 24-bit tick delta, channel value
// bytes are differences modulo 256 from the previous event of the column.

#include <cstddef>
#include <cstdint>

struct SongImage {
    const uint8_t* bytes;
    size_t length;
};

struct ChannelColumns {
    uint32_t noteCount;
    const uint8_t* notes;
    uint32_t programCount;
    const uint8_t* programs;
    uint32_t bendCount;
    const uint8_t* bends;
    struct {
        uint32_t count;
        const uint8_t* events;
    } controllers[7];  // controllers 1..7
};

constexpr int kTextSlots = 256;

struct ParsedSong {
    const uint8_t* patchData;
    const uint8_t* globalBlock;
    uint32_t ticksPerQuarter;
    uint32_t tickDivisor;  // ticksPerQuarter * 10000, wrapping at 32 bits
    uint32_t songLength;
    const uint8_t* globalEvents;
    uint32_t globalEventCount;
    ChannelColumns channels[16];
    const uint8_t* speechBlock;
    const char* textSlots[kTextSlots];
    // Sizes recorded in the image, kept so that consumers never read past a block.
    uint32_t globalBlockSize;
    uint32_t patchDataSize;
};

// The text of slots with no text of their own: one silent element.
extern const char defaultText[];

// Fills `parsed` from `image`. Returns 1 on success, 0 when the image is
// malformed; it never reads outside the image.
int parseSong(const SongImage& image, ParsedSong& parsed);
