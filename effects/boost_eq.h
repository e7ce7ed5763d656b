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
