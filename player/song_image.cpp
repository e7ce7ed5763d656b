/*
 * Checks a song image from front to back and indexes it in place: the block pointers in ParsedSong
 * point into the image, so its bytes must outlive the parsed song. A Reader carries the position
 * through header, global events, channels, global block, patch bank and speech block, whose order
 * is the format itself. The patch bank is checked once the channels are known, because their
 * program columns decide which Patches must exist. A result of 0 can leave ParsedSong partly
 * filled.
 */
#include "player/song_image.h"

#include <cstring>

#include "dsp/little_endian.h"
#include "dsp/patch_layout.h"

const char defaultText[] = " ";

namespace {

constexpr int32_t kMaxGlobalBlock = 0x4000;
constexpr int32_t kMaxPatchData = 0x100000;
constexpr uint32_t kSpeechAbsent = 0x2000;  // sizes from here on mean "no speech block"

// Walks the image front to back; every read is checked against its length.
struct Reader {
    const uint8_t* bytes;
    size_t length;
    size_t position;

    // position never passes length, so the subtraction cannot wrap, while position + count could.
    bool has(uint64_t count) const { return count <= length - position; }

    bool u32(uint32_t& value) {
        if (!has(4)) return false;
        value = readLittleEndian32(bytes + position);
        position += 4;
        return true;
    }

    // Records the start of a block of count x size bytes and skips it.
    bool block(uint64_t count, uint64_t size, const uint8_t*& start) {
        uint64_t bytesNeeded = count * size;  // both below 2^32: no overflow
        if (!has(bytesNeeded)) return false;
        start = bytes + position;
        position += size_t(bytesNeeded);
        return true;
    }
};

bool parseChannel(Reader& reader, ChannelColumns& channel) {
    if (!reader.u32(channel.noteCount)) return false;
    // A channel without notes ends at its count: no program, bend or controller data follows, and
    // its other fields stay unwritten.
    if (channel.noteCount == 0) return true;
    if (!reader.block(channel.noteCount, 5, channel.notes)) return false;
    if (!reader.u32(channel.programCount) || !reader.block(channel.programCount, 4, channel.programs))
        return false;
    if (!reader.u32(channel.bendCount) || !reader.block(channel.bendCount, 5, channel.bends))
        return false;
    for (auto& controller : channel.controllers) {
        if (!reader.u32(controller.count) || !reader.block(controller.count, 4, controller.events))
            return false;
    }
    return true;
}

// The engine looks Patches up without bounds checks, so every program the
// song can select (program 0 after every reset, and each running program
// value of a program column) must name a complete Patch inside the bank.
bool patchInBank(const uint8_t* bank, uint32_t bankSize, uint32_t program) {
    // The bank starts with a table of 4-byte offsets from the bank's start; program 5 uses bytes
    // 20 to 23. The sums are 64-bit, so an offset near 2^32 cannot wrap past the checks.
    uint64_t entry = uint64_t(program) * 4;
    if (entry + 4 > bankSize) return false;
    uint64_t offset = readLittleEndian32(bank + entry);
    if (offset + kPatchModEntries > bankSize) return false;
    uint64_t modCount = bank[offset + kPatchModCount];
    return offset + kPatchModEntries + modCount * kModEntryBytes <= bankSize;
}

bool programsInBank(const ParsedSong& parsed) {
    bool needed[128] = {};
    needed[0] = true;
    for (const ChannelColumns& channel : parsed.channels) {
        if (channel.noteCount == 0) continue;
        uint8_t program = 0;
        uint32_t n = channel.programCount;
        for (uint32_t i = 0; i < n; ++i) {
            // The values are deltas, stored after 3 * n bytes of other columns. The sum wraps at
            // 256: deltas 5 and 254 select programs 5 and 3.
            program = uint8_t(program + channel.programs[3 * n + i]);
            needed[program & 0x7F] = true;
        }
    }
    for (uint32_t p = 0; p < 128; ++p) {
        if (needed[p] && !patchInBank(parsed.patchData, parsed.patchDataSize, p)) return false;
    }
    return true;
}

bool terminatedWithin(const uint8_t* start, size_t available) {
    return std::memchr(start, 0, available) != nullptr;
}

}  // namespace

int parseSong(const SongImage& image, ParsedSong& parsed) {
    // A null image counts as empty, so the first read fails.
    Reader reader{image.bytes, image.bytes ? image.length : 0, 0};

    uint32_t ticksPerQuarter = 0;
    if (!reader.u32(ticksPerQuarter) || !reader.u32(parsed.songLength) ||
        !reader.u32(parsed.globalEventCount))
        return 0;
    parsed.ticksPerQuarter = ticksPerQuarter;
    // The product wraps at 32 bits, so even a nonzero input such as 0x10000000 gives 0; hence the
    // test below is on the product.
    parsed.tickDivisor = ticksPerQuarter * 10000u;
    // A divisor of 0 would stop the tempo arithmetic with a division by zero.
    if (parsed.tickDivisor == 0) return 0;
    if (!reader.block(parsed.globalEventCount, 10, parsed.globalEvents)) return 0;

    for (ChannelColumns& channel : parsed.channels) {
        if (!parseChannel(reader, channel)) return 0;
    }

    uint32_t size = 0;
    if (!reader.u32(size)) return 0;
    // As a signed number, a size from 0x80000000 up is negative and refused.
    int32_t globalSize = int32_t(size);
    if (globalSize > kMaxGlobalBlock || globalSize < 0) return 0;
    if (!reader.block(1, size, parsed.globalBlock)) return 0;
    parsed.globalBlockSize = size;

    if (!reader.u32(size)) return 0;
    int32_t patchSize = int32_t(size);
    if (patchSize > kMaxPatchData || patchSize < 0) return 0;
    if (!reader.block(1, size, parsed.patchData)) return 0;
    parsed.patchDataSize = size;
    // Program 0 is always needed, so an empty bank fails here.
    if (!programsInBank(parsed)) return 0;

    uint32_t speechSize = 0;
    if (!reader.u32(speechSize)) return 0;
    if (speechSize == 0 || speechSize >= kSpeechAbsent) {
        parsed.speechBlock = nullptr;
        for (const char*& slot : parsed.textSlots) slot = defaultText;
        return 1;
    }
    const uint8_t* speech = nullptr;
    if (!reader.block(1, speechSize, speech)) return 0;
    parsed.speechBlock = speech;
    if (speechSize < 4) return 0;
    uint32_t textCount = readLittleEndian32(speech);
    // The count and its offset table must fit: 3 texts need at least 16 bytes.
    if (textCount > kTextSlots || 4 + uint64_t(textCount) * 4 > speechSize) return 0;

    int result = 1;
    for (uint32_t i = 0; i < textCount; ++i) {
        uint32_t offset = readLittleEndian32(speech + 4 + 4 * i);
        if (offset < speechSize && terminatedWithin(speech + offset, speechSize - offset)) {
            parsed.textSlots[i] = reinterpret_cast<const char*>(speech + offset);
        } else {
            // A bad offset or an unterminated text makes the result 0, but the loop goes on, so
            // each listed slot still gets a readable string.
            parsed.textSlots[i] = defaultText;
            result = 0;
        }
    }
    return result;
}
