#pragma once
// Two-pole state-variable filter of the two-integrator form, run twice per
// input sample with the input held (two-times oversampling).
//
// Parameters (three floats, normally 0..127): mode (low 3 bits: 0 bypass,
// 1 low, 2 band, 3 high, 4 notch, 5 peak, 6/7 bypass), cutoff
// (f = expCurve10(p/128) * rateScale: about 13.7 Hz at 0, 439 Hz at 64,
// 13.9 kHz at 127), resonance (damping q = 1 - p/128; undamped at 128).

#include <cstdint>

#include "dsp/dsp_math.h"

struct StateVariableFilter {
    int32_t mode;
    float freqCoef;  // integrator coefficient f
    float damping;   // q, the inverse of the resonance
    float low;
    float band;
    int32_t step;    // buffer stride: 1 mono, 2 one side of interleaved stereo
};

// The output mode a mode value selects: its low 3 bits, with 6 and 7
// bypassing as 0 does.
constexpr int svfFoldedMode(int32_t mode) {
    const int m = mode & 7;
    return m < 6 ? m : 0;
}

// The output of filtering mode Mode (1..5) formed from the second pass's
// high, band and low, for a float or a vector of lanes.
template <int Mode, typename T>
inline T svfTap(T high, T band, T low) {
    if constexpr (Mode == 1) return low;
    if constexpr (Mode == 2) return band;
    if constexpr (Mode == 3) return high;
    if constexpr (Mode == 4) return high + low;
    if constexpr (Mode == 5) return high + band + low;
    return T{};
}

void svfReset(StateVariableFilter& filter);
void svfSetup(StateVariableFilter& filter, const float* p, const RateConstants& rates);
void svfRender(StateVariableFilter& filter, const float* in, float* out, int n);
// Two filters over the left and right values of n interleaved stereo
// frames (in place allowed), each with the values of its own svfRender at
// stride 2, which both are left set to.
void svfRenderStereo(StateVariableFilter& left, StateVariableFilter& right, const float* in,
                     float* out, int n);

// Whether a stereo pair may run in lanes beside others (svfRenderStereo's
// values, computed with the same operations): both sides select the same
// filtering mode (not bypass).
bool svfStereoGroupable(const StateVariableFilter& left, const StateVariableFilter& right);

// The two filters of a voice run together over one mono buffer (stride 1,
// whatever their step fields say), with results bit for bit those of two
// svfRender calls.
// Parallel: both filter the same n samples of in; first's output goes to
// outFirst, second's to outSecond. outFirst may be in itself.
void svfRenderParallel(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                       float* outFirst, float* outSecond, int n);
// Serial: second filters first's output; the result goes to out, which may
// be in itself.
void svfRenderSerial(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                     float* out, int n);
