#pragma once
// The distortion unit's value modes over time: W consecutive values of one
// unit at once, each with the arithmetic of the scalar path (W = 1).

#include "dsp/atan_lanes.h"
#include "dsp/lanes.h"
#include "voice/distortion.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// Arctangent overdrive: the driven and biased value through fastAtan, at the
// unit's output level.
template <int W>
inline Lanes<W> overdriveLanes(const Distortion& unit, Lanes<W> x) {
    using L = Lanes<W>;
    return fastAtanLanes<W>(x * L::splat(unit.drive) + L::splat(unit.bias)) * L::splat(unit.gain);
}

// Hard clip: the clamp to -1..1 keeps NaN, as the scalar comparisons do.
template <int W>
inline Lanes<W> clipLanes(const Distortion& unit, Lanes<W> x) {
    using L = Lanes<W>;
    const L low = L::splat(-1.0f);
    const L high = L::splat(1.0f);
    L v = x * L::splat(unit.drive) + L::splat(unit.bias);
    v = select(lessThan(v, low), low, v);
    v = select(lessThan(high, v), high, v);
    return v * L::splat(unit.gain);
}

// The value modes over time, Overdrive true for mode 1, false for mode 2:
// n values (of a mono block, or 2n of an interleaved stereo one), W at a
// time and the rest one by one.
template <int W, bool Overdrive>
void distortionValuesRender(const Distortion& unit, const float* in, float* out, int n) {
    overTimeBy<W>(0, n, [&]<int V>(int i) {
        const Lanes<V> x = Lanes<V>::loadUnaligned(in + i);
        (Overdrive ? overdriveLanes<V>(unit, x) : clipLanes<V>(unit, x)).storeUnaligned(out + i);
    });
}

}  // namespace NUVRAK_LANES_TARGET

// The value modes of one width, indexed by [overdrive]: clip (mode 2) and
// overdrive (mode 1) over n values.
struct DistortionLaneRoutines {
    void (*values[2])(const Distortion& unit, const float* in, float* out, int n);
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr DistortionLaneRoutines distortionLaneRoutines() {
    return {{distortionValuesRender<W, false>, distortionValuesRender<W, true>}};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
