#pragma once
// The sine routines over lanes: each lane gets the steps of the scalar
// routine, which is the lanes form at width 1; double-precision steps are
// rounded once to single as there.

#include <cmath>

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// For y in [-pi/2, pi/2]. Sixteen lanes go as two halves of eight, whose
// double-precision steps each take one vector of eight doubles: the whole
// sixteen would be taken apart into such halves and put together again at
// every one of the three steps.
template <int W>
inline Lanes<W> sinePolyLanes(Lanes<W> y) {
#if defined(NUVRAK_LANES_AVX512)
    if constexpr (W == 16) return joinHalves(sinePolyLanes<8>(lowHalf(y)), sinePolyLanes<8>(highHalf(y)));
#endif
    const Lanes<W> s = y * y;
    Lanes<W> a = mulInDouble(-0.00018542, s);
    a = addInDouble(a, 0.0083143);
    a = a * s;
    a = addInDouble(a, -0.16666);
    a = s * a;
    a = a + Lanes<W>::splat(1.0f);
    return y * a;
}

constexpr float kSineTwoPi = 6.28318548f;

// The sine of r in [-2 pi, 2 pi) through the fold onto [-pi/2, pi/2] and
// sinePolyLanes; sixteen lanes in halves, as there. Always inlined: the
// scalar routine keeps the one body it had.
template <int W>
[[gnu::always_inline]] inline Lanes<W> foldedSine(Lanes<W> r) {
#if defined(NUVRAK_LANES_AVX512)
    if constexpr (W == 16) return joinHalves(foldedSine<8>(lowHalf(r)), foldedSine<8>(highHalf(r)));
#endif
    using L = Lanes<W>;
    const L twoPi = L::splat(kSineTwoPi);
    r = select(lessThan(r, L::splat(0.0f)), r + twoPi, r);
    // The fold subtracts from pi and 2 pi at double precision and rounds the
    // difference once: with the float constants an angle just short of 2 pi
    // would land up to half a float step of 2 pi (2.4e-7) off its true
    // distance from the wrap.
    constexpr double kPi = 3.141592653589793;
    const L y = select(lessEqual(r, L::splat(1.57079637f)), r,
                       select(lessEqual(r, L::splat(4.71238899f)), subFromInDouble(kPi, r),
                              addInDouble(r, -2.0 * kPi)));
    return sinePolyLanes<W>(y);
}

// Any angle in radians: reduced modulo the float 2 pi, folded onto
// [-pi/2, pi/2] and through sinePolyLanes.
//
// The reduction gives x modulo the float 2 pi with the sign of x, exactly as
// the library's remainder gives it: for |x| below 2^7 turns, by long
// division in binary. Each step subtracts 2 pi 2^j from a value below
// 2 pi 2^(j+1) and no smaller than what it subtracts, a difference of two
// floats within a factor of two of each other and hence exact; steps whose
// multiple lies above the value change nothing. Larger arguments (and NaN,
// infinity) take the library call, lane by lane.
template <int W>
inline Lanes<W> fastSinLanes(Lanes<W> x) {
    using L = Lanes<W>;
    const L sign = L::splat(-0.0f);
    L r = andNot(sign, x);
    if (!allSet(lessThan(r, L::splat(kSineTwoPi * 128.0f)))) {
        if constexpr (W == 1) {
            r = L{std::fmod(x.v, kSineTwoPi)};
        } else {
            alignas(sizeof(L)) float v[W];
            x.store(v);
            for (float& lane : v) lane = fastSinLanes<1>(Lanes<1>{lane}).v;
            return L::load(v);
        }
    } else {
        if (!allSet(lessThan(r, L::splat(kSineTwoPi)))) {
            for (float multiple = kSineTwoPi * 64.0f; multiple >= kSineTwoPi; multiple *= 0.5f) {
                const L below = lessThan(r, L::splat(multiple));
                if (!allSet(below)) r = select(below, r, r - L::splat(multiple));
            }
        }
        r = r | (x & sign);
    }
    return foldedSine<W>(r);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
