#pragma once
// Stereo pair of delay lines whose read positions are swept by one triangle
// LFO, with feedback, linear interpolation and a dry/wet mix. Used as the
// chorus/flanger of every channel strip (lines of 2048 samples, in place) and
// as the global stereo delay of the master bus (lines of 32768 samples, fed
// from the mono delay send, wet signal added into the mix).
//
// Parameters (seven floats on the 0..127 scale, in this order): amount
// (wet (v - 64)/64; 64 bypasses), feedback ((v - 64)/64), time left, time
// right ((mask - 1023)/128 samples per step), modulation rate, depth
// (v/128 * 1023 samples), phase of the right tap ((v - 64) * 2^25).

#include <cstdint>

#include "dsp/dsp_math.h"

struct ModDelay {
    float* lineLeft;
    float* lineRight;
    int32_t mask;          // line length - 1 (a power of two minus one)
    int32_t writeIndex;
    int32_t delayLeft;     // samples
    int32_t delayRight;    // samples
    uint32_t lfoPhase;     // 2^32 per cycle
    uint32_t lfoIncrement; // per sample
    uint32_t phaseOffset;  // right tap only
    int32_t depth;         // samples
    float feedback;
    float dry;
    float wet;

    void attach(float* left, float* right, int32_t lineMask);
    void init();
    void setParameters(const float* params, const RateConstants& rates);
    void renderInPlace(float* buf, int n);
    void renderFromSend(const float* send, float* mix, int n);
};
