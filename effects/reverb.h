#pragma once
// The master reverb: per side four parallel comb lines with a one-pole
// low-pass in each loop and alternating input polarity, two allpass lines in
// series and a one-pole output high-pass. Reads the mono reverb send and adds
// its wet stereo output into the mix. A tail that underflows into the
// subnormal range clears the network.
//
// Parameters (four floats on the 0..127 scale): time (decay about
// 6 ((v + 1)/64)^2 s), damping (v/128; higher damps less), low cut
// ((v/128)^4), volume (v/128).

#include <cstdint>

#include "dsp/dsp_math.h"

constexpr int kReverbBufferFloats = 13949;

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float inputGain;
    float dampCoef;
    float highPassCoef;
    int32_t index[12];       // left combs 1..4, left allpasses 1..2, then the right side
    float combState[8];      // left combs 1..4, right combs 1..4
    float highPassState[2];  // left, right
    float buffers[kReverbBufferFloats];

    void init();
    void setParameters(const float* params, const RateConstants& rates);
    void render(const float* send, float* mix, int n);
    void clearState();
};
