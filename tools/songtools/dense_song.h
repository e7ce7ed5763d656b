#pragma once
// A dense test song for the engine: 16 channels with two voices each (all 32
// voices busy), every voice unit and every channel-strip and master-bus
// effect switched on. Used by the engine benchmark and by the bit-exactness
// check, which must load the engine in exactly the same way.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/synth_engine.h"
#include "tools/songtools/song_writer.h"

namespace dense {

constexpr int kRate = 44100;
constexpr int kRequestFrames = 1024;
// Requests between two rounds of strikes: about two seconds.
constexpr int kStrikeEvery = 2 * kRate / kRequestFrames;

// Channel c: triangle, pulse and noise or FM oscillators, two filters in
// parallel or serial, an LFO sweeping filter 1's cutoff, distortion mode
// 1..9 by channel, and a strip with RMS compressor, boost, distortion and
// chorus, sending to the reverb and the global delay.
PatchDescription patch(int c);

// The bank of the 16 patches, channel c's at index c.
std::vector<uint8_t> patchBank();

// Reverb, global delay and an RMS master compressor, all on.
constexpr uint8_t kGlobals[22] = {90, 100, 20, 60, 90, 90, 60, 70, 40, 20,
                                  80, 0,   120, 2,  1,  1,  5,  80, 64, 30, 40, 64};


// Two notes on every channel: all 32 voices, held, re-struck every two
// seconds so that note-offs, steals and attacks are part of the load.
void strikeAll(SynthEngine& engine, int round);

// Releases the notes struck in `round`: from here on only release and
// effect tails sound.
void releaseAll(SynthEngine& engine, int round);

// Channel c plays patch c.
void selectPrograms(SynthEngine& engine);

void start(SynthEngine& engine, const std::vector<uint8_t>& bank);

// Renders request r of the playing part (0 <= r < requests), striking
// every kStrikeEvery requests; out holds kRequestFrames interleaved frames.
void playRequest(SynthEngine& engine, int r, float* out);

// The same song as a song image, for the renderer: channel c plays patch c,
// every channel strikes its two notes anew every two seconds (a whole note
// at 120 quarters per minute) for `seconds`, and then lets them go, so that
// the image's render ends in the release and effect tails.
std::vector<uint8_t> songImage(int seconds);

// Requests of the playing part that last `seconds`.
constexpr int requestsFor(int seconds) {
    return seconds * kRate / kRequestFrames;
}

// Round of the last strike made in the first `requests` requests.
constexpr int lastRound(int requests) {
    return (requests - 1) / kStrikeEvery;
}

}  // namespace dense
