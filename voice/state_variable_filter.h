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

void svfReset(StateVariableFilter& filter);
void svfSetup(StateVariableFilter& filter, const float* p, const RateConstants& rates);
void svfRender(StateVariableFilter& filter, const float* in, float* out, int n);
// Two filters over the left and right values of n interleaved stereo
// frames (in place allowed), each with the values of its own svfRender at
// stride 2, which both are left set to.
void svfRenderStereo(StateVariableFilter& left, StateVariableFilter& right, const float* in,
                     float* out, int n);

// Whether a stereo pair may run in svfGroupRenderStereo: both sides select
// the same filtering mode (not bypass).
bool svfStereoGroupable(const StateVariableFilter& left, const StateVariableFilter& right);
// The stereo pairs of up to kSvfStereoGroup strips at once, each in place on
// its own interleaved buffer of n frames: the two sides of two strips share
// one SSE2 vector and up to four vectors step together, so that their
// recurrences (latency bound, some 24 cycles a frame) overlap. Every value is
// the one svfRenderStereo gives, and both sides are left at stride 2 as it
// leaves them. Only groupable pairs are passed.
constexpr int kSvfStereoGroup = 8;
void svfGroupRenderStereo(StateVariableFilter* const* lefts, StateVariableFilter* const* rights,
                          float* const* buffers, int count, int n);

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
