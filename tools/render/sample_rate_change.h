#pragma once
// render --rate: the 44100 Hz render converted to another rate with the
// plugin's resampler (libsamplerate's medium-quality sinc converter), its
// output aligned with its input and flushed at the end, so that a render of
// n frames gives about n x rate / 44100.

#include <cstdint>
#include <memory>

#include "tools/songtools/wav_writer.h"

constexpr uint32_t kLowestOutputRate = 8000;
constexpr uint32_t kHighestOutputRate = 192000;

// A conversion to `rate` (kLowestOutputRate..kHighestOutputRate), its
// converter held by the record's routine; null when it cannot be set up.
std::unique_ptr<RateChange> sampleRateChange(uint32_t rate);
