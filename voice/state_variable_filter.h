#pragma once
// Two-pole state-variable filter of the two-integrator form, run twice per
// input sample with the input held (two-times oversampling).
//
// Parameters (three floats, normally 0..127): mode (low 3 bits: 0 bypass,
// 1 low, 2 band, 3 high, 4 notch, 5 peak, 6/7 bypass), cutoff
// (f = expCurve10(p/128) * rateScale: about 13.7 Hz at 0, 439 Hz at 64,
// 13.9 kHz at 127), resonance (damping q = 1 - p/128; undamped at 128).

#include <cstdint>

#include "voice/dsp_math.h"

struct StateVariableFilter {
    int32_t mode;
    float freqCoef;  // integrator coefficient f
    float damping;   // q, the inverse of the resonance
    float low;
    float band;
    int32_t step;    // buffer stride: 1 mono, 2 one side of interleaved stereo
};

void svfReset(StateVariableFilter& filter);
void svfSetup(StateVariableFilter& filter, const float* p, const RateConstants& rates);
void svfRender(StateVariableFilter& filter, const float* in, float* out, int n);
