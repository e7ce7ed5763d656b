#pragma once
// What both engine fuzz targets check: a song that the loader accepts is
// played through the player for a few seconds, exactly as the audio output
// asks for it, and every sample that comes out must be a finite number.
// A non-finite sample aborts, which the fuzzer reports like a crash.

#include <cstddef>
#include <cstdint>

#include "player/song_image.h"

// Sound rendered per input, in frames (1 s): attacks, a few event points,
// the speech and many passes round the effects' feedback paths; short
// enough for a few inputs per second under the sanitizers.
constexpr int kFuzzRenderFrames = 44100;

// Sets up the process once: no audio device, reproducible voice seeds.
void prepareFuzzPlayer();

// Aborts with a message unless all `frames` interleaved stereo frames at
// `buffer` are finite; `firstFrame` numbers the first one in the message.
void checkFinite(const float* buffer, int frames, long firstFrame);

// Opens `image` in the player (which falls back to a silent song when it
// does not parse), plays it for kFuzzRenderFrames and aborts with a message
// on the first sample that is NaN or infinite.
void renderAndCheckFinite(const SongImage& image);
