#include "effects/reverb.h"

#include <algorithm>

#include "dsp/lanes.h"

namespace {

// Line lengths in samples, fixed whatever the sample rate, in the order of
// the index array: left combs 1..4, left allpasses 1..2, then the right side.
constexpr int32_t kLineLength[12] = {
    1309, 1635, 1811, 1926, 220, 74,
    1327, 1631, 1833, 1901, 205, 77,
};

constexpr int kLinesPerSide = 6;
constexpr int kCombsPerSide = 4;

// Start of each line inside the one buffer array.
struct LineOffsets {
    int32_t start[12];
};

constexpr LineOffsets lineOffsets() {
    LineOffsets o{};
    int32_t at = 0;
    for (int i = 0; i < 12; ++i) {
        o.start[i] = at;
        at += kLineLength[i];
    }
    return o;
}

constexpr LineOffsets kOffsets = lineOffsets();
static_assert(kOffsets.start[11] + kLineLength[11] == kReverbBufferFloats);

// Per-pass gains for a 60 dB decay in about 6 s, from the left line lengths
// at 44100 Hz (combs 1..4, then allpasses 1..2; the allpass pair only
// roughly). Bit patterns 3F7764FB 3F754BB4 3F742B2F 3F73705B 3F7E87D4
// 3F7F7FDC.
constexpr float kBaseGain[6] = {
    0.96638459f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f,
};

using lanes::Lanes;
using lanes::overTime;

// Index of line k of the side's lines (combs 0..3, allpasses 4..5).
constexpr int lineOf(int side, int k) {
    return side * kLinesPerSide + k;
}

// W cells of a line from `at` on, wrapping round its end to cell 0; a line
// is longer than W.
// Runs that are known not to wrap pass kWraps false.
template <int W, bool kWraps>
[[gnu::always_inline]] inline Lanes<W> loadCells(const float* cells, int32_t at, int32_t length) {
    if (!kWraps || at + W <= length) return Lanes<W>::loadUnaligned(cells + at);
    alignas(16) float v[W];
    for (int k = 0; k < W; ++k) v[k] = cells[at + k < length ? at + k : at + k - length];
    return Lanes<W>::load(v);
}

template <int W, bool kWraps>
[[gnu::always_inline]] inline void storeCells(float* cells, int32_t at, int32_t length, Lanes<W> value) {
    if (!kWraps || at + W <= length) return value.storeUnaligned(cells + at);
    alignas(16) float v[W];
    value.store(v);
    for (int k = 0; k < W; ++k) cells[at + k < length ? at + k : at + k - length] = v[k];
}

// The network's working set for one block, in locals: the line stores could
// otherwise alias the states and coefficients.
struct Network {
    float* buffers;
    int32_t index[12];
    Lanes<4> combState[2];  // per side, comb k in lane k
    Lanes<4> highPass;      // left and right in the low two lanes
    Lanes<4> damp;
    float combGain[4];
    float allpassGain[2];
    float highPassCoef;
    lanes::SubnormalWatch<4> watch4;
    lanes::SubnormalWatch<1> watch1;

    explicit Network(Reverb& r)
        : buffers(r.buffers),
          combState{Lanes<4>::loadUnaligned(r.combState), Lanes<4>::loadUnaligned(r.combState + 4)},
          highPass(lanes::loadLowPair(r.highPassState)),
          damp(Lanes<4>::splat(r.dampCoef)),
          highPassCoef(r.highPassCoef) {
        #pragma GCC unroll 12
        for (int k = 0; k < 12; ++k) index[k] = r.index[k];
        #pragma GCC unroll 12
        for (int k = 0; k < 4; ++k) combGain[k] = r.combGain[k];
        #pragma GCC unroll 12
        for (int j = 0; j < 2; ++j) allpassGain[j] = r.allpassGain[j];
    }

    void store(Reverb& r) const {
        #pragma GCC unroll 12
        for (int k = 0; k < 12; ++k) r.index[k] = index[k];
        combState[0].storeUnaligned(r.combState);
        combState[1].storeUnaligned(r.combState + 4);
        lanes::storeLowPair(r.highPassState, highPass);
    }

    template <int W>
    void watch(Lanes<W> v) {
        if constexpr (W == 1) {
            watch1.add(v);
        } else {
            watch4.add(v);
        }
    }

    bool underflow() const { return watch4.any() || watch1.any(); }

    float* line(int k) { return buffers + kOffsets.start[k]; }

    // The one-pole low-passes of a side's four combs over W samples: rows[k]
    // holds comb k's inputs and receives its states. The combs run side by
    // side in the lanes of one vector, one sample after another.
    template <int W>
    [[gnu::always_inline]] inline void damping(int side, Lanes<W> (&rows)[kCombsPerSide]) {
        Lanes<4>& s = combState[side];
        if constexpr (W == 4) {
            lanes::transpose(rows);
            #pragma GCC unroll 12
            for (Lanes<4>& v : rows) {
                s = s + (v - s) * damp;
                v = s;
            }
            lanes::transpose(rows);
        } else {
            const Lanes<4> v{_mm_setr_ps(rows[0].v, rows[1].v, rows[2].v, rows[3].v)};
            s = s + (v - s) * damp;
            alignas(16) float states[4];
            s.store(states);
            #pragma GCC unroll 12
            for (int k = 0; k < kCombsPerSide; ++k) rows[k] = {states[k]};
        }
    }

    // W samples of one side's combs and allpasses from the scaled send x:
    // each comb's input is its gain times the cell written one line length
    // ago plus the input (combs 1 and 3) or minus it (2 and 4); the comb
    // sum is formed in comb order and runs through the two allpasses in
    // series. Every cell is read before it is replaced, and a line is longer
    // than W, so the W samples read no cell that one of them writes.
    template <int W, bool kWraps>
    [[gnu::always_inline]] inline Lanes<W> side(int side, Lanes<W> x, int offset) {
        using L = Lanes<W>;
        L rows[kCombsPerSide];
        #pragma GCC unroll 12
        for (int k = 0; k < kCombsPerSide; ++k) {
            const int l = lineOf(side, k);
            const L fed = L::splat(combGain[k]) * loadCells<W, kWraps>(line(l), index[l] + offset, kLineLength[l]);
            rows[k] = (k & 1) == 0 ? fed + x : fed - x;
        }
        damping<W>(side, rows);
        #pragma GCC unroll 12
        for (int k = 0; k < kCombsPerSide; ++k) {
            const int l = lineOf(side, k);
            storeCells<W, kWraps>(line(l), index[l] + offset, kLineLength[l], rows[k]);
            watch<W>(rows[k]);
        }
        L y = ((rows[0] + rows[1]) + rows[2]) + rows[3];
        #pragma GCC unroll 12
        for (int j = 0; j < 2; ++j) {
            const int l = lineOf(side, kCombsPerSide + j);
            const L g = L::splat(allpassGain[j]);
            const L t = loadCells<W, kWraps>(line(l), index[l] + offset, kLineLength[l]);
            const L v = y + g * t;
            storeCells<W, kWraps>(line(l), index[l] + offset, kLineLength[l], v);
            watch<W>(v);
            y = t - g * v;
        }
        return y;
    }

    // The output high-pass of both sides over W samples, both states in the
    // low two lanes of one vector, one sample after another; its output
    // y - state is added into the W frames of the mix at `frames`.
    template <int W>
    [[gnu::always_inline]] inline void highPassInto(float* frames, Lanes<W> left, Lanes<W> right) {
        const Lanes<4> coef = Lanes<4>::splat(highPassCoef);
        Lanes<4> h = highPass;
        if constexpr (W == 4) {
            const Lanes<4> low{_mm_unpacklo_ps(left.v, right.v)};   // frames 0 and 1
            const Lanes<4> high{_mm_unpackhi_ps(left.v, right.v)};  // frames 2 and 3
            const Lanes<4> h0 = h + (low - h) * coef;
            const Lanes<4> h1 = h0 + (Lanes<4>{_mm_movehl_ps(low.v, low.v)} - h0) * coef;
            const Lanes<4> h2 = h1 + (high - h1) * coef;
            const Lanes<4> h3 = h2 + (Lanes<4>{_mm_movehl_ps(high.v, high.v)} - h2) * coef;
            const Lanes<4> statesLow{_mm_movelh_ps(h0.v, h1.v)};
            const Lanes<4> statesHigh{_mm_movelh_ps(h2.v, h3.v)};
            watch4.add(statesLow);
            watch4.add(statesHigh);
            const Lanes<4> mixLow = Lanes<4>::loadUnaligned(frames) + (low - statesLow);
            const Lanes<4> mixHigh = Lanes<4>::loadUnaligned(frames + 4) + (high - statesHigh);
            mixLow.storeUnaligned(frames);
            mixHigh.storeUnaligned(frames + 4);
            watch4.add(mixLow);
            watch4.add(mixHigh);
            h = h3;
        } else {
            const Lanes<4> y{_mm_unpacklo_ps(_mm_set_ss(left.v), _mm_set_ss(right.v))};
            h = h + (y - h) * coef;
            const Lanes<4> mix = lanes::loadLowPair(frames) + (y - h);
            lanes::storeLowPair(frames, mix);
            watch4.add(lanes::loadLowPair(frames));
            watch4.add(Lanes<4>{_mm_movelh_ps(h.v, _mm_setzero_ps())});
        }
        highPass = h;
    }

    // Every line position moved on by `count` samples (at most one line
    // length), wrapping round.
    void advance(int count) {
        #pragma GCC unroll 12
        for (int k = 0; k < 12; ++k) {
            index[k] += count;
            if (index[k] >= kLineLength[k]) index[k] -= kLineLength[k];
        }
    }

    // Samples before the first line position reaches its line's end.
    int room() const {
        int r = kLineLength[0] - index[0];
        for (int k = 1; k < 12; ++k) r = std::min(r, kLineLength[k] - index[k]);
        return r;
    }

    // W samples through the whole network into the mix, `offset` samples on
    // from the line positions.
    template <int W, bool kWraps>
    [[gnu::always_inline]] inline void samples(const float* send, float volume, float* mix, int i, int offset) {
        using L = Lanes<W>;
        const L x = L::loadUnaligned(send + i) * L::splat(volume);
        const L left = side<W, kWraps>(0, x, offset);
        const L right = side<W, kWraps>(1, x, offset);
        highPassInto<W>(mix + 2 * i, left, right);
    }
};

}  // namespace

void Reverb::init() {
    for (float& g : combGain) g = 0.0f;
    for (float& g : allpassGain) g = 0.0f;
    inputGain = 0.0f;
    dampCoef = 0.0f;
    highPassCoef = 0.0f;
    clearState();
}

void Reverb::clearState() {
    for (int32_t& i : index) i = 0;
    for (float& s : combState) s = 0.0f;
    for (float& s : highPassState) s = 0.0f;
    for (float& v : buffers) v = 0.0f;
}

// params: time, damping, low cut, volume on the 0..127 scale.
void Reverb::setParameters(const float* params, const RateConstants& rates) {
    const float time = params[0];
    const float damping = params[1];
    const float lowCut = params[2];
    const float volume = params[3];

    // Decay exponent: 1 at time 63 (the base gains, about 6 s), so the decay
    // lasts about 6 ((time + 1)/64)^2 s.
    const float ratio = 64.0f / (time + 1.0f);
    const float exponent = ratio * ratio * rates.rateScale;
    #pragma GCC unroll 12
    for (int k = 0; k < 4; ++k) combGain[k] = power(kBaseGain[k], exponent);
    #pragma GCC unroll 12
    for (int j = 0; j < 2; ++j) allpassGain[j] = power(kBaseGain[4 + j], exponent);

    dampCoef = damping / 128.0f * rates.rateScale;
    inputGain = volume / 128.0f;
    const float cut = lowCut / 128.0f;
    const float cutSquared = cut * cut;
    highPassCoef = cutSquared * cutSquared * rates.rateScale;
}

// The underflow guard tests every value written into the network (comb and
// allpass cells, damping and high-pass states) and into the mix against
// 2^-126 rather than reading the floating-point status flags: the test
// cannot be moved across the loop by the compiler, does not depend on other
// code clearing the flags, and sees exact subnormal results that raise no
// flag. The block's output stays in the mix; only the next block starts
// from silence.
//
// The network runs four samples at a time, each stage in the lanes of time
// but the recurrences (the comb damping, the high-pass), which step one
// sample after another inside the vectors; every value is formed by the
// same operations in the same order as one sample at a time through the
// whole network would form it.
void Reverb::render(const float* send, float* mix, int n) {
    Network net(*this);
    const float volume = inputGain;
    int i = 0;
    while (i + 4 <= n) {
        // Runs of four in which no line wraps, then one run in which some do.
        const int run = std::min(net.room(), n - i) / 4 * 4;
        for (int k = 0; k < run; k += 4) net.samples<4, false>(send, volume, mix, i + k, k);
        net.advance(run);
        i += run;
        if (i + 4 <= n && net.room() < 4) {
            net.samples<4, true>(send, volume, mix, i, 0);
            net.advance(4);
            i += 4;
        }
    }
    for (; i < n; ++i) {
        net.samples<1, true>(send, volume, mix, i, 0);
        net.advance(1);
    }
    net.store(*this);
    if (net.underflow()) clearState();
}
