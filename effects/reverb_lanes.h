#pragma once
// The reverb's network in lanes over time, for the lane widths the
// including file is compiled for (see dsp/lanes.h).

#include <algorithm>
#include <cstdint>

#include "dsp/lanes.h"
#include "effects/reverb.h"

// The reverb's block of one width (up to it, see reverbRender).
struct ReverbLaneRoutines {
    void (*render)(Reverb& r, const float* send, float* mix, int n);
};

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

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


// Index of line k of the side's lines (combs 0..3, allpasses 4..5).
constexpr int lineOf(int side, int k) {
    return side * kLinesPerSide + k;
}

// W cells of a line from `at` on, wrapping round its end to cell 0; a line
// is longer than W. Runs that are known not to wrap pass kWraps false.
template <int W, bool kWraps>
[[gnu::always_inline]] inline Lanes<W> loadCells(const float* cells, int32_t at, int32_t length) {
    if constexpr (!kWraps) {
        return Lanes<W>::loadUnaligned(cells + at);
    } else {
        return loadRing<W>(cells, at, length);
    }
}

template <int W, bool kWraps>
[[gnu::always_inline]] inline void storeCells(float* cells, int32_t at, int32_t length, Lanes<W> value) {
    if constexpr (!kWraps) {
        value.storeUnaligned(cells + at);
    } else {
        storeRing<W>(cells, at, length, value);
    }
}

// The network's working set for one block, in locals: the line stores could
// otherwise alias the states and coefficients.
struct Network {
    float* buffers;
    int32_t index[12];
    Lanes<4> combState[2];  // per side, comb k in lane k
    Lanes<4> highPass;      // left and right in the low two lanes
    Lanes<4> damp;
    float dampCoef;
    float combGain[4];
    float allpassGain[2];
    float highPassCoef;
    SubnormalWatch<4> watch4;
    SubnormalWatch<1> watch1;
    // Those of the widest lanes the file has (never added to where it has
    // no such lanes).
    SubnormalWatch<widestUpTo(8)> watch8;
    SubnormalWatch<widestUpTo(16)> watch16;

    explicit Network(Reverb& r)
        : buffers(r.buffers),
          combState{Lanes<4>::loadUnaligned(r.combState), Lanes<4>::loadUnaligned(r.combState + 4)},
          highPass(loadLowPair(r.highPassState)),
          damp(Lanes<4>::splat(r.dampCoef)),
          dampCoef(r.dampCoef),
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
        storeLowPair(r.highPassState, highPass);
    }

    template <int W>
    void watch(Lanes<W> v) {
        if constexpr (W == 1) {
            watch1.add(v);
        } else {
            watch4.add(v);
        }
    }

    bool underflow() const {
        return watch16.any() || watch8.any() || watch4.any() || watch1.any();
    }

    float* line(int k) { return buffers + kOffsets.start[k]; }

    // The one-pole low-passes of a side's four combs over W samples: rows[k]
    // holds comb k's inputs and receives its states. The combs run side by
    // side in the lanes of one vector, one sample after another.
    template <int W>
    [[gnu::always_inline]] inline void damping(int side, Lanes<W> (&rows)[kCombsPerSide]) {
        Lanes<4>& s = combState[side];
        if constexpr (W == 4) {
            transpose(rows);
            #pragma GCC unroll 12
            for (Lanes<4>& v : rows) {
                s = s + (v - s) * damp;
                v = s;
            }
            transpose(rows);
        } else {
            const Lanes<4> v = fromSingles(rows[0], rows[1], rows[2], rows[3]);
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

    // Four samples of the output high-pass (see highPassInto) with the state
    // h and the watch passed in, moved on past them.
    [[gnu::always_inline]] static inline void highPassStep(float* frames, Lanes<4> left, Lanes<4> right,
                                                           Lanes<4> coef, Lanes<4>& h, SubnormalWatch<4>& seen) {
        const Lanes<4> low = interleaveLow(left, right);    // frames 0 and 1
        const Lanes<4> high = interleaveHigh(left, right);  // frames 2 and 3
        const Lanes<4> h0 = h + (low - h) * coef;
        const Lanes<4> h1 = h0 + (highPairDown(low) - h0) * coef;
        const Lanes<4> h2 = h1 + (high - h1) * coef;
        const Lanes<4> h3 = h2 + (highPairDown(high) - h2) * coef;
        const Lanes<4> statesLow = joinLowPairs(h0, h1);
        const Lanes<4> statesHigh = joinLowPairs(h2, h3);
        seen.add(statesLow);
        seen.add(statesHigh);
        const Lanes<4> mixLow = Lanes<4>::loadUnaligned(frames) + (low - statesLow);
        const Lanes<4> mixHigh = Lanes<4>::loadUnaligned(frames + 4) + (high - statesHigh);
        mixLow.storeUnaligned(frames);
        mixHigh.storeUnaligned(frames + 4);
        seen.add(mixLow);
        seen.add(mixHigh);
        h = h3;
    }

    // The output high-pass of both sides over W samples, both states in the
    // low two lanes of one vector, one sample after another; its output
    // y - state is added into the W frames of the mix at `frames`.
    template <int W>
    [[gnu::always_inline]] inline void highPassInto(float* frames, Lanes<W> left, Lanes<W> right) {
        const Lanes<4> coef = Lanes<4>::splat(highPassCoef);
        Lanes<4> h = highPass;
        if constexpr (W == 4) {
            highPassStep(frames, left, right, coef, h, watch4);
        } else {
            const Lanes<4> y = pairOf(left, right);
            h = h + (y - h) * coef;
            const Lanes<4> mix = loadLowPair(frames) + (y - h);
            storeLowPair(frames, mix);
            watch4.add(loadLowPair(frames));
            watch4.add(joinLowPairs(h, Lanes<4>::splat(0.0f)));
        }
        highPass = h;
    }

    // Every line position moved on by `count` samples (at most one line
    // length), wrapping round.
    void advance(int count) {
        for (int k = 0; k < 12; ++k) {
            const int32_t moved = index[k] + count;
            index[k] = moved < kLineLength[k] ? moved : moved - kLineLength[k];
        }
    }

    // Samples before the first line position reaches its line's end.
    int room() const {
        int32_t r = INT32_MAX;
        for (int k = 0; k < 12; ++k) r = std::min(r, kLineLength[k] - index[k]);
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
#if NUVRAK_LANES_WIDEST >= 8
    // The watch of W-lane values.
    template <int W>
    SubnormalWatch<W>& watchOf() {
        if constexpr (W == 8) {
            return watch8;
        } else {
#if NUVRAK_LANES_WIDEST >= 16
            return watch16;
#endif
        }
    }

    template <int W>
    static void mergeWatch(SubnormalWatch<W>& into, const SubnormalWatch<W>& seen) {
        into.seen = static_cast<decltype(into.seen)>(into.seen | seen.seen);
    }

    // Both sides of the network W/2 samples at a time in the halves of
    // W-lane vectors (the left side's lines in the low half, the right
    // side's in the high half, which share their gains), with both sides'
    // four comb states in one eight-lane vector.

    // The gains of both sides' network in W lanes.
    template <int W>
    struct BothSidesGains {
        Lanes<W> comb[kCombsPerSide];
        Lanes<W> pass[2];
        Lanes<8> damp;
    };
    template <int W>
    BothSidesGains<W> bothSidesGains() const {
        BothSidesGains<W> g;
        for (int k = 0; k < kCombsPerSide; ++k) g.comb[k] = Lanes<W>::splat(combGain[k]);
        for (int j = 0; j < 2; ++j) g.pass[j] = Lanes<W>::splat(allpassGain[j]);
        g.damp = Lanes<8>::splat(dampCoef);
        return g;
    }

    // The comb inputs of W/2 samples (comb k's in rows[k], the left side in
    // the low half) as one eight-lane vector per sample, all eight combs in
    // the order of the states; and back.
    [[gnu::always_inline]] static inline void bySample(Lanes<8> (&rows)[kCombsPerSide],
                                                       Lanes<8> (&samples)[4]) {
        transposeHalves(rows);
#pragma GCC unroll 12
        for (int t = 0; t < 4; ++t) samples[t] = rows[t];
    }
    [[gnu::always_inline]] static inline void fromSamples(const Lanes<8> (&samples)[4],
                                                          Lanes<8> (&rows)[kCombsPerSide]) {
#pragma GCC unroll 12
        for (int t = 0; t < 4; ++t) rows[t] = samples[t];
        transposeHalves(rows);
    }
    // The output high-pass's inputs y (the left side in the low half) in
    // the order of the frames, and in quarters of two frames each.
    [[gnu::always_inline]] static inline Lanes<8> inFrameOrder(Lanes<8> y) {
        return interleaveHalves(y);
    }
    [[gnu::always_inline]] static inline void quarters(Lanes<8> f, Lanes<4> (&q)[2]) {
        q[0] = lowHalf(f);
        q[1] = highHalf(f);
    }
    [[gnu::always_inline]] static inline Lanes<8> fromQuarters(const Lanes<4> (&q)[2]) {
        return joinHalves(q[0], q[1]);
    }
#if NUVRAK_LANES_WIDEST >= 16
    // Eight samples a side: after the transpose in quarters row t holds
    // samples t (quarters 0 and 2) and t + 4 (quarters 1 and 3) of all
    // eight combs.
    [[gnu::always_inline]] static inline void bySample(Lanes<16> (&rows)[kCombsPerSide],
                                                       Lanes<8> (&samples)[8]) {
        transposeQuarters(rows);
#pragma GCC unroll 12
        for (int t = 0; t < 4; ++t) {
            samples[t] = evenQuarters(rows[t]);
            samples[t + 4] = oddQuarters(rows[t]);
        }
    }
    [[gnu::always_inline]] static inline void fromSamples(const Lanes<8> (&samples)[8],
                                                          Lanes<16> (&rows)[kCombsPerSide]) {
#pragma GCC unroll 12
        for (int t = 0; t < 4; ++t) rows[t] = interleaveQuarters(samples[t], samples[t + 4]);
        transposeQuarters(rows);
    }
    [[gnu::always_inline]] static inline Lanes<16> inFrameOrder(Lanes<16> y) {
        return interleaveHalves(y);
    }
    [[gnu::always_inline]] static inline void quarters(Lanes<16> f, Lanes<4> (&q)[4]) {
        q[0] = quarter<0>(f);
        q[1] = quarter<1>(f);
        q[2] = quarter<2>(f);
        q[3] = quarter<3>(f);
    }
    [[gnu::always_inline]] static inline Lanes<16> fromQuarters(const Lanes<4> (&q)[4]) {
        return joinHalves(joinHalves(q[0], q[1]), joinHalves(q[2], q[3]));
    }
#endif

    // The output high-pass of one group of both sides, waiting to be run
    // along with a later group's comb damping: the two recurrences then
    // step side by side, neither waiting on the other.
    template <int W>
    struct PendingHighPass {
        Lanes<W> frames;  // the allpasses' output in frame order
        float* mix;       // the group's frames
    };

    // The comb damping of one group over its inputs by sample (see
    // bySample), one sample after another, each replaced by its states;
    // with a pending high-pass (kPending) its samples step in between, its
    // states are added into its frames of the mix (y - state) and, like
    // the mix sums, watched.
    template <int W, bool kPending>
    [[gnu::always_inline]] static inline void dampGroup(Lanes<8> (&samples)[W / 2], Lanes<8>& states,
                                                        Lanes<8> dampGain, const PendingHighPass<W>& pending,
                                                        Lanes<4>& h, Lanes<4> coef, SubnormalWatch<W>& seen) {
        constexpr int S = W / 2;
        Lanes<4> q[W / 4];
        Lanes<4> pair[S];
        if constexpr (kPending) {
            quarters(pending.frames, q);
#pragma GCC unroll 12
            for (int t = 0; t < S; t += 2) {
                pair[t] = q[t / 2];
                pair[t + 1] = highPairDown(q[t / 2]);
            }
        }
#pragma GCC unroll 12
        for (int t = 0; t < S; ++t) {
            states = states + (samples[t] - states) * dampGain;
            samples[t] = states;
            if constexpr (kPending) {
                h = h + (pair[t] - h) * coef;
                pair[t] = h;
            }
        }
        if constexpr (kPending) {
#pragma GCC unroll 12
            for (int t = 0; t < S; t += 2) q[t / 2] = joinLowPairs(pair[t], pair[t + 1]);
            const Lanes<W> hs = fromQuarters(q);
            seen.add(hs);
            const Lanes<W> mixed = Lanes<W>::loadUnaligned(pending.mix) + (pending.frames - hs);
            mixed.storeUnaligned(pending.mix);
            seen.add(mixed);
        }
    }

    // Both sides over `count` samples from i on (a multiple of W/2) in
    // groups of W/2 samples, in three steps: the comb inputs (the gains
    // times the cells written one line length ago, plus or minus the
    // input), the damping, and the rest (the combs' cells written, their
    // sum through the allpasses). Each group's inputs are formed before the
    // damping of the group ahead of it, and its high-pass runs with the
    // damping of the group after the next, so that neither recurrence waits
    // on the work around it. Groups in which no line wraps read and write
    // runs of cells from pointers taken after the last group that wrapped;
    // the others find each line's position from the index. The cell
    // pointers, gains, states and watches are held in locals, so that no
    // store into the lines or the mix can be taken for a write to them. The
    // same operations in the same order as samples<4> gives each value.
    template <int W>
    [[gnu::always_inline]] inline void blockBothSides(const float* send, float volume, float* mix, int i,
                                                      int count, Lanes<8>& statesInOut) {
        constexpr int S = W / 2;
        using LS = Lanes<S>;
        using L = Lanes<W>;
        float* cells[12];
        auto takeCells = [&]() __attribute__((always_inline)) {
#pragma GCC unroll 12
            for (int k = 0; k < 12; ++k) cells[k] = line(k) + index[k];
        };
        takeCells();
        int untilWrap = room();  // samples on from the cell pointers before a line wraps
        int at = 0;              // samples on from the cell pointers
        const BothSidesGains<W> g = bothSidesGains<W>();
        const LS scale = LS::splat(volume);
        const Lanes<4> coef = Lanes<4>::splat(highPassCoef);
        Lanes<8> states = statesInOut;
        Lanes<4> h = highPass;
        SubnormalWatch<W> seen;
        // The high-pass runs two groups behind, its inputs long formed when
        // it steps along with the damping.
        PendingHighPass<W> older{L::splat(0.0f), nullptr};
        PendingHighPass<W> newer{L::splat(0.0f), nullptr};

        // Line k of both sides `offset` samples on from the cell pointers:
        // a run of cells (kRun) or, where a line may wrap, from its index.
        auto load = [&]<bool kRun>(int k, int offset) __attribute__((always_inline)) {
            const int l = lineOf(0, k);
            const int r = lineOf(1, k);
            if constexpr (kRun) {
                return joinHalves(LS::loadUnaligned(cells[l] + offset), LS::loadUnaligned(cells[r] + offset));
            } else {
                return joinHalves(loadCells<S, true>(line(l), position(l, offset), kLineLength[l]),
                                  loadCells<S, true>(line(r), position(r, offset), kLineLength[r]));
            }
        };
        auto store = [&]<bool kRun>(int k, int offset, L v) __attribute__((always_inline)) {
            const int l = lineOf(0, k);
            const int r = lineOf(1, k);
            if constexpr (kRun) {
                lowHalf(v).storeUnaligned(cells[l] + offset);
                highHalf(v).storeUnaligned(cells[r] + offset);
            } else {
                storeCells<S, true>(line(l), position(l, offset), kLineLength[l], lowHalf(v));
                storeCells<S, true>(line(r), position(r, offset), kLineLength[r], highHalf(v));
            }
            seen.add(v);
        };
        // The comb inputs of the group at `from`, by sample.
        auto inputs = [&]<bool kRun>(int from, int offset, Lanes<8> (&samples)[S]) __attribute__((always_inline)) {
            const LS x = LS::loadUnaligned(send + from) * scale;
            const L xx = joinHalves(x, x);
            L rows[kCombsPerSide];
#pragma GCC unroll 12
            for (int k = 0; k < kCombsPerSide; ++k) {
                const L fed = g.comb[k] * load.template operator()<kRun>(k, offset);
                rows[k] = (k & 1) == 0 ? fed + xx : fed - xx;
            }
            bySample(rows, samples);
        };
        // The combs' states written and their sum through the allpasses.
        auto rest = [&]<bool kRun>(int offset, const Lanes<8> (&samples)[S]) __attribute__((always_inline)) {
            L rows[kCombsPerSide];
            fromSamples(samples, rows);
#pragma GCC unroll 12
            for (int k = 0; k < kCombsPerSide; ++k) store.template operator()<kRun>(k, offset, rows[k]);
            L y = ((rows[0] + rows[1]) + rows[2]) + rows[3];
#pragma GCC unroll 12
            for (int j = 0; j < 2; ++j) {
                const L t = load.template operator()<kRun>(kCombsPerSide + j, offset);
                const L v = y + g.pass[j] * t;
                store.template operator()<kRun>(kCombsPerSide + j, offset, v);
                y = t - g.pass[j] * v;
            }
            return y;
        };

        const int groups = count / S;
        Lanes<8> current[S] = {};
        Lanes<8> next[S] = {};
        if (S <= untilWrap) {
            inputs.template operator()<true>(i, 0, current);
        } else {
            inputs.template operator()<false>(i, 0, current);
        }
        auto group = [&]<bool kPending>(int k) __attribute__((always_inline)) {
            const int from = i + k * S;
            if (k + 1 < groups) {
                if (at + 2 * S <= untilWrap) {
                    inputs.template operator()<true>(from + S, at + S, next);
                } else {
                    inputs.template operator()<false>(from + S, at + S, next);
                }
            }
            dampGroup<W, kPending>(current, states, g.damp, older, h, coef, seen);
            L y;
            if (at + S <= untilWrap) {
                y = rest.template operator()<true>(at, current);
                at += S;
            } else {
                y = rest.template operator()<false>(at, current);
                advance(at + S);
                takeCells();
                untilWrap = room();
                at = 0;
            }
            older = newer;
            newer = {inFrameOrder(y), mix + 2 * from};
#pragma GCC unroll 12
            for (int t = 0; t < S; ++t) current[t] = next[t];
        };
        for (int k = 0; k < std::min(groups, 2); ++k) group.template operator()<false>(k);
        for (int k = 2; k < groups; ++k) group.template operator()<true>(k);
        advance(at);

        // The last two groups' high-pass alone.
        auto highPassAlone = [&](const PendingHighPass<W>& pending) __attribute__((always_inline)) {
            Lanes<8> unused[S] = {};
            Lanes<8> unusedStates = states;
            dampGroup<W, true>(unused, unusedStates, g.damp, pending, h, coef, seen);
        };
        if (groups > 1) highPassAlone(older);
        highPassAlone(newer);

        statesInOut = states;
        highPass = h;
        mergeWatch(watchOf<W>(), seen);
    }

    // Line l's position `offset` samples on from the index (at most one
    // line length on), wrapped round.
    int position(int l, int offset) const {
        const int p = index[l] + offset;
        return p >= kLineLength[l] ? p - kLineLength[l] : p;
    }
#endif
};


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
// The block at lane widths up to Widest: four samples at a time (in runs
// in which no line wraps, then one group in which some do), both sides
// together in groups of four samples at eight lanes and of eight samples at
// sixteen lanes (every line is longer than eight samples); the rest one
// sample at a time.
template <int Widest>
void reverbRender(Reverb& r, const float* send, float* mix, int n) {
    Network net(r);
    const float volume = r.inputGain;
    int i = 0;
#if NUVRAK_LANES_WIDEST >= 8
    if constexpr (Widest >= 8) {
        constexpr int W = Widest >= 16 ? 16 : 8;
        const int count = n / (W / 2) * (W / 2);
        if (count > 0) {
            Lanes<8> states = joinHalves(net.combState[0], net.combState[1]);
            net.blockBothSides<W>(send, volume, mix, 0, count, states);
            net.combState[0] = lowHalf(states);
            net.combState[1] = highHalf(states);
            i = count;
        }
    } else
#endif
    if constexpr (Widest >= 4) {
        while (i + 4 <= n) {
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
    }
    for (; i < n; ++i) {
        net.samples<1, true>(send, volume, mix, i, 0);
        net.advance(1);
    }
    net.store(r);
    if (net.underflow()) r.clearState();
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
