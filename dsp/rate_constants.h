#pragma once
// Engine-wide values that depend only on the sample rate, and the largest
// control block the work buffers hold. The engine owns one RateConstants and
// hands it to the set-up routines that need it.

#include <cstdint>

// The sample rates the engine runs at. A control block lasts 128 frames at
// 44100 Hz at every rate, so the rate sets the block's length in frames, and
// the work buffers must hold the block of the highest rate: init holds any
// rate outside this range (zero, negative, or so high that its block would
// run past the buffers) to the nearer end.
constexpr int32_t kMinSampleRate = 8000;
constexpr int32_t kMaxSampleRate = 192000;
// Frames of the longest control block, that of kMaxSampleRate (558 frames),
// rounded up to whole groups of 8.
constexpr int kMaxBlockFrames = 560;

// `rate` held to kMinSampleRate..kMaxSampleRate.
constexpr int32_t supportedSampleRate(int32_t rate) {
    return rate < kMinSampleRate ? kMinSampleRate : rate > kMaxSampleRate ? kMaxSampleRate : rate;
}

struct RateConstants {
    float middleCStep = 12740060.0f;          // phase step of key 60 in 2^31 units per sample
    float rateScale = 1.0f;                   // 44100 / sample rate
    float boostSin = 0.021369751542806625f;   // sin(2 pi 150 / rate)
    float boostCos = 0.9997716546058655f;     // cos(2 pi 150 / rate)
    int32_t blockSize = 128;                  // frames per control block
};

// Rate constants for a sample rate: computed in double precision and
// stored as floats (the host's init).
RateConstants computeRateConstants(int32_t sampleRate);
// The same computed in single precision, as the reset message does it
// inside processMidi.
RateConstants computeRateConstantsSingle(int32_t sampleRate);
