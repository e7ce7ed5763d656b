// Feeds arbitrary bytes to the song loader. When it accepts them, the song is
// played through the sequencer to its end (bounded in steps) with short
// renders in between, so that every column, Patch and text the loader lets
// through is actually used.

#include <cstddef>
#include <cstdint>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "player/song_player.h"

namespace {
constexpr int kMaxSteps = 4096;
constexpr int kStepsPerRender = 256;
float renderBuffer[2 * 256];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        AudioStream::useDevice(nullptr);
        useDeterministicSeeds(1);
        return true;
    }();
    (void)once;

    SongImage image{data, size};
    ParsedSong probe{};
    if (parseSong(image, probe) != 1) return 0;

    SongPlayer& player = SongPlayer::instance();
    player.open(image, nullptr);
    player.play();
    for (int step = 0; step < kMaxSteps && player.playing; ++step) {
        player.stepSequencer();
        if (player.playing) player.intervalToNextEvent();
        if (step % kStepsPerRender == 0) renderAudio(nullptr, renderBuffer, 256);
    }
    renderAudio(nullptr, renderBuffer, 256);
    return 0;
}
