/*
 * Unpacks a loaded song image into plain event lists. readSongImage lets parseSong find the
 * columns, then walks each one, summing the stored deltas into absolute ticks and values. Events
 * must be read from the first on, since each depends on the one before.
 */
#include "tools/songtools/song_image_reader.h"

#include <memory>

#include "dsp/little_endian.h"

namespace {

// Tick of event i of a planar column of n events, given the previous tick.
uint32_t nextTick(const uint8_t* column, uint32_t n, uint32_t i, uint32_t previous) {
    // The three bytes of a delta lie n apart, lowest first: with n = 2, event 1 uses bytes 1, 3
    // and 5.
    uint32_t delta = uint32_t(column[i]) | uint32_t(column[n + i]) << 8 | uint32_t(column[2 * n + i]) << 16;
    return previous + delta;
}

std::vector<ValueEvent> valueColumn(const uint8_t* column, uint32_t n) {
    std::vector<ValueEvent> out;
    uint32_t tick = 0;
    uint8_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        tick = nextTick(column, n, i, tick);
        // Values are deltas modulo 256: after 100, a stored 246 gives 346 - 256 = 90.
        value = uint8_t(value + column[3 * n + i]);
        out.push_back({tick, value});
    }
    return out;
}

template <typename Event>
std::vector<Event> pairColumn(const uint8_t* column, uint32_t n) {
    std::vector<Event> out;
    uint32_t tick = 0;
    uint8_t first = 0, second = 0;
    for (uint32_t i = 0; i < n; ++i) {
        tick = nextTick(column, n, i, tick);
        first = uint8_t(first + column[3 * n + i]);
        second = uint8_t(second + column[4 * n + i]);
        out.push_back({tick, first, second});
    }
    return out;
}

}  // namespace

bool readSongImage(const SongImage& image, SongDescription& song) {
    auto parsed = std::make_unique<ParsedSong>();
    // Returns before song is touched, so a refused image leaves the caller's song as it was.
    if (parseSong(image, *parsed) != 1) return false;
    song = {};
    song.ticksPerQuarter = parsed->ticksPerQuarter;
    song.songLength = parsed->songLength;

    uint32_t g = parsed->globalEventCount;
    const uint8_t* global = parsed->globalEvents;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < g; ++i) {
        tick = nextTick(global, g, i, tick);
        TempoEvent e;
        e.tick = tick;
        // Unlike the ticks, tempos are whole four-byte values, stored one after another behind the
        // three delta planes, and are not accumulated.
        e.tempo = readLittleEndian32(global + 3 * g + 4 * i);
        e.numerator = global[7 * g + i];
        e.denominator = global[8 * g + i];
        e.third = global[9 * g + i];
        song.globalEvents.push_back(e);
    }

    for (int c = 0; c < 16; ++c) {
        const ChannelColumns& columns = parsed->channels[c];
        // A channel without notes stays empty, whatever its other columns hold.
        if (columns.noteCount == 0) continue;
        ChannelEvents& channel = song.channels[c];
        channel.notes = pairColumn<NoteEvent>(columns.notes, columns.noteCount);
        channel.programs = valueColumn(columns.programs, columns.programCount);
        channel.bends = pairColumn<BendEvent>(columns.bends, columns.bendCount);
        for (int k = 0; k < 7; ++k)
            channel.controllers[k] = valueColumn(columns.controllers[k].events, columns.controllers[k].count);
    }

    song.globalBlock.assign(parsed->globalBlock, parsed->globalBlock + parsed->globalBlockSize);
    song.patchData.assign(parsed->patchData, parsed->patchData + parsed->patchDataSize);
    if (parsed->speechBlock != nullptr) {
        // The speech block opens with the number of texts; without a block, song.texts stays
        // empty.
        uint32_t count = readLittleEndian32(parsed->speechBlock);
        for (uint32_t i = 0; i < count; ++i) song.texts.push_back(parsed->textSlots[i]);
    }
    return true;
}
