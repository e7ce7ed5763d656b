#include "effects/boost_eq.h"

#include <cmath>

// The engine has already zeroed the record: no coefficients, no history.
void BoostEq::init() {}

// Low-shelf section with shelf slope 1 at the corner whose sine and cosine
// the engine keeps per sample rate. A = 2^(boost/128), so the 0 Hz gain A^2
// is 2^(boost/64). Off leaves coefficients and history as they were, so a
// boost switched on again resumes from them.
void BoostEq::setParameters(float boost, const RateConstants& rates) {
    amount = roundToInt(boost);
    if (amount == 0) return;

    const float s = rates.boostSin;
    const float c = rates.boostCos;
    const float A = pow2(boost / 128.0f);
    const float aMinus = A - 1.0f;
    const float aPlus = A + 1.0f;

    const float q = std::sqrt((A * A + 1.0f) - aMinus * aMinus) * s;
    const float inv = 1.0f / ((q + aMinus * c) + aPlus);
    b1 = 2.0f * (aMinus - aPlus * c) * A * inv;
    a1 = -2.0f * (aMinus + aPlus * c) * inv;
    a2 = ((aMinus * c + aPlus) - q) * inv;
    const float k = aPlus - aMinus * c;
    const float g = A * inv;
    b0 = (k + q) * g;
    b2 = (k - q) * g;
}

namespace {

// Direct form I over one side of the interleaved block; side 0 is left.
void boostSide(BoostEq& eq, float* buf, int n, int side) {
    float x1 = eq.x1[side], x2 = eq.x2[side];
    float y1 = eq.y1[side], y2 = eq.y2[side];
    for (int i = 0; i < n; ++i) {
        const float x = buf[2 * i + side];
        const float y = eq.b0 * x + ((eq.b1 * x1 - eq.a1 * y1) + (eq.b2 * x2 - eq.a2 * y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        buf[2 * i + side] = y;
    }
    eq.x1[side] = x1;
    eq.x2[side] = x2;
    eq.y1[side] = y1;
    eq.y2[side] = y2;
}

}  // namespace

void BoostEq::render(float* buf, int n) {
    if (amount == 0) return;
    boostSide(*this, buf, n, 0);
    boostSide(*this, buf, n, 1);
}
