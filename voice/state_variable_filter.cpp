#include "voice/state_variable_filter.h"

#include <cstddef>

namespace {

// The output taps, formed from the second pass's high, band and low.
float lowTap(float, float, float low) { return low; }
float bandTap(float, float band, float) { return band; }
float highTap(float high, float, float) { return high; }
float notchTap(float high, float, float low) { return high + low; }
float peakTap(float high, float band, float low) { return high + band + low; }

// Two integrator passes per input sample with the input held: the filter runs
// at twice the sample rate, where one pass stays stable while f^2 + 2 f q < 4,
// so for every f up to 1 and damping up to 1.
// The coefficients and states live in locals for the whole call and the
// states are stored once at the end.
template <float (*tap)(float, float, float)>
void filterSamples(StateVariableFilter& filter, const float* in, float* out, int n) {
    const float f = filter.freqCoef;
    const float q = filter.damping;
    const std::ptrdiff_t step = filter.step;
    float low = filter.low;
    float band = filter.band;
    for (int i = 0; i < n; ++i) {
        const float x = *in;
        low = low + f * band;
        float high = x - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = x - q * band - low;
        band = band + f * high;
        *out = tap(high, band, low);
        in += step;
        out += step;
    }
    filter.low = low;
    filter.band = band;
}

// Bypass: the states stand still; an in-place call has nothing to do.
void bypassSamples(StateVariableFilter& filter, const float* in, float* out, int n) {
    if (in == out) return;
    const std::ptrdiff_t step = filter.step;
    for (int i = 0; i < n; ++i) {
        *out = *in;
        in += step;
        out += step;
    }
}

using FilterRoutine = void (*)(StateVariableFilter&, const float*, float*, int);

constexpr FilterRoutine kFilterModes[8] = {
    bypassSamples,
    filterSamples<lowTap>,
    filterSamples<bandTap>,
    filterSamples<highTap>,
    filterSamples<notchTap>,
    filterSamples<peakTap>,
    bypassSamples,
    bypassSamples,
};

}  // namespace

void svfReset(StateVariableFilter& filter) {
    filter.low = 0.0f;
    filter.band = 0.0f;
    filter.step = 1;
}

// At the doubled rate the corner is (2 rate / pi) asin(f / 2): 13.7 Hz at
// cutoff 0, 439 Hz at 64 and 13.9 kHz at 127 for 44.1 kHz; rateScale keeps
// the low corners in place at other rates.
void svfSetup(StateVariableFilter& filter, const float* p, const RateConstants& rates) {
    filter.mode = roundToInt(p[0]);
    filter.freqCoef = expCurve10(p[1] * (1.0f / 128.0f)) * rates.rateScale;
    filter.damping = 1.0f - p[2] * (1.0f / 128.0f);
}

void svfRender(StateVariableFilter& filter, const float* in, float* out, int n) {
    kFilterModes[filter.mode & 7](filter, in, out, n);
}
