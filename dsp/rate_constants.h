#pragma once
// Engine-wide values that depend only on the sample rate, and the largest
// control block the work buffers hold. The engine owns one RateConstants and
// hands it to the set-up routines that need it.

#include <cstdint>

// Frames of the longest control block: the block at 96000 Hz (279 frames)
// and a little more.
constexpr int kMaxBlockFrames = 280;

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
