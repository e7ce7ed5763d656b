#pragma once
// The fast arctangent over lanes: each lane gets the steps of the scalar
// routine, which is the lanes form at width 1. Every range's value is
// formed in every lane and the lane's own range selects one; the ranges
// are those of the argument's magnitude t: below 1, from 1 on (with
// infinity and NaN), and from 2^32 on.

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

template <int W>
inline Lanes<W> fastAtanLanes(Lanes<W> x) {
    using L = Lanes<W>;
    const L sign = L::splat(-0.0f);
    const L one = L::splat(1.0f);
    const L t = andNot(sign, x);
    const L t2 = t * t;
    const L t4 = t2 * t2;
    // Below 1: the rational approximation itself.
    const L belowNum = t * (one + L::splat(0.43157974f) * t2);
    const L belowDen = (one + L::splat(0.76443945f) * t2) + L::splat(0.05831938f) * t4;
    const L below = belowNum / belowDen;
    // From 1 on: pi/2 minus the approximation of atan(1/t), the difference
    // formed in double precision and rounded once.
    const L aboveNum = t * (t2 + L::splat(0.431597974f));
    const L aboveDen = (t4 + L::splat(0.76443945f) * t2) + L::splat(0.05831938f);
    const L above = subFromInDouble(1.5707963267948966, aboveNum / aboveDen);
    // From 2^32 on, t^4 no longer fits a float, while the exact quotient is
    // below 2^-32 and the result rounds to pi/2 itself. NaN compares false
    // both times and takes the range from 1 on, as its exponent says.
    const L huge = L::splat(static_cast<float>(1.5707963267948966));
    const L r = select(lessThan(t, one), below,
                       select(lessEqual(L::splat(4294967296.0f), t), huge, above));
    // A negative argument negates the result: its sign bit flips.
    return r ^ (x & sign);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
