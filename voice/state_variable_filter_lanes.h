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

// The filters of up to kMaxLanes voices, one voice per lane: the voice's
// two filters and, third, its distortion unit's filter where the unit is in
// a filter mode. Masks are all ones or all zeros per lane; exactly one tap
// mask of each filter and exactly one routing mask is set in every lane. A
// lane whose distortion is not a filter bypasses the third; lanes that are
// not in use bypass all three in single routing.
constexpr int kFilterStages = 3;

struct FilterLaneGroup {
    alignas(32) float freqCoef[kFilterStages][kMaxLanes];
    alignas(32) float damping[kFilterStages][kMaxLanes];
    alignas(32) float low[kFilterStages][kMaxLanes];
    alignas(32) float band[kFilterStages][kMaxLanes];
    alignas(32) float mix1[kMaxLanes];
    alignas(32) float mix2[kMaxLanes];
    alignas(32) uint32_t tap[kFilterStages][kTapCount][kMaxLanes];
    alignas(32) uint32_t routeSingle[kMaxLanes];
    alignas(32) uint32_t routeSerial[kMaxLanes];
    alignas(32) uint32_t routeParallel[kMaxLanes];
};

// The amplitude ramps of the lanes: a ramped lane's filter output is
// multiplied by its amplitude frame by frame, which then takes its step, as
// voiceFinish does; the other lanes pass unchanged.
struct LaneRamps {
    alignas(32) float amplitude[kMaxLanes];
    alignas(32) float step[kMaxLanes];
    alignas(32) uint32_t ramped[kMaxLanes];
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

// The filters of every lane, with coefficients and states held in
// registers for one run. With Second false no lane routes a second filter
// (every lane is in single routing) and filter 2 is not computed at all;
// with Third false no lane's distortion is a filter.
template <int W, bool Second, bool Third>
struct FilterChainLanes {
    using V = Lanes<W>;
    const FilterLaneGroup& g;
    V f1, q1, f2, q2, f3, q3, mix1, mix2, single, serial, parallel;
    V low1, band1, low2, band2, low3, band3;

    explicit FilterChainLanes(const FilterLaneGroup& group)
        : g(group),
          f1(V::load(group.freqCoef[0])),
          q1(V::load(group.damping[0])),
          f2(V::load(group.freqCoef[1])),
          q2(V::load(group.damping[1])),
          f3(V::load(group.freqCoef[2])),
          q3(V::load(group.damping[2])),
          mix1(V::load(group.mix1)),
          mix2(V::load(group.mix2)),
          single(V::mask(group.routeSingle)),
          serial(V::mask(group.routeSerial)),
          parallel(V::mask(group.routeParallel)),
          low1(V::load(group.low[0])),
          band1(V::load(group.band[0])),
          low2(V::load(group.low[1])),
          band2(V::load(group.band[1])),
          low3(V::load(group.low[2])),
          band3(V::load(group.band[2])) {}

    // One input sample of every lane in, the routed (and, in the third
    // stage, distorted) output out. Inlined into the sample loop, so that
    // the states stay in registers.
    [[gnu::always_inline]] inline V run(V x) {
        const V high1 = svfTwoPasses(x, f1, q1, low1, band1);
        const V y1 = tapOutput<W>(g.tap[0], x, high1, band1, low1);
        V y = y1;
        if constexpr (Second) {
            const V in2 = select(serial, y1, x);
            const V high2 = svfTwoPasses(in2, f2, q2, low2, band2);
            const V y2 = tapOutput<W>(g.tap[1], in2, high2, band2, low2);
            y = (single & y1) | (parallel & (mix1 * y1 + mix2 * y2)) | (serial & y2);
        }
        if constexpr (Third) {
            const V high3 = svfTwoPasses(y, f3, q3, low3, band3);
            y = tapOutput<W>(g.tap[2], y, high3, band3, low3);
        }
        return y;
    }

    void store(FilterLaneGroup& group) const {
        low1.store(group.low[0]);
        band1.store(group.band[0]);
        if constexpr (Second) {
            low2.store(group.low[1]);
            band2.store(group.band[1]);
        }
        if constexpr (Third) {
            low3.store(group.low[2]);
            band3.store(group.band[2]);
        }
    }
};

// Runs the group over n samples of the rows in[l] (one row per lane) into
// the rows out[l] (in[l] itself allowed), the ramps riding along when Ramp
// is set. W samples of all W lanes are turned into W vectors of one sample
// each by a transpose in registers and back again; the filter's chain of
// dependent operations leaves time for that work. The states of every lane
// evolve, but the caller stores back only those of filters that really
// run; the outputs of the others are selected away.
template <int W, bool Second, bool Third, bool Ramp>
void filterRowsRender(FilterLaneGroup& g, LaneRamps& ramps, const float* const* in,
                      float* const* out, int n) {
    using V = Lanes<W>;
    FilterChainLanes<W, Second, Third> filter(g);
    V amplitude = V::load(ramps.amplitude);
    const V step = V::load(ramps.step);
    const V ramped = V::mask(ramps.ramped);
    const auto finish = [&](V y) {
        if constexpr (!Ramp) {
            return y;
        } else {
            const V ramp = select(ramped, y * amplitude, y);
            amplitude = amplitude + step;
            return ramp;
        }
    };
    int i = 0;
    if constexpr (W > 1) {
        for (; i + W <= n; i += W) {
            V x[W];
            for (int l = 0; l < W; ++l) x[l] = V::loadUnaligned(in[l] + i);
            transpose(x);
            for (int t = 0; t < W; ++t) x[t] = finish(filter.run(x[t]));
            transpose(x);
            for (int l = 0; l < W; ++l) x[l].storeUnaligned(out[l] + i);
        }
    }
    for (; i < n; ++i) {
        alignas(32) float v[W];
        for (int l = 0; l < W; ++l) v[l] = in[l][i];
        finish(filter.run(V::load(v))).store(v);
        for (int l = 0; l < W; ++l) out[l][i] = v[l];
    }
    filter.store(g);
    if constexpr (Ramp) amplitude.store(ramps.amplitude);
}

// The forms of one width, indexed by [Second][Third][Ramp].
using FilterRowsRoutine = void (*)(FilterLaneGroup&, LaneRamps&, const float* const*,
                                   float* const*, int);

template <int W>
constexpr FilterRowsRoutine kFilterRowsRoutines[2][2][2] = {
    {{filterRowsRender<W, false, false, false>, filterRowsRender<W, false, false, true>},
     {filterRowsRender<W, false, true, false>, filterRowsRender<W, false, true, true>}},
    {{filterRowsRender<W, true, false, false>, filterRowsRender<W, true, false, true>},
     {filterRowsRender<W, true, true, false>, filterRowsRender<W, true, true, true>}},
};

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The eight-lane forms, compiled for AVX2; call only where the processor has
// it. second, third and ramp select the form as Second, Third and Ramp do.
void filterRowsRenderAvx2(lanes::FilterLaneGroup& group, lanes::LaneRamps& ramps,
                          const float* const* in, float* const* out, int n, bool second,
                          bool third, bool ramp);
