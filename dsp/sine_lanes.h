#pragma once
// The odd sine polynomial over lanes: each lane gets the steps of the
// scalar sinePoly (which is this routine at width 1), the double-precision
// steps rounded once to single as there.

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// For y in [-pi/2, pi/2].
template <int W>
inline Lanes<W> sinePolyLanes(Lanes<W> y) {
    const Lanes<W> s = y * y;
    Lanes<W> a = mulInDouble(-0.00018542, s);
    a = addInDouble(a, 0.0083143);
    a = a * s;
    a = addInDouble(a, -0.16666);
    a = s * a;
    a = a + Lanes<W>::splat(1.0f);
    return y * a;
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
