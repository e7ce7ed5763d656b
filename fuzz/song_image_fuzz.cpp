// Feeds arbitrary bytes to the player as a song image. When the loader
// accepts them, the song plays for a quarter second through the sequencer,
// the pacing and the whole engine, and then the sequencer walks on to the song's
// end (bounded in steps) with short renders in between, so that every
// column, Patch, global value and text the loader lets through is actually
// used. Every sample must be finite.

#include <cstddef>
#include <cstdint>

#include "fuzz/finite_render.h"
#include "player/song_image.h"
#include "player/song_player.h"

namespace {
constexpr int kMaxSteps = 4096;
constexpr int kStepsPerRender = 256;
constexpr int kShortRender = 256;
float shortBuffer[2 * kShortRender];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = (prepareFuzzPlayer(), true);
    (void)prepared;

    SongImage image{data, size};
    static ParsedSong probe;
    probe = ParsedSong{};
    if (parseSong(image, probe) != 1) return 0;
    renderAndCheckFinite(image);

    SongPlayer& player = SongPlayer::instance();
    for (int step = 0; step < kMaxSteps && player.playing; ++step) {
        player.stepSequencer();
        if (player.playing) player.intervalToNextEvent();
        if (step % kStepsPerRender == 0) {
            renderAudio(nullptr, shortBuffer, kShortRender);
            checkFinite(shortBuffer, kShortRender, 0);
        }
    }
    return 0;
}
