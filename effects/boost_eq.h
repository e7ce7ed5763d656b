#pragma once
// Bass boost of a channel strip: second-order low shelf at 150 Hz with shelf
// slope 1, direct form I, run in place on an interleaved stereo block.
// Setting: boost amount 0..127 (up to 128 under modulation); the gain at
// 0 Hz is 2^(boost/64) (+6 dB at 64, about +12 dB at 127), unity at Nyquist.
// An amount that rounds to 0 switches it off with states frozen.

#include <cstdint>

#include "dsp/dsp_math.h"

struct BoostEq {
    int32_t amount;  // nearest(boost); 0 = off
    float a1;
    float a2;
    float b0;
    float b1;
    float b2;
    float x1[2];
    float x2[2];
    float y1[2];
    float y2[2];

    void init();
    void setParameters(float boost, const RateConstants& rates);
    void render(float* buf, int n);
};

// The boosts of up to kBoostGroup strips at once, each in place on its own
// interleaved stereo buffer of n frames: the two sides of two strips share
// one SSE2 vector and up to four vectors step together, so that their
// recurrences overlap. Every value is the one render gives. Only units that
// are on (amount non-zero) are passed.
constexpr int kBoostGroup = 8;
void boostGroupRender(BoostEq* const* units, float* const* buffers, int count, int n);
