#include "effects/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "dsp/rate_constants.h"
#include "effects/effect_vectors.h"
#include "effects/master_filters.h"

namespace {

// Peak hold decay per sample (bits 3F7FF2E5): about -1.7 dB per 1000 samples.
constexpr float kPeakDecay = 0.999800026f;

using lanes::Lanes;

// The decayed hold wins ties, so a steady level keeps the held bits (the
// maximum of the magnitude and the decayed hold, the hold where they are
// equal or the magnitude is NaN). In silence the hold sinks to a subnormal
// value that the decay can no longer lower; the detectors set such a hold
// to 0 at the end of each block. The maximum is one instruction, so the
// hold's chain from frame to frame is a product and a maximum.
template <int W>
inline Lanes<W> peakStep(Lanes<W> held, Lanes<W> magnitude) {
    const Lanes<W> decayed = held * Lanes<W>::splat(kPeakDecay);
    return lanes::aboveOr(magnitude, decayed);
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

// Oldest square out, newest in, in that order, on one running sum; the
// row holds the oldest squares and receives the sums.
template <int W>
inline Lanes<W> sumStep(Lanes<W> sum, Lanes<W> oldest, Lanes<W> square) {
    return (sum - oldest) + square;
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

// The recurrences of the detectors, indexed as their rows' routines are
// (CompressorOverTime::prepare).
using Recurrence = void (*)(Compressor&, float* level, const float* squares, int n);
constexpr Recurrence kRecurrences[4] = {
    recurPeakLinked,
    recurRmsLinked,
    recurPeakIndependent,
    recurRmsIndependent,
};

// The routines over time of the width in use (four at the scalar width).
const CompressorOverTime& overTimeRoutines() {
    return effectVectors().compressor;
}

// The peak detectors' holds at a block's end: one for linked sides, two
// for independent.
void settleHolds(Compressor& c) {
    if ((c.mode & 1) == 0) {
        c.peak[0] = settleToZero(c.peak[0], kSmallestNormal);
        if ((c.mode & 2) != 0) c.peak[1] = settleToZero(c.peak[1], kSmallestNormal);
    }
}

// From a piece's detector rows to its output: the scaled envelope, the
// targets and the smoothed gains, then the lookahead line with the gains
// applied.
void gainsFromDetector(Compressor& c, const CompressorOverTime& routines, float* frames, int count,
                       const DetectorScratch& rows, float* envelopeBuffer, float* gains) {
    const bool linked = (c.mode & 2) == 0;
    routines.scaledEnvelope(c, rows.level, linked ? count : 2 * count, envelopeBuffer);
    routines.targetGains(envelopeBuffer, linked ? count : 2 * count, c.ratio);
    routines.smoothGains(c, envelopeBuffer, linked, count, gains);
    routines.applyGains(c, frames, count, gains, envelopeBuffer);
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
// held peaks settle once at the block's end. detect(routines, frames,
// count, rows) fills a piece's detector rows.
namespace {
template <class Detect>
void renderPieces(Compressor& c, float* buf, int n, float* envelopeBuffer, Detect&& detect) {
    alignas(16) float gains[2 * kMaxBlockFrames];
    DetectorScratch rows;
    const CompressorOverTime& routines = overTimeRoutines();
    for (int at = 0; at < n; at += kMaxBlockFrames) {
        const int count = std::min(n - at, kMaxBlockFrames);
        float* const frames = buf + 2 * at;
        detect(routines, frames, count, rows);
        gainsFromDetector(c, routines, frames, count, rows, envelopeBuffer, gains);
    }
    settleHolds(c);
}
}  // namespace

void Compressor::render(float* buf, int n, float* envelopeBuffer) {
    if (mode & 4) return;
    renderPieces(*this, buf, n, envelopeBuffer,
                 [&](const CompressorOverTime& routines, float* frames, int count, DetectorScratch& rows) {
                     routines.prepare[mode & 3](*this, frames, count, rows.level, rows.squares);
                     kRecurrences[mode & 3](*this, rows.level, rows.squares, count);
                 });
}

namespace {

// The filters step a group of frames while the detector steps the group
// before, whose rows were prepared from its filtered frames: two serial
// chains in one loop body, so that their latencies overlap. A group is
// long enough that preparing its rows over time in lanes pays.
constexpr int kFilterGroup = 32;

// The detector of mode Mode (bit 0 RMS, bit 1 independent) over `count`
// frames of a piece, after the filters: each frame's detector step is the
// one its own recurrence (kRecurrences) takes, in the same order.
template <int Mode>
void filterAndDetect(lanes::MasterFilterChains& filterState, Compressor& c, const CompressorOverTime& routines,
                     float* frames, int count, float* level, float* squares) {
    // A copy the prepare calls cannot see keeps the memories in registers.
    lanes::MasterFilterChains chains = filterState;
    constexpr bool kRms = (Mode & 1) != 0;
    constexpr bool kIndependent = (Mode & 2) != 0;
    constexpr int kStep = kIndependent ? 2 : 1;  // floats per frame in the rows
    using S = std::conditional_t<kIndependent, Lanes<4>, Lanes<1>>;
    const auto load = [](const float* p) {
        if constexpr (kIndependent) {
            return lanes::loadLowPair(p);
        } else {
            return Lanes<1>::load(p);
        }
    };
    const auto store = [](float* p, S v) {
        if constexpr (kIndependent) {
            lanes::storeLowPair(p, v);
        } else {
            v.store(p);
        }
    };
    float* const state = kRms ? c.rmsSum : c.peak;
    S s = load(state);
    const auto detect = [&](int i) {
        const S value = load(level + kStep * i);
        if constexpr (kRms) {
            s = sumStep(s, value, load(squares + kStep * i));
        } else {
            s = peakStep(s, value);
        }
        store(level + kStep * i, s);
    };
    const auto prepare = routines.prepare[Mode];
    const int first = std::min(count, kFilterGroup);
    for (int i = 0; i < first; ++i) chains.step(frames + 2 * i);
    prepare(c, frames, first, level, squares);
    // Every group but the last is whole, so the detector's group, the one
    // before the filters', always is.
    int detected = 0;
    for (int g = first; g < count; g += kFilterGroup) {
        const int m = std::min(kFilterGroup, count - g);
        for (int j = 0; j < m; ++j) {
            chains.step(frames + 2 * (g + j));
            detect(detected + j);
        }
        for (int j = m; j < kFilterGroup; ++j) detect(detected + j);
        detected += kFilterGroup;
        prepare(c, frames + 2 * g, m, level + kStep * g, squares + kStep * g);
    }
    for (int i = detected; i < count; ++i) detect(i);
    store(state, s);
    filterState = chains;
}

using FilterAndDetect = void (*)(lanes::MasterFilterChains&, Compressor&, const CompressorOverTime&, float*, int, float*,
                                 float*);
constexpr FilterAndDetect kFilterAndDetect[4] = {
    filterAndDetect<0>,
    filterAndDetect<1>,
    filterAndDetect<2>,
    filterAndDetect<3>,
};

}  // namespace

void filterAndCompress(MasterFilters& filters, Compressor& c, float* buf, int n, float* envelopeBuffer) {
    if (c.mode & 4) {
        filters.render(buf, n);
        return;
    }
    lanes::MasterFilterChains chains = filters.begin();
    renderPieces(c, buf, n, envelopeBuffer,
                 [&](const CompressorOverTime& routines, float* frames, int count, DetectorScratch& rows) {
                     kFilterAndDetect[c.mode & 3](chains, c, routines, frames, count, rows.level, rows.squares);
                 });
    filters.finish(chains);
}

namespace {

// The pairs at a and b as lanes 0, 1 and 2, 3 of one vector, and back.
inline Lanes<4> pairsOf(const float* a, const float* b) {
    return lanes::loadPairs(a, b);
}

// A row of n values, one per frame, as n pairs of equal values, in place
// (from the end, so no value is overwritten before it is read).
void spreadToPairs(float* row, int n) {
    int i = n;
    for (; i % 4 != 0; --i) row[2 * i - 2] = row[2 * i - 1] = row[i - 1];
    for (i -= 4; i >= 0; i -= 4) {
        const Lanes<4> v = Lanes<4>::loadUnaligned(row + i);
        lanes::interleaveHigh(v, v).storeUnaligned(row + 2 * i + 4);
        lanes::interleaveLow(v, v).storeUnaligned(row + 2 * i);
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

// Which detectors a group's lanes hold: where all are of one kind (held
// peaks, running sums), the lanes take that kind's step alone, the select
// off the chain.
enum class DetectorKinds { mixed, peaksOnly, sumsOnly };

template <int V, DetectorKinds kKinds>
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
            if constexpr (kKinds == DetectorKinds::peaksOnly) {
                s[v] = peakStep(s[v], value);
            } else {
                const Lanes<4> square = pairsOf(a + kSquaresRow, b + kSquaresRow);
                if constexpr (kKinds == DetectorKinds::sumsOnly) {
                    s[v] = sumStep(s[v], value, square);
                } else {
                    s[v] = lanes::select(rms[v], sumStep(s[v], value, square), peakStep(s[v], value));
                }
            }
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
    const CompressorOverTime& routines = overTimeRoutines();
    if (count % 2 != 0) {
        const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(std::min(n, kMaxBlockFrames));
        std::memset(level[count], 0, bytes);
        std::memset(squares[count], 0, bytes);
    }

    for (int at = 0; at < n; at += kMaxBlockFrames) {
        const int frames = std::min(n - at, kMaxBlockFrames);
        DetectorLanes detectors[kCompressorGroup / 2];
        alignas(16) float state[2 * kCompressorGroup] = {};
        alignas(16) uint32_t rmsMask[2 * kCompressorGroup] = {};
        alignas(16) float gain[2 * kCompressorGroup] = {};
        alignas(16) float attack[2 * kCompressorGroup] = {};
        alignas(16) float release[2 * kCompressorGroup] = {};
        int steps[2 * kCompressorGroup];
        for (int k = 0; k < 2 * kCompressorGroup; ++k) steps[k] = 2;
        int sums = 0;  // units with running sums of squares

        for (int u = 0; u < count; ++u) {
            Compressor& c = *units[u];
            const bool linked = (c.mode & 2) == 0;
            routines.prepare[c.mode & 3](c, buffers[u] + 2 * at, frames, level[u], squares[u]);
            steps[u] = linked ? 1 : 2;
            const float* const s = detectorState(c);
            state[2 * u] = s[0];
            state[2 * u + 1] = linked ? s[0] : s[1];
            rmsMask[2 * u] = rmsMask[2 * u + 1] = (c.mode & 1) ? 0xFFFFFFFFu : 0u;
            sums += c.mode & 1;
        }
        for (int v = 0; v < vectors; ++v) {
            detectors[v] = {Lanes<4>::load(state + 4 * v), Lanes<4>::mask(rmsMask + 4 * v)};
        }
        byVectors(vectors, [&]<int V>() {
            if (lanes::kShortCuts && sums == 0) {
                detectorRecurrences<V, DetectorKinds::peaksOnly>(detectors, level, steps, frames);
            } else if (lanes::kShortCuts && sums == count) {
                detectorRecurrences<V, DetectorKinds::sumsOnly>(detectors, level, steps, frames);
            } else {
                detectorRecurrences<V, DetectorKinds::mixed>(detectors, level, steps, frames);
            }
        });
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
            routines.scaledEnvelope(c, gains[u], values, squares[u]);
            routines.targetGains(squares[u], values, c.ratio);
            if (linked) spreadToPairs(squares[u], frames);
            gain[2 * u] = c.gain[0];
            gain[2 * u + 1] = c.gain[1];
            attack[2 * u] = attack[2 * u + 1] = c.attackCoef;
            release[2 * u] = release[2 * u + 1] = c.releaseCoef;
        }
        // A vector whose units' gains are held through the piece (see
        // gainsHeld; each lane's step is its own unit's, whatever the other
        // lanes do) has its gains rows filled; the others step together.
        GainLanes moving[kCompressorGroup / 2];
        float* movingRows[kCompressorGroup];
        int movingVector[kCompressorGroup / 2];
        int movingCount = 0;
        for (int v = 0; v < vectors; ++v) {
            const GainLanes lanesOfV{Lanes<4>::load(gain + 4 * v), Lanes<4>::load(attack + 4 * v),
                                     Lanes<4>::load(release + 4 * v)};
            bool held = lanes::kShortCuts;
            for (int u = 2 * v; u < std::min(2 * v + 2, count) && held; ++u) {
                held = lanes::gainsHeld(lanes::loadLowPair(gain + 2 * u), squares[u], false, frames,
                                        Lanes<4>::splat(attack[2 * u]), Lanes<4>::splat(release[2 * u]));
            }
            if (held) {
                for (int u = 2 * v; u < std::min(2 * v + 2, count); ++u) {
                    const Lanes<4> g = lanes::loadLowPair(gain + 2 * u);
                    for (int i = 0; i < frames; ++i) lanes::storeLowPair(gains[u] + 2 * i, g);
                }
                continue;
            }
            moving[movingCount] = lanesOfV;
            movingRows[2 * movingCount] = level[2 * v];
            movingRows[2 * movingCount + 1] = level[2 * v + 1];
            movingVector[movingCount] = v;
            ++movingCount;
        }
        byVectors(movingCount, [&]<int V>() { gainRecurrences<V>(moving, movingRows, frames); });
        for (int m = 0; m < movingCount; ++m) moving[m].gain.store(gain + 4 * movingVector[m]);

        for (int u = 0; u < count; ++u) {
            Compressor& c = *units[u];
            c.gain[0] = gain[2 * u];
            c.gain[1] = gain[2 * u + 1];
            // The squares row again serves as the scaled input's scratch.
            routines.applyGains(c, buffers[u] + 2 * at, frames, gains[u], squares[u]);
        }
    }
    for (int u = 0; u < count; ++u) settleHolds(*units[u]);
}
