/*
 * Plays a song image through the shared player in fixed-size requests, reusing one static buffer,
 * and checks each request before the next overwrites it.
 */
#include "fuzz/finite_render.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_stream.h"
#include "player/song_player.h"
#include "dsp/dsp_math.h"

namespace {

// The size of a typical feeder pass (21 ms), a multiple of 8 frames.
constexpr int kRequestFrames = 920;
float requestBuffer[2 * kRequestFrames];

}  // namespace

void prepareFuzzPlayer() {
    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(1);
}

void checkFinite(const float* buffer, int frames, long firstFrame) {
    for (int i = 0; i < 2 * frames; ++i) {
        if (std::isfinite(buffer[i])) continue;
        // The buffer is interleaved, so i = 5 is the right sample of frame firstFrame + 2.
        std::fprintf(stderr, "non-finite sample %g at frame %ld (%s)\n", double(buffer[i]),
                     firstFrame + i / 2, i % 2 ? "right" : "left");
        std::abort();
    }
}

void renderAndCheckFinite(const SongImage& image) {
    SongPlayer& player = SongPlayer::instance();
    player.open(image, nullptr);
    player.play();
    // The division rounds down: 44100 / 920 gives 47 whole requests, 43240 frames.
    const int requests = kFuzzRenderFrames / kRequestFrames;
    for (int r = 0; r < requests; ++r) {
        renderAudio(nullptr, requestBuffer, kRequestFrames);
        checkFinite(requestBuffer, kRequestFrames, long(r) * kRequestFrames);
    }
}
