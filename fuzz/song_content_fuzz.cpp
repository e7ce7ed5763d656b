// Keeps one valid song's events and fuzzes everything the song carries
// beside them: its patch bank, its global block, its controller values and
// its speech texts. The events are fixed: every channel plays notes from the
// first tick, selects its own patch, bends and moves all seven controllers,
// and channel 15 speaks, so that every Patch byte and global value reaches
// the units it sets up. Every sample of the quarter second rendered must be
// finite.
//
// Input, read from the front; what the input does not reach keeps the base
// song's value (the dense engine song's patches and globals):
//   22 global bytes;
//   per patch 0..15: 85 parameter bytes, a modulation count byte (its low
//   4 bits, 0..15 entries), 3 bytes per entry;
//   per channel 0..15 and controller 1..7: the values of its 4 events;
//   the rest: speech texts, separated by zero bytes (at most 8 texts and
//   4096 bytes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/finite_render.h"
#include "tools/songtools/dense_song.h"
#include "tools/songtools/song_writer.h"

namespace {

constexpr int kChannels = 16;
constexpr int kControllerEvents = 4;
constexpr int kMostTexts = 8;
constexpr size_t kMostTextBytes = 4096;  // the speech block holds less than 8192
// Ticks; at 125000 us per quarter the last event (a quarter and a half in)
// comes at 0.19 s, within the quarter second rendered.
constexpr uint32_t kQuarter = 128;
constexpr uint32_t kQuarterMicroseconds = 125000;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool left() const { return at < size; }
    // The next byte, or `otherwise` once the input is used up.
    uint8_t take(uint8_t otherwise) { return at < size ? data[at++] : otherwise; }
};

SongDescription baseSong() {
    SongDescription song;
    song.ticksPerQuarter = kQuarter;
    song.globalEvents = {{0, kQuarterMicroseconds}};
    for (int c = 0; c < kChannels; ++c) {
        ChannelEvents& channel = song.channels[c];
        const uint8_t low = uint8_t(36 + 3 * c);
        const uint8_t high = uint8_t(low + 7);
        // One voice per channel at a time: note offs go before the next note on.
        channel.notes = {{0, low, 100}, {kQuarter / 2, low, 0}, {kQuarter / 2, high, 90},
                         {kQuarter + 32, high, 0}};
        channel.programs = {{0, uint8_t(c)}};
        channel.bends = {{kQuarter / 2, 0, 96}};
        for (int k = 0; k < 7; ++k) {
            for (int e = 0; e < kControllerEvents; ++e)
                channel.controllers[k].push_back({uint32_t(e * kQuarter / 2), uint8_t(64)});
        }
    }
    song.texts = {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks "};
    return song;
}

std::vector<uint8_t> fuzzedSong(Input& in) {
    static const SongDescription base = baseSong();
    SongDescription song = base;

    song.globalBlock.resize(22);
    for (int i = 0; i < 22; ++i) song.globalBlock[size_t(i)] = in.take(dense::kGlobals[i]);

    std::vector<PatchDescription> patches;
    for (int c = 0; c < kChannels; ++c) {
        PatchDescription patch = dense::patch(c);
        for (uint8_t& p : patch.params) p = in.take(p);
        if (in.left()) {
            patch.mods.resize(in.take(0) & 15);
            for (auto& entry : patch.mods)
                for (uint8_t& byte : entry) byte = in.take(64);
        }
        patches.push_back(patch);
    }
    song.patchData = writePatchBank(patches);

    for (ChannelEvents& channel : song.channels)
        for (auto& controller : channel.controllers)
            for (ValueEvent& e : controller) e.value = in.take(e.value);

    if (in.left()) {
        song.texts.assign(1, std::string());
        for (size_t n = 0; in.left() && n < kMostTextBytes; ++n) {
            const char c = char(in.take(0));
            if (c != 0) {
                song.texts.back() += c;
            } else if (song.texts.size() < kMostTexts) {
                song.texts.emplace_back();
            }
        }
    }
    return writeSongImage(song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = (prepareFuzzPlayer(), true);
    (void)prepared;

    // The player reads the image for as long as it plays it.
    static std::vector<uint8_t> image;
    Input in{data, size};
    image = fuzzedSong(in);
    renderAndCheckFinite(SongImage{image.data(), image.size()});
    return 0;
}
