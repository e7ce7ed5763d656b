#include "effects/boost_eq.h"

#include <cmath>
#include <cstring>

#include "dsp/lanes.h"

// Off, with no coefficients and no history.
void BoostEq::init() {
    amount = 0;
    a1 = a2 = b0 = b1 = b2 = 0.0f;
    for (int side = 0; side < 2; ++side) x1[side] = x2[side] = y1[side] = y2[side] = 0.0f;
}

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

// Direct form I on both sides of the interleaved block in one loop: the two
// sides share the coefficients but not their history, so their recurrences
// are independent and overlap. Coefficients and history stay in locals for
// the block (the output stores could otherwise alias them).
void BoostEq::render(float* buf, int n) {
    if (amount == 0) return;
    const float cb0 = b0, cb1 = b1, cb2 = b2, ca1 = a1, ca2 = a2;
    float x1L = x1[0], x2L = x2[0], y1L = y1[0], y2L = y2[0];
    float x1R = x1[1], x2R = x2[1], y1R = y1[1], y2R = y2[1];
    for (int i = 0; i < n; ++i) {
        const float xL = buf[2 * i];
        const float xR = buf[2 * i + 1];
        const float yL = cb0 * xL + ((cb1 * x1L - ca1 * y1L) + (cb2 * x2L - ca2 * y2L));
        const float yR = cb0 * xR + ((cb1 * x1R - ca1 * y1R) + (cb2 * x2R - ca2 * y2R));
        x2L = x1L;
        x1L = xL;
        y2L = y1L;
        y1L = yL;
        x2R = x1R;
        x1R = xR;
        y2R = y1R;
        y1R = yR;
        buf[2 * i] = yL;
        buf[2 * i + 1] = yR;
    }
    x1[0] = x1L;
    x2[0] = x2L;
    y1[0] = y1L;
    y2[0] = y2L;
    x1[1] = x1R;
    x2[1] = x2R;
    y1[1] = y1R;
    y2[1] = y2R;
}

namespace {

using lanes::Lanes;

// Lanes: left and right of unit 2v, then of unit 2v + 1.
struct BoostVector {
    Lanes<4> b0, b1, b2, a1, a2;
    Lanes<4> x1, x2, y1, y2;
};

Lanes<4> pairOf(float a, float b) {
    return lanes::fromSingles({a}, {a}, {b}, {b});
}

Lanes<4> sidesOf(const float* a, const float* b) {
    return lanes::loadPairs(a, b);
}

void storeSides(Lanes<4> v, float* a, float* b) {
    lanes::storePairs(v, a, b);
}

template <int V>
void renderVectors(BoostVector* group, float* const* buffers, int n) {
    BoostVector g[V];
    for (int v = 0; v < V; ++v) g[v] = group[v];
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < V; ++v) {
            BoostVector& u = g[v];
            float* const a = buffers[2 * v] + 2 * i;
            float* const b = buffers[2 * v + 1] + 2 * i;
            const Lanes<4> x = lanes::loadPairs(a, b);
            const Lanes<4> feed = u.b1 * u.x1 - u.a1 * u.y1;
            const Lanes<4> back = u.b2 * u.x2 - u.a2 * u.y2;
            const Lanes<4> y = u.b0 * x + (feed + back);
            u.x2 = u.x1;
            u.x1 = x;
            u.y2 = u.y1;
            u.y1 = y;
            lanes::storePairs(y, a, b);
        }
    }
    for (int v = 0; v < V; ++v) group[v] = g[v];
}

}  // namespace

void boostGroupRender(BoostEq* const* units, float* const* buffers, int count, int n) {
    // A lane without a unit (an odd count leaves one) runs zero
    // coefficients over a silent buffer of its own.
    alignas(16) float unused[2 * kMaxBlockFrames];
    if (count % 2 != 0) std::memset(unused, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    BoostEq none{};
    BoostEq* unit[kBoostGroup];
    float* buffer[kBoostGroup];
    for (int k = 0; k < kBoostGroup; ++k) {
        unit[k] = k < count ? units[k] : &none;
        buffer[k] = k < count ? buffers[k] : unused;
    }
    BoostVector g[kBoostGroup / 2];
    const int vectors = (count + 1) / 2;
    for (int v = 0; v < vectors; ++v) {
        const BoostEq& a = *unit[2 * v];
        const BoostEq& b = *unit[2 * v + 1];
        g[v] = {pairOf(a.b0, b.b0), pairOf(a.b1, b.b1), pairOf(a.b2, b.b2), pairOf(a.a1, b.a1),
                pairOf(a.a2, b.a2), sidesOf(a.x1, b.x1), sidesOf(a.x2, b.x2), sidesOf(a.y1, b.y1),
                sidesOf(a.y2, b.y2)};
    }
    switch (vectors) {
        case 1: renderVectors<1>(g, buffer, n); break;
        case 2: renderVectors<2>(g, buffer, n); break;
        case 3: renderVectors<3>(g, buffer, n); break;
        case 4: renderVectors<4>(g, buffer, n); break;
        default: return;
    }
    for (int v = 0; v < vectors; ++v) {
        storeSides(g[v].x1, unit[2 * v]->x1, unit[2 * v + 1]->x1);
        storeSides(g[v].x2, unit[2 * v]->x2, unit[2 * v + 1]->x2);
        storeSides(g[v].y1, unit[2 * v]->y1, unit[2 * v + 1]->y1);
        storeSides(g[v].y2, unit[2 * v]->y2, unit[2 * v + 1]->y2);
    }
}
