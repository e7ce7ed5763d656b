#include "effects/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "dsp/rate_constants.h"

namespace {

// Peak hold decay per sample (bits 3F7FF2E5): about -1.7 dB per 1000 samples.
constexpr float kPeakDecay = 0.999800026f;
// 1/sqrt(8192) (bits 3C3504F3): turns the root of the ring's sum of squares
// into the root mean square over its 8192 samples.
constexpr float kRmsNorm = 0.0110485433f;
constexpr uint32_t kRmsMask = kRmsEntries - 1;

using lanes::Lanes;
using lanes::overTime;

// |x|, the sign bit cleared.
template <int W>
inline Lanes<W> magnitude(Lanes<W> x) {
    return lanes::andNot(Lanes<W>::splat(-0.0f), x);
}

// The mid signal of the linked detectors, (L + R) / 2, of frames first..end
// of an interleaved block, into mid[first..end).
template <int W>
inline Lanes<W> midSignal(const float* buf, int i) {
    using L = Lanes<W>;
    L left, right;
    lanes::loadInterleaved(buf + 2 * i, left, right);
    return (left + right) * L::splat(0.5f);
}

// The decayed hold wins ties, so a steady level keeps the held bits (the
// maximum of the magnitude and the decayed hold, the hold where they are
// equal or the magnitude is NaN). In silence the hold sinks to a subnormal
// value that the decay can no longer lower; the detectors set such a hold
// to 0 at the end of each block.
template <int W>
inline Lanes<W> peakStep(Lanes<W> held, Lanes<W> magnitude) {
    const Lanes<W> decayed = held * Lanes<W>::splat(kPeakDecay);
    return lanes::select(lanes::lessThan(decayed, magnitude), magnitude, decayed);
}

// x * x, or 0 where the square would fall below the normal range (|x| below
// 2^-63, some 380 dB under full scale): a fading input then neither costs a
// subnormal product nor leaves subnormal squares in the ring to be
// subtracted 8192 samples later.
template <int W>
inline Lanes<W> normalSquare(Lanes<W> x) {
    using L = Lanes<W>;
    const L v = lanes::andNot(lanes::lessThan(magnitude(x), L::splat(0x1p-63f)), x);
    return v * v;
}

// Root of a running sum of squares. Rounding in the incremental sum can
// leave it a little below zero once the signal falls silent; that reads as
// silence rather than a NaN that would stick in the smoothed gain.
template <int W>
inline Lanes<W> rootOfSum(Lanes<W> sum) {
    using L = Lanes<W>;
    return lanes::lessThan(L::splat(0.0f), sum) & lanes::squareRoot(sum);
}

// The detectors' serial recurrences run over one row of values, in place:
// one side (a float per frame) or both sides of the interleaved frames in
// the low two lanes of one vector. Everything around them runs over time in
// lanes.
// step(state, value, i) gives frame i's state from the last one and the
// row's value, which the state replaces.
template <class Step>
inline void overOneSide(float* row, int n, float& state, Step&& step) {
    Lanes<1> s{state};
    for (int i = 0; i < n; ++i) {
        s = step(s, Lanes<1>::load(row + i), i);
        s.store(row + i);
    }
    state = s.v;
}

template <class Step>
inline void overBothSides(float* rows, int n, float* state, Step&& step) {
    Lanes<4> s = lanes::loadLowPair(state);
    for (int i = 0; i < n; ++i) {
        s = step(s, lanes::loadLowPair(rows + 2 * i), i);
        lanes::storeLowPair(rows + 2 * i, s);
    }
    lanes::storeLowPair(state, s);
}

// A block's detector work: the mid signal or the magnitudes, then the held
// peaks or running sums, and the squares of the RMS ring.
struct DetectorScratch {
    alignas(16) float level[2 * kMaxBlockFrames];
    alignas(16) float squares[2 * kMaxBlockFrames];
};

// The scaled envelope: one value per frame (linked sides) or per sample
// (independent sides) of `values` floats, into env.
void scaledPeaks(const float* peaks, int values, float scale, float* env) {
    overTime(0, values, [&]<int W>(int i) {
        using L = Lanes<W>;
        (L::load(peaks + i) * L::splat(scale)).storeUnaligned(env + i);
    });
}

void scaledRoots(const float* sums, int values, float scale, float* env) {
    overTime(0, values, [&]<int W>(int i) {
        using L = Lanes<W>;
        ((rootOfSum(L::load(sums + i)) * L::splat(kRmsNorm)) * L::splat(scale)).storeUnaligned(env + i);
    });
}

// The squares of `values` signal values (one or two per frame, W of them
// from signal.template operator()<W>(k)) replace the ring's oldest ones:
// the squares go into `squares`, the oldest into `oldest`. The ring holds
// `perEntry` values per entry and its index advances by a frame per entry.
// A block is shorter than the ring, so no value written here is read in
// the same block.
template <class Signal>
void ringExchange(Compressor& c, Signal&& signal, int values, int perEntry, float* squares, float* oldest) {
    const int32_t length = kRmsEntries * perEntry;
    int32_t at = (c.rmsIndex & static_cast<int32_t>(kRmsMask)) * perEntry;
    int i = 0;
    while (i < values) {
        const int count = std::min(values - i, length - at);
        float* const cells = c.rmsRing + at;
        const int first = i;
        overTime(first, first + count, [&]<int W>(int k) {
            using L = Lanes<W>;
            const L square = normalSquare(signal.template operator()<W>(k));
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

// Oldest square out, newest in, in that order, on one running sum; the
// row holds the oldest squares and receives the sums.
template <int W>
inline Lanes<W> sumStep(Lanes<W> sum, Lanes<W> oldest, Lanes<W> square) {
    return (sum - oldest) + square;
}

// A block's detector work runs in three steps: the rows (the mid signal
// or the magnitudes, or the ring's oldest squares and the new ones), the
// serial recurrence over them (held peaks or running sums), and the scaled
// envelope from what the recurrence left in the level row. Linked sides
// keep one value per frame, independent sides an interleaved pair.
void preparePeakLinked(Compressor&, const float* buf, int n, float* level, float*) {
    overTime(0, n, [&]<int W>(int i) { magnitude(midSignal<W>(buf, i)).store(level + i); });
}

// Linked RMS keeps one square per ring entry.
void prepareRmsLinked(Compressor& c, const float* buf, int n, float* level, float* squares) {
    ringExchange(c, [&]<int W>(int i) { return midSignal<W>(buf, i); }, n, 1, squares, level);
}

void preparePeakIndependent(Compressor&, const float* buf, int n, float* level, float*) {
    overTime(0, 2 * n, [&]<int W>(int i) {
        magnitude(Lanes<W>::loadUnaligned(buf + i)).store(level + i);
    });
}

// Independent RMS keeps a left/right pair per ring entry, one shared index.
void prepareRmsIndependent(Compressor& c, const float* buf, int n, float* level, float* squares) {
    ringExchange(c, [&]<int W>(int k) { return Lanes<W>::loadUnaligned(buf + k); }, 2 * n, 2, squares,
                 level);
}

void recurPeakLinked(Compressor& c, float* level, const float*, int n) {
    overOneSide(level, n, c.peak[0], [](Lanes<1> held, Lanes<1> m, int) { return peakStep(held, m); });
}

void recurRmsLinked(Compressor& c, float* level, const float* squares, int n) {
    overOneSide(level, n, c.rmsSum[0], [&](Lanes<1> sum, Lanes<1> oldest, int i) {
        return sumStep(sum, oldest, Lanes<1>::load(squares + i));
    });
}

void recurPeakIndependent(Compressor& c, float* level, const float*, int n) {
    overBothSides(level, n, c.peak, [](Lanes<4> held, Lanes<4> m, int) { return peakStep(held, m); });
}

void recurRmsIndependent(Compressor& c, float* level, const float* squares, int n) {
    overBothSides(level, n, c.rmsSum, [&](Lanes<4> sum, Lanes<4> oldest, int i) {
        return sumStep(sum, oldest, lanes::loadLowPair(squares + 2 * i));
    });
}

struct Detector {
    void (*prepare)(Compressor&, const float* buf, int n, float* level, float* squares);
    void (*recur)(Compressor&, float* level, const float* squares, int n);
};

// Indexed by mode AND 3: bit 0 selects RMS, bit 1 independent sides.
constexpr Detector kDetectors[4] = {
    {preparePeakLinked, recurPeakLinked},
    {prepareRmsLinked, recurRmsLinked},
    {preparePeakIndependent, recurPeakIndependent},
    {prepareRmsIndependent, recurRmsIndependent},
};

// The scaled envelope from the recurrence's row: `values` of them, one per
// frame (linked) or per sample (independent).
void scaledEnvelope(const Compressor& c, const float* level, int values, float* env) {
    if (c.mode & 1) {
        scaledRoots(level, values, c.inputScale, env);
    } else {
        scaledPeaks(level, values, c.inputScale, env);
    }
}

// Target gains for `values` scaled envelopes, in place: unity below 1,
// then the soft curve. They depend on the envelope alone, not on the gains
// that follow them.
void targetGains(float* env, int values, float ratio) {
    overTime(0, values, [&]<int W>(int i) {
        using L = lanes::Lanes<W>;
        const L one = L::splat(1.0f);
        const L e = L::loadUnaligned(env + i);
        lanes::select(lanes::lessThan(e, one), one, one / (one + (e - one) * L::splat(ratio)))
            .storeUnaligned(env + i);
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
    const Lanes<4> below = lanes::lessThan(target, g);
    const Lanes<4> distance = target - g;
    const int bits = _mm_movemask_ps(below.v) & Used;
    if (bits == 0) return g + distance * release;
    if (bits == Used) return g + distance * attack;
    return g + distance * lanes::select(below, attack, release);
}

// Whether the block leaves the gains where they are: every target of the
// block is bit for bit the first (one per frame linked, a pair per frame
// otherwise) and one step from the gains to it gives the gains again, so
// that every frame's step starts from the same values and gives them. A
// compressor below its threshold has every target 1 and gains that have
// settled, frame after frame.
bool gainsHeld(Lanes<4> g, const float* targets, bool linked, int n, Lanes<4> attack, Lanes<4> release) {
    const int values = linked ? n : 2 * n;
    uint32_t first[2];
    std::memcpy(first, targets, sizeof(float) * (linked ? 1 : 2));
    if (linked) first[1] = first[0];
    // Four values at a time against the first one or pair repeated, then
    // the rest one by one; an even start keeps the pairs in step.
    const __m128i pattern = _mm_setr_epi32(static_cast<int32_t>(first[0]), static_cast<int32_t>(first[1]),
                                           static_cast<int32_t>(first[0]), static_cast<int32_t>(first[1]));
    __m128i differ = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= values; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(targets + i));
        differ = _mm_or_si128(differ, _mm_xor_si128(v, pattern));
    }
    uint32_t rest = 0;
    for (; i < values; ++i) {
        uint32_t bits;
        std::memcpy(&bits, targets + i, sizeof bits);
        rest |= bits ^ first[i & 1];
    }
    if (rest != 0 || _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF) return false;
    const Lanes<4> t = linked ? Lanes<4>::splat(targets[0]) : lanes::loadLowPair(targets);
    const Lanes<4> next = gainStep<0x3>(g, t, attack, release);
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(next.v), _mm_castps_si128(g.v))) & 0xFF) == 0xFF;
}

// The smoothed gains of both sides per frame into gains (n pairs), from
// the targets: one per frame shared by both sides (linked) or a pair per
// frame. Each side has its own gain, so its recurrence is that of a pass
// over that side alone.
void smoothGains(Compressor& c, const float* targets, bool linked, int n, float* gains) {
    const Lanes<4> attack = Lanes<4>::splat(c.attackCoef);
    const Lanes<4> release = Lanes<4>::splat(c.releaseCoef);
    Lanes<4> g = lanes::loadLowPair(c.gain);
    if (n > 0 && gainsHeld(g, targets, linked, n, attack, release)) {
        for (int i = 0; i < n; ++i) lanes::storeLowPair(gains + 2 * i, g);
        return;
    }
    if (linked) {
        for (int i = 0; i < n; ++i) {
            g = gainStep<0x3>(g, Lanes<4>::splat(targets[i]), attack, release);
            lanes::storeLowPair(gains + 2 * i, g);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            g = gainStep<0x3>(g, lanes::loadLowPair(targets + 2 * i), attack, release);
            lanes::storeLowPair(gains + 2 * i, g);
        }
    }
    lanes::storeLowPair(c.gain, g);
}

// count floats from `from` to `to`, over time in lanes.
void copyFloats(const float* from, float* to, int count) {
    overTime(0, count, [&]<int W>(int k) { Lanes<W>::loadUnaligned(from + k).storeUnaligned(to + k); });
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
    overTime(0, 2 * n, [&]<int W>(int k) {
        using L = Lanes<W>;
        (L::loadUnaligned(buf + k) * L::splat(scale)).storeUnaligned(scaled + k);
    });
    // Frames first..end (as float offsets 2 first..2 end) from delayed
    // values at `delayed` onwards.
    auto output = [&](const float* delayed, int first, int end) {
        overTime(2 * first, 2 * end, [&]<int W>(int k) {
            using L = Lanes<W>;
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
    copyFloats(scaled + 2 * lastFirst, line + 2 * firstCell, 2 * toEnd);
    copyFloats(scaled + 2 * (lastFirst + toEnd), line, 2 * (fromLine - toEnd));
    c.lookaheadIndex = static_cast<int32_t>((start + n) % length);
}

// The peak detectors' holds at a block's end: one for linked sides, two
// for independent.
void settleHolds(Compressor& c) {
    if ((c.mode & 1) == 0) {
        c.peak[0] = settleToZero(c.peak[0], kSmallestNormal);
        if ((c.mode & 2) != 0) c.peak[1] = settleToZero(c.peak[1], kSmallestNormal);
    }
}

}  // namespace

// Mode 2 with lastMode 0 makes the first set-up with any mode but 0 clear
// the detectors and set the gains to 1; until then the gains, detectors and
// lines are 0, the set-up values too.
void Compressor::init() {
    mode = 2;
    lastMode = 0;
    inputScale = 0.0f;
    ratio = 0.0f;
    outputGain = 0.0f;
    attackCoef = 0.0f;
    releaseCoef = 0.0f;
    lookaheadLength = 0;
    lookaheadIndex = 0;
    gain[0] = gain[1] = 0.0f;
    peak[0] = peak[1] = 0.0f;
    rmsIndex = 0;
    rmsSum[0] = rmsSum[1] = 0.0f;
    for (float& cell : lookaheadLine) cell = 0.0f;
    for (float& square : rmsRing) square = 0.0f;
}

// params: mode, stereo, auto gain, lookahead, threshold, ratio, attack,
// release, output gain, each on the 0..127 scale.
void Compressor::setParameters(const float* params) {
    // (nearest(mode) - 1) AND 5 maps 0 to 5 (off), 1 to 0 (peak), 2 to 1
    // (RMS); stereo adds 2 for independent sides. Two's-complement wrap, so
    // the arithmetic runs on unsigned words.
    const uint32_t modeIn = static_cast<uint32_t>(roundToInt(params[0]));
    const uint32_t stereoIn = static_cast<uint32_t>(roundToInt(params[1]));
    mode = static_cast<int32_t>(((modeIn - 1u) & 5u) + 2u * stereoIn);

    if (mode != lastMode) {
        lastMode = mode;
        peak[0] = peak[1] = 0.0f;
        rmsSum[0] = rmsSum[1] = 0.0f;
        for (float& square : rmsRing) square = 0.0f;
        gain[0] = gain[1] = 1.0f;
    }

    // 44.1 samples per step (44.0999985, bits 42306666), not rate-corrected:
    // up to 5645 samples at 128. Larger inputs would run past the line; they
    // stop at its last cell.
    lookaheadLength = roundToInt(params[3] * 44.0999985f);
    if (lookaheadLength > kLookaheadFrames - 1) lookaheadLength = kLookaheadFrames - 1;

    // Threshold T from 2^-10 (input 0) to 1 (input 128); the scaled level
    // reaches 1 at 8 T.
    const float threshold = expCurve10(params[4] / 128.0f);
    const float eightT = 8.0f * threshold;
    inputScale = 1.0f / eightT;

    // Without auto gain the output undoes the input scaling.
    const float makeUp = roundToInt(params[2]) == 0 ? eightT : 1.0f;
    outputGain = pow2((params[8] - 64.0f) * 0.0625f) * makeUp;

    ratio = params[5] / 128.0f;
    attackCoef = pow2(params[6] / 128.0f * -12.0f);
    releaseCoef = pow2(params[7] / 128.0f * -16.0f);
}

// The block runs in pieces of at most kMaxBlockFrames frames, the size of
// the scratch rows; each piece gives what the whole block would, and the
// held peaks settle once at the block's end.
void Compressor::render(float* buf, int n, float* envelopeBuffer) {
    if (mode & 4) return;
    const bool linked = (mode & 2) == 0;
    alignas(16) float gains[2 * kMaxBlockFrames];
    DetectorScratch rows;
    for (int at = 0; at < n; at += kMaxBlockFrames) {
        const int count = std::min(n - at, kMaxBlockFrames);
        float* const frames = buf + 2 * at;
        const Detector& detector = kDetectors[mode & 3];
        detector.prepare(*this, frames, count, rows.level, rows.squares);
        detector.recur(*this, rows.level, rows.squares, count);
        scaledEnvelope(*this, rows.level, linked ? count : 2 * count, envelopeBuffer);
        targetGains(envelopeBuffer, linked ? count : 2 * count, ratio);
        smoothGains(*this, envelopeBuffer, linked, count, gains);
        applyGains(*this, frames, count, gains, envelopeBuffer);
    }
    settleHolds(*this);
}

namespace {

// The pairs at a and b as lanes 0, 1 and 2, 3 of one vector, and back.
inline Lanes<4> pairsOf(const float* a, const float* b) {
    return {_mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                         reinterpret_cast<const __m64*>(b))};
}

inline void storePairs(Lanes<4> v, float* a, float* b) {
    _mm_storel_pi(reinterpret_cast<__m64*>(a), v.v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), v.v);
}

// A row of n values, one per frame, as n pairs of equal values, in place
// (from the end, so no value is overwritten before it is read).
void spreadToPairs(float* row, int n) {
    int i = n;
    for (; i % 4 != 0; --i) row[2 * i - 2] = row[2 * i - 1] = row[i - 1];
    for (i -= 4; i >= 0; i -= 4) {
        const __m128 v = _mm_loadu_ps(row + i);
        _mm_storeu_ps(row + 2 * i + 4, _mm_unpackhi_ps(v, v));
        _mm_storeu_ps(row + 2 * i, _mm_unpacklo_ps(v, v));
    }
}

// The rows of a unit lie at fixed offsets from its level row.
constexpr int kSquaresRow = 2 * kMaxBlockFrames;
constexpr int kGainsRow = 4 * kMaxBlockFrames;

// The detectors' recurrences of two units per vector, from each unit's
// level and squares rows into its gains row. Lanes whose mask is set keep a
// running sum of squares, the others a held peak (their squares row is not
// read into the result); each lane takes the one step its unit's detector
// takes. A unit's rows advance by `steps` floats a frame: 2 for the pairs
// of independent sides, 1 for linked sides, whose one detector runs in the
// first lane of the pair (the second lane's value is a don't-care, which
// the next frame's store overwrites).
struct DetectorLanes {
    Lanes<4> state;
    Lanes<4> rms;
};

template <int V>
void detectorRecurrences(DetectorLanes* group, float* const* rows, const int* steps, int n) {
    Lanes<4> s[V];
    Lanes<4> rms[V];
    float* row[2 * V];
    int step[2 * V];
    for (int v = 0; v < V; ++v) {
        s[v] = group[v].state;
        rms[v] = group[v].rms;
        for (int k = 2 * v; k < 2 * v + 2; ++k) {
            row[k] = rows[k];
            step[k] = steps[k];
        }
    }
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            float* const a = row[2 * v];
            float* const b = row[2 * v + 1];
            const Lanes<4> value = pairsOf(a, b);
            const Lanes<4> square = pairsOf(a + kSquaresRow, b + kSquaresRow);
            s[v] = lanes::select(rms[v], sumStep(s[v], value, square), peakStep(s[v], value));
            storePairs(s[v], a + kGainsRow, b + kGainsRow);
            row[2 * v] = a + step[2 * v];
            row[2 * v + 1] = b + step[2 * v + 1];
        }
    }
    for (int v = 0; v < V; ++v) group[v].state = s[v];
}

// The smoothed gains' recurrences of two units per vector, from the
// targets in each unit's squares row into its gains row.
struct GainLanes {
    Lanes<4> gain;
    Lanes<4> attack;
    Lanes<4> release;
};

template <int V>
void gainRecurrences(GainLanes* group, float* const* rows, int n) {
    Lanes<4> g[V];
    Lanes<4> attack[V];
    Lanes<4> release[V];
    float* row[2 * V];
    for (int v = 0; v < V; ++v) {
        g[v] = group[v].gain;
        attack[v] = group[v].attack;
        release[v] = group[v].release;
        row[2 * v] = rows[2 * v];
        row[2 * v + 1] = rows[2 * v + 1];
    }
    for (int i = 0; i < 2 * n; i += 2) {
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            float* const a = row[2 * v] + i;
            float* const b = row[2 * v + 1] + i;
            g[v] = gainStep<0xF>(g[v], pairsOf(a + kSquaresRow, b + kSquaresRow), attack[v], release[v]);
            storePairs(g[v], a + kGainsRow, b + kGainsRow);
        }
    }
    for (int v = 0; v < V; ++v) group[v].gain = g[v];
}

template <class Run>
void byVectors(int vectors, Run&& run) {
    switch (vectors) {
        case 1: run.template operator()<1>(); break;
        case 2: run.template operator()<2>(); break;
        case 3: run.template operator()<3>(); break;
        case 4: run.template operator()<4>(); break;
        default: break;
    }
}

// The state a detector's recurrence runs from: the running sums or the
// held peaks, one (linked, in both lanes) or one per side.
float* detectorState(Compressor& c) {
    return (c.mode & 1) ? c.rmsSum : c.peak;
}

}  // namespace

void compressorGroupRender(Compressor* const* allUnits, float* const* allBuffers, int count, int n,
                           CompressorGroupScratch& scratch) {
    // Units that are off leave their buffers and states alone and take no
    // lanes.
    Compressor* onUnits[kCompressorGroup];
    float* onBuffers[kCompressorGroup];
    int on = 0;
    for (int k = 0; k < std::min(count, kCompressorGroup); ++k) {
        if (allUnits[k]->mode & 4) continue;
        onUnits[on] = allUnits[k];
        onBuffers[on] = allBuffers[k];
        ++on;
    }
    count = on;
    Compressor* const* const units = onUnits;
    float* const* const buffers = onBuffers;
    if (count <= 0 || n <= 0) return;
    // One unit has nothing to overlap with: its own render costs less.
    if (count == 1) {
        units[0]->render(buffers[0], n, scratch.rows[0]);
        return;
    }
    const int vectors = (count + 1) / 2;
    // A lane pair without a unit (an odd count leaves one) runs over rows
    // of zeros from a zero state, which stay zero.
    float* level[kCompressorGroup];
    float* squares[kCompressorGroup];
    float* gains[kCompressorGroup];
    for (int k = 0; k < 2 * vectors; ++k) {
        float* const rows = scratch.rows[k < count ? k : kCompressorGroup];
        level[k] = rows;
        squares[k] = rows + kSquaresRow;
        gains[k] = rows + kGainsRow;
    }
    if (count % 2 != 0) {
        const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(std::min(n, kMaxBlockFrames));
        std::memset(level[count], 0, bytes);
        std::memset(squares[count], 0, bytes);
    }

    for (int at = 0; at < n; at += kMaxBlockFrames) {
        const int frames = std::min(n - at, kMaxBlockFrames);
        DetectorLanes detectors[kCompressorGroup / 2];
        GainLanes gainLanes[kCompressorGroup / 2];
        alignas(16) float state[2 * kCompressorGroup] = {};
        alignas(16) uint32_t rmsMask[2 * kCompressorGroup] = {};
        alignas(16) float gain[2 * kCompressorGroup] = {};
        alignas(16) float attack[2 * kCompressorGroup] = {};
        alignas(16) float release[2 * kCompressorGroup] = {};
        int steps[2 * kCompressorGroup];
        for (int k = 0; k < 2 * kCompressorGroup; ++k) steps[k] = 2;

        for (int u = 0; u < count; ++u) {
            Compressor& c = *units[u];
            const bool linked = (c.mode & 2) == 0;
            kDetectors[c.mode & 3].prepare(c, buffers[u] + 2 * at, frames, level[u], squares[u]);
            steps[u] = linked ? 1 : 2;
            const float* const s = detectorState(c);
            state[2 * u] = s[0];
            state[2 * u + 1] = linked ? s[0] : s[1];
            rmsMask[2 * u] = rmsMask[2 * u + 1] = (c.mode & 1) ? 0xFFFFFFFFu : 0u;
        }
        for (int v = 0; v < vectors; ++v) {
            detectors[v] = {Lanes<4>::load(state + 4 * v), Lanes<4>::mask(rmsMask + 4 * v)};
        }
        byVectors(vectors, [&]<int V>() { detectorRecurrences<V>(detectors, level, steps, frames); });
        for (int v = 0; v < vectors; ++v) detectors[v].state.store(state + 4 * v);

        for (int u = 0; u < count; ++u) {
            Compressor& c = *units[u];
            const bool linked = (c.mode & 2) == 0;
            float* const s = detectorState(c);
            s[0] = state[2 * u];
            if (!linked) s[1] = state[2 * u + 1];
            // The targets go into the squares row, which the recurrence has
            // done with; a linked unit's target serves both sides.
            const int values = linked ? frames : 2 * frames;
            scaledEnvelope(c, gains[u], values, squares[u]);
            targetGains(squares[u], values, c.ratio);
            if (linked) spreadToPairs(squares[u], frames);
            gain[2 * u] = c.gain[0];
            gain[2 * u + 1] = c.gain[1];
            attack[2 * u] = attack[2 * u + 1] = c.attackCoef;
            release[2 * u] = release[2 * u + 1] = c.releaseCoef;
        }
        for (int v = 0; v < vectors; ++v) {
            gainLanes[v] = {Lanes<4>::load(gain + 4 * v), Lanes<4>::load(attack + 4 * v),
                            Lanes<4>::load(release + 4 * v)};
        }
        byVectors(vectors, [&]<int V>() { gainRecurrences<V>(gainLanes, level, frames); });
        for (int v = 0; v < vectors; ++v) gainLanes[v].gain.store(gain + 4 * v);

        for (int u = 0; u < count; ++u) {
            Compressor& c = *units[u];
            c.gain[0] = gain[2 * u];
            c.gain[1] = gain[2 * u + 1];
            // The squares row again serves as the scaled input's scratch.
            applyGains(c, buffers[u] + 2 * at, frames, gains[u], squares[u]);
        }
    }
    for (int u = 0; u < count; ++u) settleHolds(*units[u]);
}
