#pragma once
// The box-filtered oscillator modes (triangle and pulse) over time: W
// consecutive samples of one oscillator at once. Most runs of W samples
// neither wrap nor cross the peak or edge; there every sample lies on one
// straight piece of the wave and the lanes compute it together. A run that
// wraps or crosses goes sample by sample through the case table. Each
// sample gets the arithmetic of the scalar path (W = 1) exactly.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "dsp/sine_lanes.h"
#include "voice/noise_lanes.h"
#include "voice/oscillator.h"

namespace lanes {

inline namespace NUVRAK_LANES_TARGET {

// phaseFraction keeps the top 23 bits of a phase word, so a step below 512
// phase words reads as d = 0 and the transition rows would divide by it.
// The box-filtered modes step by at least 512 instead: 0.0053 Hz at
// 44.1 kHz, far below anything audible, and the filter width stays the step
// actually taken.
constexpr uint32_t kMinBoxStep = 512;

template <bool Ring, class T>
inline T combine(T b, T y) {
    if constexpr (Ring) {
        return b * y;
    } else {
        return b + y;
    }
}

// What an oscillator reads of the row at p: its samples, or with First (the
// voice's first oscillator, whose row is not cleared) +0 in their place,
// so that it writes what it would write into a cleared row.
template <bool First, class L>
inline L rowSamples(const float* p) {
    if constexpr (First) {
        return L::splat(0.0f);
    } else {
        return L::loadUnaligned(p);
    }
}

// Per-call constants of the box-filtered modes, all as fractions of a cycle
// except the levels.
struct BoxConstants {
    float g;     // output level
    float c;     // peak / falling-edge position
    float d;     // step per sample
    float m;     // -g / (1 - c): half the slope of the falling part
    float k;     // g / c: half the slope of the rising part; infinite but never
                 // used at c = 0, where no word lies below the threshold
    float invD;
    float gOverD;
};

// Case index 4A + 2W + B of the sample at phase word `phase` reached by
// `step`: A, the previous word (phase - step) lies below the threshold; W,
// the step wrapped; B, the word lies below the threshold.
inline uint32_t boxCase(uint32_t phase, uint32_t step, uint32_t threshold) {
    return (static_cast<uint32_t>(phase - step < threshold) << 2) |
           (static_cast<uint32_t>(phase < step) << 1) | static_cast<uint32_t>(phase < threshold);
}

// Mean of the ideal triangle over the phase crossed by the last step, for
// the case index 4A + 2W + B. p is the current phase.
inline float triangleValue(const BoxConstants& c, uint32_t caseIndex, float p) {
    const float g = c.g;
    const float d = c.d;
    const float x = p - c.c;
    switch (caseIndex) {
        case 0b000:
        case 0b110:  // cannot follow a real step
            return g + (2.0f * x - d) * c.m;
        case 0b010:  // crossed the wrap, the whole rising part and the peak
            return g - ((1.0f - d) * (2.0f * x + 1.0f - d) * c.m + g) * c.invD;
        case 0b011: {  // crossed the wrap
            const float before = 1.0f + x - d;
            return g - (before * before * c.m - x * x * c.k + g) * c.invD;
        }
        case 0b100: {  // crossed the peak
            const float before = x - d;
            return g + (x * x * c.m - before * before * c.k) * c.invD;
        }
        case 0b001:  // cannot follow a real step
        case 0b101:
            return g + (2.0f * x - d) * c.k;
        default:  // 0b111: crossed the peak and the wrap
            return g - ((1.0f - d) * (2.0f * x + 1.0f - d) * c.k + g) * c.invD;
    }
}

// Mean of the ideal pulse (+g below the edge, -g from it on), same indexing.
inline float pulseValue(const BoxConstants& c, uint32_t caseIndex, float p) {
    const float g = c.g;
    switch (caseIndex) {
        case 0b000:
        case 0b110:  // cannot follow a real step
            return -g;
        case 0b010:  // crossed the wrap and the whole high part
            return 2.0f * c.c * c.gOverD - g;
        case 0b011:  // crossed the wrap
            return 2.0f * p * c.gOverD - g;
        case 0b100:  // crossed the falling edge
            return 2.0f * (c.c - p) * c.gOverD + g;
        case 0b001:  // cannot follow a real step
        case 0b101:
            return g;
        default:  // 0b111: crossed the falling edge and the wrap
            return g - 2.0f * (1.0f - c.c) * c.gOverD;
    }
}

using BoxShape = float (*)(const BoxConstants&, uint32_t, float);

// Which table a shape is, chosen by the template argument itself.
template <BoxShape Shape>
inline constexpr bool kTriangleShape = false;
template <>
inline constexpr bool kTriangleShape<triangleValue> = true;

// The straight pieces, cases 000 (falling) and 101 (rising), over lanes of
// phase fractions p: the rows of the case tables above.
template <BoxShape Shape, int W>
inline Lanes<W> boxPiece(const BoxConstants& c, bool rising, Lanes<W> p) {
    using V = Lanes<W>;
    if constexpr (kTriangleShape<Shape>) {
        const V x = p - V::splat(c.c);
        return V::splat(c.g) + (V::splat(2.0f) * x - V::splat(c.d)) * V::splat(rising ? c.k : c.m);
    } else {
        return V::splat(rising ? c.g : -c.g);
    }
}

// The whole case table over lanes of phase words w reached by `step`: each
// lane's case bits as masks, every row formed and the lane's own chosen, so
// that a run which wraps or crosses needs no lane taken one by one.
template <BoxShape Shape, int W>
inline Lanes<W> boxCases(const BoxConstants& c, Words<W> w, uint32_t step, uint32_t threshold) {
    using V = Lanes<W>;
    const Words<W> t = Words<W>::splat(threshold);
    const V a = belowUnsigned(w - Words<W>::splat(step), t);
    const V wrapped = belowUnsigned(w, Words<W>::splat(step));
    const V b = belowUnsigned(w, t);
    const V p = wordFractions(w);
    // 010 and 111 cross the wrap and a whole part; 011 the wrap alone; 100
    // the peak or edge alone; the other four rows are the straight pieces.
    const V whole = andNot(a ^ b, wrapped);
    const V wrapOnly = andNot(a, wrapped & b);
    const V cornerOnly = andNot(wrapped | b, a);
    const V g = V::splat(c.g);
    V y, yWhole, yWrap, yCorner;
    if constexpr (kTriangleShape<Shape>) {
        const V x = p - V::splat(c.c);
        const V d = V::splat(c.d);
        const V m = V::splat(c.m);
        const V k = V::splat(c.k);
        const V invD = V::splat(c.invD);
        const V slope = select(b, k, m);
        const V twoX = V::splat(2.0f) * x;
        y = g + (twoX - d) * slope;
        const V rest = V::splat(1.0f - c.d);
        yWhole = g - (rest * (twoX + V::splat(1.0f) - d) * slope + g) * invD;
        const V afterWrap = V::splat(1.0f) + x - d;
        yWrap = g - (afterWrap * afterWrap * m - x * x * k + g) * invD;
        const V beforeCorner = x - d;
        yCorner = g + (x * x * m - beforeCorner * beforeCorner * k) * invD;
    } else {
        const V gOverD = V::splat(c.gOverD);
        y = select(b, g, V::splat(-c.g));
        yWhole = select(b, V::splat(c.g - 2.0f * (1.0f - c.c) * c.gOverD),
                        V::splat(2.0f * c.c * c.gOverD - c.g));
        yWrap = V::splat(2.0f) * p * gOverD - g;
        yCorner = V::splat(2.0f) * (V::splat(c.c) - p) * gOverD + g;
    }
    y = select(whole, yWhole, y);
    y = select(wrapOnly, yWrap, y);
    return select(cornerOnly, yCorner, y);
}

// The runs of W samples of a box-filtered mode from sample i on, as many as
// fit before n; returns the first sample not rendered, with `phase` that
// sample's phase word.
template <int W, BoxShape Shape, bool Ring, bool First>
int boxRuns(const BoxConstants& c, uint32_t step, uint32_t threshold, uint32_t& phase,
            float* buffer, int i, int n) {
    using V = Lanes<W>;
    uint32_t offsets[W];
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * step;
    const Words<W> words = Words<W>::load(offsets);
    // A run of W samples starting at word s stays on one piece when
    // (s - step) + W * step < 2^32 (no step of the run wraps, the one into s
    // included, since a wrapped s - step lies within a step of 2^32) and its
    // first previous word and its last word lie on one side of the
    // threshold. `room` counts the phase words the previous word may still
    // advance before either fails: below 2^32 - 1, and below the threshold
    // where the previous word starts below it. Each straight run spends W
    // steps of it, so the test is one comparison per run and the run's
    // piece and slope hold until the room is spent.
    const uint64_t runSpan = uint64_t{step} * W;
    const Words<W> spanWords = Words<W>::splat(static_cast<uint32_t>(runSpan));
    while (i + W <= n) {
        const uint32_t before = phase - step;
        const bool rising = before < threshold;
        uint32_t room = 0xFFFFFFFFu - before;
        if (rising) room = std::min(room, threshold - before - 1u);
        if (room < runSpan) {
            const V y = boxCases<Shape, W>(c, Words<W>::splat(phase) + words, step, threshold);
            combine<Ring>(rowSamples<First, V>(buffer + i), y).storeUnaligned(buffer + i);
            phase += static_cast<uint32_t>(runSpan);
            i += W;
            continue;
        }
        const uint32_t span = static_cast<uint32_t>(runSpan);
        Words<W> w = Words<W>::splat(phase) + words;
        do {
            const V y = boxPiece<Shape, W>(c, rising, wordFractions(w));
            combine<Ring>(rowSamples<First, V>(buffer + i), y).storeUnaligned(buffer + i);
            w = w + spanWords;
            phase += span;
            room -= span;
            i += W;
        } while (i + W <= n && room >= span);
    }
    return i;
}

template <int W, BoxShape Shape, bool Ring, bool First = false>
void renderBoxFiltered(Oscillator& osc, float* buffer, int n) {
    const uint32_t step = std::max(osc.increment, kMinBoxStep);
    BoxConstants c;
    c.g = osc.gain;
    c.c = phaseFraction(osc.colourThreshold);
    c.d = phaseFraction(step);
    c.m = -c.g / (1.0f - c.c);
    c.k = c.g / c.c;
    c.invD = 1.0f / c.d;
    c.gOverD = c.g / c.d;

    // A threshold below 512 phase words (reachable only through a fractional
    // modulated colour) still reads as c = 0: its rising part is narrower
    // than the phase resolution and is treated as absent, as at colour 0,
    // instead of scaling by an infinite slope.
    const uint32_t threshold = (osc.colourThreshold >> 9) != 0 ? osc.colourThreshold : 0u;

    // The case bits of a sample come from its own phase word and the one a
    // step before it; the first sample of a call takes its previous word as
    // if the last step had been taken with this increment.
    uint32_t phase = osc.phase;
    int i = 0;
    if constexpr (W > 1) i = boxRuns<W, Shape, Ring, First>(c, step, threshold, phase, buffer, i, n);
    // Runs of sixteen leave up to fifteen samples (blocks of 140 at 48 kHz
    // leave twelve): eight and then four of them still go as one run each.
    // Runs of eight leave the rest to the samples one by one: a run of four
    // after them costs the main runs more than it saves.
    if constexpr (W > 8) {
        if (i + 8 <= n) i = boxRuns<8, Shape, Ring, First>(c, step, threshold, phase, buffer, i, n);
        if (i + 4 <= n) i = boxRuns<4, Shape, Ring, First>(c, step, threshold, phase, buffer, i, n);
    }
    for (; i < n; ++i) {
        const float y = Shape(c, boxCase(phase, step, threshold), phaseFraction(phase));
        buffer[i] = combine<Ring>(First ? 0.0f : buffer[i], y);
        phase += step;
    }
    osc.phase = phase;
}

// The sine's argument for the phase words phase + offsets[l] of W
// consecutive samples. Shifted a quarter cycle and folded at the half, q
// rises and falls once per cycle below 2^31; its top 23 bits over 1.0 map
// the cycle onto [1, 2) and then onto [-pi/2, pi/2).
template <int W>
inline Lanes<W> sineArgument(uint32_t phase, const uint32_t* offsets) {
    using L = Lanes<W>;
    constexpr uint32_t kQuarterCycle = 0x40000000u;
    constexpr uint32_t kFloatOne = 0x3F800000u;  // bit pattern of 1.0f
    const Words<W> q = Words<W>::splat(phase + kQuarterCycle) + Words<W>::load(offsets);
    const L v = (q ^ topBitFill(q)).shiftedBitsOr(8, kFloatOne);
    return L::splat(3.14159274f) * v - L::splat(4.71238899f);
}

// Every sample of the sine and FM modes is a function of its own phase word
// (and, in FM, its own input), so W of them are formed at once:
// step.template operator()<V>(i, at, offsets) forms V samples from sample
// i on, whose phase words are at + offsets[l]. The phase then moves on by
// n steps.
template <int W, class Step>
inline void overPhaseWords(Oscillator& osc, int n, Step&& step) {
    const uint32_t increment = osc.increment;
    const uint32_t phase = osc.phase;
    uint32_t offsets[W];
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * increment;
    overTimeBy<W>(0, n, [&]<int V>(int i) {
        step.template operator()<V>(i, phase + static_cast<uint32_t>(i) * increment, offsets);
    });
    osc.phase = phase + static_cast<uint32_t>(n) * increment;
}

// With AVX-512 the sine and FM modes are flattened, so that their loops
// keep the gain, the phase and the row in registers: a vector store may
// alias anything, and the loop's steps would read them back from memory
// after each one. The narrower forms gained nothing by it (the oscillator
// bench at widths 4 and 8), and the 32-bit player, which has only those,
// must stay small.
#if !defined(NUVRAK_LANES_AVX512)
#define NUVRAK_OSCILLATOR_LOOP
#else
#define NUVRAK_OSCILLATOR_LOOP [[gnu::flatten]]
#endif
template <int W, bool Ring, bool First = false>
NUVRAK_OSCILLATOR_LOOP void renderSine(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    overPhaseWords<W>(osc, n, [&]<int V>(int i, uint32_t at, const uint32_t* offsets) {
        using L = Lanes<V>;
        const L y = sinePolyLanes<V>(sineArgument<V>(at, offsets)) * L::splat(g);
        combine<Ring>(rowSamples<First, L>(buffer + i), y).storeUnaligned(buffer + i);
    });
}

// The buffer holds a phase offset in half cycles per unit (0.5 is a whole
// cycle); the sine replaces it.
template <int W, bool Ring, bool First = false>
NUVRAK_OSCILLATOR_LOOP void renderFm(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    overPhaseWords<W>(osc, n, [&]<int V>(int i, uint32_t at, const uint32_t* offsets) {
        using L = Lanes<V>;
        L fraction;
        if constexpr (V == 1) {
            fraction = L{phaseFraction(at)};
        } else {
            fraction = L::phaseFractions(at, offsets);
        }
        const L b = rowSamples<First, L>(buffer + i);
        const L angle = L::splat(6.28318548f) *
                        ((L::splat(2.0f) * b + L::splat(1.0f)) + fraction);
        const L y = fastSinLanes<V>(angle) * L::splat(g);
        (Ring ? b * y : y).storeUnaligned(buffer + i);
    });
}

// The routines of the modes that run over time in lanes, indexed by
// [ring][mode AND 7]; null for the other modes. With First they write the
// row as if it had been cleared before.
using LaneModeRoutine = void (*)(Oscillator&, float*, int);

template <int W, bool First = false>
constexpr LaneModeRoutine kLaneModeRoutines[2][8] = {
    {nullptr, renderBoxFiltered<W, triangleValue, false, First>,
     renderBoxFiltered<W, pulseValue, false, First>, renderSine<W, false, First>, nullptr,
     renderFm<W, false, First>, nullptr, nullptr},
    {nullptr, renderBoxFiltered<W, triangleValue, true, First>,
     renderBoxFiltered<W, pulseValue, true, First>, renderSine<W, true, First>, nullptr,
     renderFm<W, true, First>, nullptr, nullptr},
};

}  // namespace NUVRAK_LANES_TARGET

// The oscillator's routines of one width, indexed by [first][ring][mode AND
// 7]: mode 1 (triangle), 2 (pulse), 3 (sine) or 5 (FM), added or
// ring-modulated, into the row or (first) as into a cleared one; null for
// the other modes, and for every mode at the scalar width.
struct OscillatorLaneRoutines {
    LaneModeRoutine modes[2][2][8];
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr OscillatorLaneRoutines oscillatorLaneRoutines() {
    OscillatorLaneRoutines routines{};
    if constexpr (W > 1) {
        for (int ring = 0; ring < 2; ++ring) {
            for (int mode = 0; mode < 8; ++mode) {
                routines.modes[0][ring][mode] = kLaneModeRoutines<W>[ring][mode];
                routines.modes[1][ring][mode] = kLaneModeRoutines<W, true>[ring][mode];
            }
        }
    }
    return routines;
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
