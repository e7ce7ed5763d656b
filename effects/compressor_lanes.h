#pragma once
// The compressor's work over time in lanes, for the lane widths the
// including file is compiled for (see dsp/lanes.h): the detectors' rows,
// the scaled envelope, the target gains, the smoothed gains and the
// lookahead line with the gains applied. The detectors' recurrences stay in
// effects/compressor.cpp.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/rate_constants.h"
#include "effects/compressor.h"

// The routines over time of one lane width; every width gives the same
// bits.
struct CompressorOverTime {
    // The rows of a block's detector, indexed by mode AND 3 (bit 0 selects
    // RMS, bit 1 independent sides): the mid signal or the magnitudes into
    // level, or the ring's oldest squares into level and the new ones into
    // squares.
    void (*prepare[4])(Compressor& c, const float* buf, int n, float* level, float* squares);
    // The scaled envelope from the recurrence's row: `values` of them, one
    // per frame (linked) or per sample (independent).
    void (*scaledEnvelope)(const Compressor& c, const float* level, int values, float* env);
    // Target gains for `values` scaled envelopes, in place.
    void (*targetGains)(float* env, int values, float ratio);
    // The smoothed gains from the targets (a serial recurrence, in the
    // instructions of the routines' target).
    void (*smoothGains)(Compressor& c, const float* targets, bool linked, int n, float* gains);
    // The lookahead line and the gains applied (see applyGains below).
    void (*applyGains)(Compressor& c, float* buf, int n, const float* gains, float* scaled);
};

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The short cuts that save time and give the values of the general forms
// (the lookahead line in one pass, a group's peaks alone and held gains);
// code optimised for size (the Windows player's) keeps the general forms
// alone.
#if defined(__OPTIMIZE_SIZE__)
constexpr bool kShortCuts = false;
#else
constexpr bool kShortCuts = true;
#endif

// 1/sqrt(8192) (bits 3C3504F3): turns the root of the ring's sum of squares
// into the root mean square over its 8192 samples.
constexpr float kRmsNorm = 0.0110485433f;
constexpr uint32_t kRmsMask = kRmsEntries - 1;

// |x|, the sign bit cleared.
template <int W>
inline Lanes<W> magnitude(Lanes<W> x) {
    return andNot(Lanes<W>::splat(-0.0f), x);
}

// The mid signal of the linked detectors, (L + R) / 2, of frames i.. of an
// interleaved block.
template <int W>
inline Lanes<W> midSignal(const float* buf, int i) {
    using L = Lanes<W>;
    L left, right;
    loadInterleaved(buf + 2 * i, left, right);
    return (left + right) * L::splat(0.5f);
}

// x * x, or 0 where the square would fall below the normal range (|x| below
// 2^-63, some 380 dB under full scale): a fading input then neither costs a
// subnormal product nor leaves subnormal squares in the ring to be
// subtracted 8192 samples later.
template <int W>
inline Lanes<W> normalSquare(Lanes<W> x) {
    using L = Lanes<W>;
    const L v = andNot(lessThan(magnitude(x), L::splat(0x1p-63f)), x);
    return v * v;
}

// Root of a running sum of squares. Rounding in the incremental sum can
// leave it a little below zero once the signal falls silent; that reads as
// silence rather than a NaN that would stick in the smoothed gain.
template <int W>
inline Lanes<W> rootOfSum(Lanes<W> sum) {
    using L = Lanes<W>;
    return lessThan(L::splat(0.0f), sum) & squareRoot(sum);
}

// The scaled envelope: one value per frame (linked sides) or per sample
// (independent sides) of `values` floats, into env.
template <int W>
void scaledPeaks(const float* peaks, int values, float scale, float* env) {
    overTimeBy<W>(0, values, [=]<int V>(int i) {
        using L = Lanes<V>;
        (L::loadUnaligned(peaks + i) * L::splat(scale)).storeUnaligned(env + i);
    });
}

template <int W>
void scaledRoots(const float* sums, int values, float scale, float* env) {
    overTimeBy<W>(0, values, [=]<int V>(int i) {
        using L = Lanes<V>;
        ((rootOfSum(L::loadUnaligned(sums + i)) * L::splat(kRmsNorm)) * L::splat(scale)).storeUnaligned(env + i);
    });
}

// The squares of `values` signal values (one or two per frame, V of them
// from signal.template operator()<V>(k)) replace the ring's oldest ones:
// the squares go into `squares`, the oldest into `oldest`. The ring holds
// `perEntry` values per entry and its index advances by a frame per entry.
// A block is shorter than the ring, so no value written here is read in
// the same block.
template <int W, class Signal>
void ringExchange(Compressor& c, Signal&& signal, int values, int perEntry, float* squares, float* oldest) {
    const int32_t length = kRmsEntries * perEntry;
    int32_t at = (c.rmsIndex & static_cast<int32_t>(kRmsMask)) * perEntry;
    int i = 0;
    while (i < values) {
        const int count = std::min(values - i, length - at);
        float* const cells = c.rmsRing + at;
        const int first = i;
        overTimeBy<W>(first, first + count, [&]<int V>(int k) {
            using L = Lanes<V>;
            const L square = normalSquare(signal.template operator()<V>(k));
            L::loadUnaligned(cells + (k - first)).storeUnaligned(oldest + k);
            square.storeUnaligned(cells + (k - first));
            square.storeUnaligned(squares + k);
        });
        i += count;
        at += count;
        if (at == length) at = 0;
    }
    c.rmsIndex = (at / perEntry) & static_cast<int32_t>(kRmsMask);
}

// A block's detector rows (see CompressorOverTime::prepare). Linked sides
// keep one value per frame, independent sides an interleaved pair.
template <int W>
void preparePeakLinked(Compressor&, const float* buf, int n, float* level, float*) {
    overTimeBy<W>(0, n, [=]<int V>(int i) { magnitude(midSignal<V>(buf, i)).storeUnaligned(level + i); });
}

// Linked RMS keeps one square per ring entry.
template <int W>
void prepareRmsLinked(Compressor& c, const float* buf, int n, float* level, float* squares) {
    ringExchange<W>(c, [&]<int V>(int i) { return midSignal<V>(buf, i); }, n, 1, squares, level);
}

template <int W>
void preparePeakIndependent(Compressor&, const float* buf, int n, float* level, float*) {
    overTimeBy<W>(0, 2 * n, [=]<int V>(int i) {
        magnitude(Lanes<V>::loadUnaligned(buf + i)).storeUnaligned(level + i);
    });
}

// Independent RMS keeps a left/right pair per ring entry, one shared index.
template <int W>
void prepareRmsIndependent(Compressor& c, const float* buf, int n, float* level, float* squares) {
    ringExchange<W>(c, [&]<int V>(int k) { return Lanes<V>::loadUnaligned(buf + k); }, 2 * n, 2, squares,
                    level);
}

template <int W>
void scaledEnvelope(const Compressor& c, const float* level, int values, float* env) {
    if (c.mode & 1) {
        scaledRoots<W>(level, values, c.inputScale, env);
    } else {
        scaledPeaks<W>(level, values, c.inputScale, env);
    }
}

// Unity below 1, then the soft curve. The targets depend on the envelope
// alone, not on the gains that follow them.
template <int W>
void targetGains(float* env, int values, float ratio) {
    overTimeBy<W>(0, values, [=]<int V>(int i) {
        using L = Lanes<V>;
        const L one = L::splat(1.0f);
        const L e = L::loadUnaligned(env + i);
        select(lessThan(e, one), one, one / (one + (e - one) * L::splat(ratio))).storeUnaligned(env + i);
    });
}

// One frame of the smoothed gains in the lanes of Used (a mask of lane
// bits; the others' values are never read): the attack coefficient where
// the target lies below the gain. A gain stays on one side of its target
// for long runs, so where every used lane takes the same coefficient the
// choice is a branch the processor predicts, which keeps the comparison
// and the select off the chain from one frame's gain to the next; only
// lanes that disagree select lane by lane. Each lane's arithmetic is the
// same either way.
template <int Used>
inline Lanes<4> gainStep(Lanes<4> g, Lanes<4> target, Lanes<4> attack, Lanes<4> release) {
    const Lanes<4> below = lessThan(target, g);
    const Lanes<4> distance = target - g;
    const uint32_t bits = laneBits(below) & Used;
    if (bits == 0) return g + distance * release;
    if (bits == Used) return g + distance * attack;
    return g + distance * select(below, attack, release);
}

// Whether the block leaves the gains where they are: every target of the
// block is bit for bit the first (one per frame linked, a pair per frame
// otherwise) and one step from the gains to it gives the gains again, so
// that every frame's step starts from the same values and gives them. A
// compressor below its threshold has every target 1 and gains that have
// settled, frame after frame.
inline bool gainsHeld(Lanes<4> g, const float* targets, bool linked, int n, Lanes<4> attack, Lanes<4> release) {
    const int values = linked ? n : 2 * n;
    uint32_t first[2];
    std::memcpy(first, targets, sizeof(float) * (linked ? 1 : 2));
    if (linked) first[1] = first[0];
    // Four values at a time against the first one or pair repeated, then
    // the rest one by one; an even start keeps the pairs in step.
    const uint32_t repeated[4] = {first[0], first[1], first[0], first[1]};
    const Words<4> pattern = Words<4>::load(repeated);
    Words<4> differ = Words<4>::splat(0);
    int i = 0;
    for (; i + 4 <= values; i += 4) {
        uint32_t bits[4];
        std::memcpy(bits, targets + i, sizeof bits);
        differ = differ | (Words<4>::load(bits) ^ pattern);
    }
    uint32_t rest = 0;
    for (; i < values; ++i) {
        uint32_t bits;
        std::memcpy(&bits, targets + i, sizeof bits);
        rest |= bits ^ first[i & 1];
    }
    if (rest != 0 || !allEqual(differ, Words<4>::splat(0))) return false;
    const Lanes<4> t = linked ? Lanes<4>::splat(targets[0]) : loadLowPair(targets);
    alignas(16) float next[4];
    alignas(16) float now[4];
    gainStep<0x3>(g, t, attack, release).store(next);
    g.store(now);
    return (sameBitsOfFour(next, now) & 0x3) == 0x3;
}

// The smoothed gains of both sides per frame into gains (n pairs), from
// the targets: one per frame shared by both sides (linked) or a pair per
// frame. Each side has its own gain, so its recurrence is that of a pass
// over that side alone.
inline void smoothGains(Compressor& c, const float* targets, bool linked, int n, float* gains) {
    const Lanes<4> attack = Lanes<4>::splat(c.attackCoef);
    const Lanes<4> release = Lanes<4>::splat(c.releaseCoef);
    Lanes<4> g = loadLowPair(c.gain);
    if (n > 0 && gainsHeld(g, targets, linked, n, attack, release)) {
        for (int i = 0; i < n; ++i) storeLowPair(gains + 2 * i, g);
        return;
    }
    if (linked) {
        for (int i = 0; i < n; ++i) {
            g = gainStep<0x3>(g, Lanes<4>::splat(targets[i]), attack, release);
            storeLowPair(gains + 2 * i, g);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            g = gainStep<0x3>(g, loadLowPair(targets + 2 * i), attack, release);
            storeLowPair(gains + 2 * i, g);
        }
    }
    storeLowPair(c.gain, g);
}

// count floats from `from` to `to`, over time in lanes.
template <int W>
void copyFloats(const float* from, float* to, int count) {
    overTimeBy<W>(0, count, [=]<int V>(int k) { Lanes<V>::loadUnaligned(from + k).storeUnaligned(to + k); });
}

// The lookahead line and the gains applied. The line holds D = L + 1
// frames: frame i of the block replaces cell (index + i) mod D after
// reading it, so it reads what frame i - D wrote, which for i >= D is the
// block's own scaled input. The first min(n, D) frames read the line (one
// wrap at most), the rest the scaled input; the last min(n, D) frames'
// scaled inputs then replace their cells. The envelope came from the
// undelayed input, so gain changes lead the signal by the lookahead.
// `scaled` is scratch of n pairs.
//
// A lookahead shortened below the index leaves the index past the line's
// new end: the first frame still uses that cell, and the line starts again
// from cell 0 after it.
template <int W>
void applyGains(Compressor& c, float* buf, int n, const float* gains, float* scaled) {
    const float scale = c.inputScale;
    const float outputGain = c.outputGain;
    const int32_t length = c.lookaheadLength + 1;
    float* const line = c.lookaheadLine;
    if (c.lookaheadIndex >= length && n > 0) {
        float* const cell = line + 2 * c.lookaheadIndex;
        for (int side = 0; side < 2; ++side) {
            const float delayed = cell[side];
            cell[side] = buf[side] * scale;
            buf[side] = (delayed * outputGain) * gains[side];
        }
        c.lookaheadIndex = 0;
        buf += 2;
        gains += 2;
        n -= 1;
    }
    const int32_t start = c.lookaheadIndex;
    // The steps take their pointers and gains by value: held in registers,
    // they cannot be taken for what the stores into the block replace.
    if (kShortCuts && n <= length) {
        // No frame reads a cell that another frame of the block writes, so
        // each frame exchanges its cell in one pass: the delayed value out,
        // its scaled input in. Frames first..end (as float offsets 2 first..
        // 2 end) use the cells from `cells` on.
        const auto exchange = [=](float* cells, int first, int end) {
            overTimeBy<W>(2 * first, 2 * end, [=]<int V>(int k) {
                using L = Lanes<V>;
                float* const cell = cells + (k - 2 * first);
                const L d = L::loadUnaligned(cell);
                (L::loadUnaligned(buf + k) * L::splat(scale)).storeUnaligned(cell);
                ((d * L::splat(outputGain)) * L::loadUnaligned(gains + k)).storeUnaligned(buf + k);
            });
        };
        const int beforeWrap = std::min(n, length - start);
        exchange(line + 2 * start, 0, beforeWrap);
        exchange(line, beforeWrap, n);
        c.lookaheadIndex = static_cast<int32_t>((start + n) % length);
        return;
    }
    overTimeBy<W>(0, 2 * n, [=]<int V>(int k) {
        using L = Lanes<V>;
        (L::loadUnaligned(buf + k) * L::splat(scale)).storeUnaligned(scaled + k);
    });
    // Frames first..end (as float offsets 2 first..2 end) from delayed
    // values at `delayed` onwards.
    auto output = [=](const float* delayed, int first, int end) {
        overTimeBy<W>(2 * first, 2 * end, [=]<int V>(int k) {
            using L = Lanes<V>;
            const L d = L::loadUnaligned(delayed + (k - 2 * first));
            ((d * L::splat(outputGain)) * L::loadUnaligned(gains + k)).storeUnaligned(buf + k);
        });
    };
    const int fromLine = std::min(n, length);
    const int beforeWrap = std::min(fromLine, length - start);
    output(line + 2 * start, 0, beforeWrap);
    output(line, beforeWrap, fromLine);
    output(scaled, length, n);

    // The last fromLine frames' cells, from (start + lastFirst) mod D on,
    // wrapping to cell 0 at most once.
    const int lastFirst = n - fromLine;
    const int firstCell = (start + lastFirst) % length;
    const int toEnd = std::min(fromLine, length - firstCell);
    copyFloats<W>(scaled + 2 * lastFirst, line + 2 * firstCell, 2 * toEnd);
    copyFloats<W>(scaled + 2 * (lastFirst + toEnd), line, 2 * (fromLine - toEnd));
    c.lookaheadIndex = static_cast<int32_t>((start + n) % length);
}

template <int W>
constexpr CompressorOverTime kCompressorOverTime = {
    {preparePeakLinked<W>, prepareRmsLinked<W>, preparePeakIndependent<W>, prepareRmsIndependent<W>},
    scaledEnvelope<W>,
    targetGains<W>,
    smoothGains,
    applyGains<W>,
};

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
