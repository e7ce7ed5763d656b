#pragma once
// The boost in SSE2 lanes, for renderers that step several strips' boosts
// together (boostGroupRender) or beside other strip work: the two sides of
// two strips share one vector, lanes left and right of the first strip, then
// of the second. Each lane's values are those of BoostEq::render.

#include "dsp/lanes.h"
#include "effects/boost_eq.h"

struct BoostVector {
    lanes::Lanes<4> b0, b1, b2, a1, a2;
    lanes::Lanes<4> x1, x2, y1, y2;
};

inline BoostVector boostVectorOf(const BoostEq& a, const BoostEq& b) {
    const auto pair = [](float p, float q) { return lanes::fromSingles({p}, {p}, {q}, {q}); };
    return {pair(a.b0, b.b0),           pair(a.b1, b.b1),           pair(a.b2, b.b2),
            pair(a.a1, b.a1),           pair(a.a2, b.a2),           lanes::loadPairs(a.x1, b.x1),
            lanes::loadPairs(a.x2, b.x2), lanes::loadPairs(a.y1, b.y1), lanes::loadPairs(a.y2, b.y2)};
}

inline void boostVectorStore(const BoostVector& u, BoostEq& a, BoostEq& b) {
    lanes::storePairs(u.x1, a.x1, b.x1);
    lanes::storePairs(u.x2, a.x2, b.x2);
    lanes::storePairs(u.y1, a.y1, b.y1);
    lanes::storePairs(u.y2, a.y2, b.y2);
}

// One frame of both strips, in place at a and at b (each one frame's pair).
[[gnu::always_inline]] inline void boostVectorStep(BoostVector& u, float* a, float* b) {
    const lanes::Lanes<4> x = lanes::loadPairs(a, b);
    const lanes::Lanes<4> feed = u.b1 * u.x1 - u.a1 * u.y1;
    const lanes::Lanes<4> back = u.b2 * u.x2 - u.a2 * u.y2;
    const lanes::Lanes<4> y = u.b0 * x + (feed + back);
    u.x2 = u.x1;
    u.x1 = x;
    u.y2 = u.y1;
    u.y1 = y;
    lanes::storePairs(y, a, b);
}
