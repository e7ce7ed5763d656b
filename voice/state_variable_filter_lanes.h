#pragma once
// The state-variable filter's arithmetic over lanes: one routine for the
// two integrator passes, used by the scalar filter (lanes of one float) and
// by the voice renderer, which runs the filter pairs of up to eight voices
// side by side, one voice per lane. Each lane may have its own modes and
// routing; every lane computes exactly its voice's scalar sequence.

#include <cstdint>

#include "dsp/lanes.h"

namespace lanes {

constexpr int kMaxLanes = 8;

// Output taps of the folded filter modes 0..5.
enum FilterTap : int { kTapBypass, kTapLow, kTapBand, kTapHigh, kTapNotch, kTapPeak, kTapCount };

// The two filters of up to kMaxLanes voices, one voice per lane. Masks are
// all ones or all zeros per lane; exactly one tap mask of each filter and
// exactly one routing mask is set in every lane. Lanes that are not in use
// bypass both filters in single routing.
struct FilterLaneGroup {
    alignas(32) float freqCoef[2][kMaxLanes];
    alignas(32) float damping[2][kMaxLanes];
    alignas(32) float low[2][kMaxLanes];
    alignas(32) float band[2][kMaxLanes];
    alignas(32) float mix1[kMaxLanes];
    alignas(32) float mix2[kMaxLanes];
    alignas(32) uint32_t tap[2][kTapCount][kMaxLanes];
    alignas(32) uint32_t routeSingle[kMaxLanes];
    alignas(32) uint32_t routeSerial[kMaxLanes];
    alignas(32) uint32_t routeParallel[kMaxLanes];
};

inline namespace NUVRAK_LANES_TARGET {

// Two integrator passes with the input x held; updates low and band and
// returns the second pass's high output. T is float or a Lanes type.
template <class T>
inline T svfTwoPasses(T x, T f, T q, T& low, T& band) {
    low = low + f * band;
    T high = x - q * band - low;
    band = band + f * high;
    low = low + f * band;
    high = x - q * band - low;
    band = band + f * high;
    return high;
}

// The selected tap per lane: the input in bypass, else the mode's sum of
// the second pass's outputs, formed as the scalar filter forms it.
template <int W>
inline Lanes<W> tapOutput(const uint32_t (&tap)[kTapCount][kMaxLanes], Lanes<W> x, Lanes<W> high,
                          Lanes<W> band, Lanes<W> low) {
    using V = Lanes<W>;
    return (V::mask(tap[kTapBypass]) & x) | (V::mask(tap[kTapLow]) & low) |
           (V::mask(tap[kTapBand]) & band) | (V::mask(tap[kTapHigh]) & high) |
           (V::mask(tap[kTapNotch]) & (high + low)) |
           (V::mask(tap[kTapPeak]) & (high + band + low));
}

// Runs the group over n samples of `samples`, interleaved by lane (sample i
// of lane l at i * W + l), in place. The states of every lane evolve, but
// the caller stores back only those of filters that really run; the outputs
// of the others are selected away.
template <int W>
void filterGroupRender(FilterLaneGroup& g, float* samples, int n) {
    using V = Lanes<W>;
    const V f1 = V::load(g.freqCoef[0]), q1 = V::load(g.damping[0]);
    const V f2 = V::load(g.freqCoef[1]), q2 = V::load(g.damping[1]);
    const V mix1 = V::load(g.mix1), mix2 = V::load(g.mix2);
    const V single = V::mask(g.routeSingle), serial = V::mask(g.routeSerial);
    const V parallel = V::mask(g.routeParallel);
    V low1 = V::load(g.low[0]), band1 = V::load(g.band[0]);
    V low2 = V::load(g.low[1]), band2 = V::load(g.band[1]);
    for (int i = 0; i < n; ++i) {
        float* at = samples + i * W;
        const V x = V::load(at);
        const V high1 = svfTwoPasses(x, f1, q1, low1, band1);
        const V y1 = tapOutput<W>(g.tap[0], x, high1, band1, low1);
        const V in2 = select(serial, y1, x);
        const V high2 = svfTwoPasses(in2, f2, q2, low2, band2);
        const V y2 = tapOutput<W>(g.tap[1], in2, high2, band2, low2);
        const V out = (single & y1) | (parallel & (mix1 * y1 + mix2 * y2)) | (serial & y2);
        out.store(at);
    }
    low1.store(g.low[0]);
    band1.store(g.band[0]);
    low2.store(g.low[1]);
    band2.store(g.band[1]);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The eight-lane form, compiled for AVX2; call only where the processor has it.
void filterGroupRenderAvx2(lanes::FilterLaneGroup& group, float* samples, int n);
