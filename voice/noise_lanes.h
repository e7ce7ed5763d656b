#pragma once
// The noise oscillator over lanes: one voice's oscillator per lane, each
// lane computing exactly the scalar oscillator's sequence (W = 1). The
// oscillators of a stage run side by side in their own rows; the voices'
// filter run also steps them beside its filters (see FilterLaneGroup).

#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"

namespace lanes {

constexpr int kNoiseLanes = 16;

// Noise oscillators of up to sixteen voices side by side, one per lane: the
// generator's state, the noise filter's coefficients and states, the level
// and whether the lane multiplies its row (ring) or adds to it.
struct NoiseLaneGroup {
    alignas(64) uint32_t seed[kNoiseLanes];
    alignas(64) float coef[kNoiseLanes];
    alignas(64) float damp[kNoiseLanes];
    alignas(64) float gain[kNoiseLanes];
    alignas(64) float low[kNoiseLanes];
    alignas(64) float band[kNoiseLanes];
    bool ring[kNoiseLanes];
};

inline namespace NUVRAK_LANES_TARGET {

// The noise oscillator's generator and filter step in every lane: white
// noise from nextRandom's generator through one state-variable filter step
// per sample, the sum of the damped high and low outputs plus the band
// output, at the oscillator's level.
template <int W>
struct NoiseLanes {
    using V = Lanes<W>;
    Words<W> seed;
    V coef, damp, gain, low, band;

    static NoiseLanes load(const NoiseLaneGroup& g) {
        return {Words<W>::load(g.seed), V::load(g.coef), V::load(g.damp),
                V::load(g.gain),       V::load(g.low),  V::load(g.band)};
    }

    void store(NoiseLaneGroup& g) const {
        seed.store(g.seed);
        low.store(g.low);
        band.store(g.band);
    }

    V next() {
        if constexpr (W == 1) {
            seed.v = nextRandom(seed.v);
        } else {
            seed = seed.mulAdd(196314165u, 907633515u);
        }
        const V one = V::splat(1.0f);
        const V white = seed.shiftedBitsOr(9, 0x40000000u) - one - one - one;
        low = low + coef * band;
        const V high = white - damp * band - low;
        band = band + coef * high;
        return ((high + low) * damp + band) * gain;
    }
};

// Runs the group's lanes over n samples, each into its row: W samples of all
// lanes are formed as W vectors and turned into W rows by a transpose, so
// that the generator and filter chains of the lanes run side by side.
template <int W>
void noiseRowsRender(NoiseLaneGroup& g, float* const* rows, int n) {
    using V = Lanes<W>;
    NoiseLanes<W> noise = NoiseLanes<W>::load(g);
    int i = 0;
    if constexpr (W > 1) {
        for (; i + W <= n; i += W) {
            V y[W];
            for (int t = 0; t < W; ++t) y[t] = noise.next();
            transpose(y);
            for (int l = 0; l < W; ++l) {
                float* at = rows[l] + i;
                const V b = V::loadUnaligned(at);
                (g.ring[l] ? b * y[l] : b + y[l]).storeUnaligned(at);
            }
        }
    }
    for (; i < n; ++i) {
        alignas(32) float y[W];
        noise.next().store(y);
        for (int l = 0; l < W; ++l) rows[l][i] = g.ring[l] ? rows[l][i] * y[l] : rows[l][i] + y[l];
    }
    noise.store(g);
}

}  // namespace NUVRAK_LANES_TARGET

// The noise rows of one width: the group of four lanes, and of `widest`
// (four or eight) lanes.
struct NoiseRowsRoutines {
    int widest;
    void (*four)(NoiseLaneGroup& group, float* const* rows, int n);
    void (*wide)(NoiseLaneGroup& group, float* const* rows, int n);
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr NoiseRowsRoutines noiseRowsRoutines() {
    constexpr int widest = W < 8 ? 4 : 8;
    return {widest, noiseRowsRender<4>, noiseRowsRender<widest>};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
