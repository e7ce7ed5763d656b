#include "effects/boost_eq.h"

#include <cmath>
#include <cstring>

#include "effects/boost_eq_lanes.h"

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

template <int V>
void renderVectors(BoostVector* group, float* const* buffers, int n) {
    BoostVector g[V];
    for (int v = 0; v < V; ++v) g[v] = group[v];
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < V; ++v) boostVectorStep(g[v], buffers[2 * v] + 2 * i, buffers[2 * v + 1] + 2 * i);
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
        g[v] = boostVectorOf(*unit[2 * v], *unit[2 * v + 1]);
    }
    switch (vectors) {
        case 1: renderVectors<1>(g, buffer, n); break;
        case 2: renderVectors<2>(g, buffer, n); break;
        case 3: renderVectors<3>(g, buffer, n); break;
        case 4: renderVectors<4>(g, buffer, n); break;
        default: return;
    }
    for (int v = 0; v < vectors; ++v) boostVectorStore(g[v], *unit[2 * v], *unit[2 * v + 1]);
}
