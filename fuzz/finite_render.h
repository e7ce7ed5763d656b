#pragma once
// What both engine fuzz targets check: a song that the loader accepts is
// played through the player for a short while, exactly as the audio output
// asks for it, and every sample that comes out must be a finite number.
// A non-finite sample aborts, which the fuzzer reports like a crash.

#include <cstddef>
#include <cstdint>

#include "player/song_image.h"

// Sound rendered per input, in frames: a quarter of a second, twelve
// requests of 920 frames. Attacks, several event points, the start of the
// speech and many passes round the effects' shorter feedback paths. A
// corpus found in a minute this way covers more edges, when replayed with a
// whole second per input, than one found rendering that second (over 2500
// edges against 2070 for song images, 2915 against 2834 for song contents),
// since about three times as many inputs are tried.
constexpr int kFuzzRenderFrames = 12 * 920;

// Sets up the process once: no audio device, reproducible voice seeds.
void prepareFuzzPlayer();

// Aborts with a message unless all `frames` interleaved stereo frames at
// `buffer` are finite; `firstFrame` numbers the first one in the message.
void checkFinite(const float* buffer, int frames, long firstFrame);

// Opens `image` in the player (which falls back to a silent song when it
// does not parse), plays it for kFuzzRenderFrames and aborts with a message
// on the first sample that is NaN or infinite.
void renderAndCheckFinite(const SongImage& image);
