#pragma once
// The modulated delay's frames in lanes over time, for the lane widths the
// including file is compiled for (see dsp/lanes.h): the LFO, the tap
// positions and fractions of W frames in word lanes, the line reads, the
// interpolation, the feedback and the writes in float lanes.

#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "effects/mod_delay.h"

// The delay's blocks of one width (up to it): in place, and from a send
// into a mix.
struct ModDelayLaneRoutines {
    void (*inPlace)(ModDelay& d, float* buf, int n);
    void (*fromSend)(ModDelay& d, const float* send, float* mix, int n);
};

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {


// The cells a tap reads for each of W frames: the older of the two cells
// (a position before masking; the newer one follows it) and the weight
// fraction of the newer.
template <int W>
struct TapLanes {
    Words<W> older;
    Lanes<W> fraction;
};

// The triangle of the LFO phase words turned into each frame's tap. The
// triangle runs up from 0 to 2^32 - 2 over the first half cycle and back
// over the second: doubling the phase and inverting all bits when the
// doubled-out bit is set gives 2^33 - 1 - 2 phi for phi >= 2^31. One
// 32 x 32 -> 64-bit product with the depth turns it into the modulation in
// samples: the high word is the whole part, the low word's top 23 bits the
// fraction. The tap lies the whole part plus `reach` samples behind the
// write position.
template <int W>
inline TapLanes<W> tap(Words<W> phase, Words<W> write, uint32_t depth, uint32_t reach) {
    const Words<W> triangle = shiftLeft1(phase) ^ topBitFill(phase);
    const WideProduct<W> product = multiplyWide(triangle, depth);
    return {write - product.high - Words<W>::splat(reach), wordFractions(product.low)};
}

// Linear interpolation between cell values a and the newer b.
template <int W>
inline Lanes<W> interpolate(Lanes<W> a, Lanes<W> b, Lanes<W> fraction) {
    return a + (Lanes<W>::splat(1.0f) - fraction) * (b - a);
}

// Values below the smallest normal float become +0 (settleToZero).
template <int W>
inline Lanes<W> settled(Lanes<W> v) {
    return andNot(belowNormalMask(v), v);
}

template <int W>
struct FrameLanes {
    Lanes<W> left;
    Lanes<W> right;
};

// The unit's per-sample working set, held in locals for one block: the line
// stores could otherwise alias the gains and force a reload per sample. The
// phase and write index are stored back once at the end.
struct DelayCore {
    float* lineLeft;
    float* lineRight;
    uint32_t mask;
    uint32_t writeIndex;
    uint32_t delayLeft;
    uint32_t delayRight;
    uint32_t lfoPhase;
    uint32_t lfoIncrement;
    uint32_t phaseOffset;
    int32_t depth;
    float feedback;
    float wet;

    explicit DelayCore(const ModDelay& d)
        : lineLeft(d.lineLeft),
          lineRight(d.lineRight),
          mask(static_cast<uint32_t>(d.mask)),
          writeIndex(static_cast<uint32_t>(d.writeIndex)),
          delayLeft(static_cast<uint32_t>(d.delayLeft)),
          delayRight(static_cast<uint32_t>(d.delayRight)),
          lfoPhase(d.lfoPhase),
          lfoIncrement(d.lfoIncrement),
          phaseOffset(d.phaseOffset),
          depth(d.depth),
          feedback(d.feedback),
          wet(d.wet) {}

    void store(ModDelay& d) const {
        d.writeIndex = static_cast<int32_t>(writeIndex);
        d.lfoPhase = lfoPhase;
    }

    // The greatest modulation in whole samples: the triangle's peak
    // 2^32 - 2 times a depth of at most 1023, over 2^32.
    static constexpr int64_t kMaxWhole = 1022;

    // Whether W frames in a row may read all their cells before writing
    // theirs: no cell a tap reads is one that an earlier frame of the W
    // writes, that is no tap reaches back 1..W-1 cells. The left tap's
    // cells lie whole + delayLeft and one cell less back, the right tap's
    // one cell further; whole runs 0..kMaxWhole, and a reach within the
    // line length cannot wrap round to a short one.
    bool framesIndependent(int w) const {
        const int64_t length = int64_t{mask} + 1;
        const int64_t nearLeft = int64_t{delayLeft} - 1;
        const int64_t nearRight = int64_t{delayRight};
        return nearLeft >= w && nearRight >= w && nearLeft + 1 + kMaxWhole < length &&
               nearRight + 1 + kMaxWhole < length;
    }

    // The older and newer cells of W taps of one line: two runs of W cells
    // where the taps lie on W cells in a row that do not wrap round the end
    // of the line (the modulation's whole part the same for all W frames),
    // else cell by cell.
    template <int W>
    [[gnu::always_inline]] inline void readTaps(const float* line, Words<W> older, Lanes<W>& a,
                                                Lanes<W>& b) const {
        using L = Lanes<W>;
        const uint32_t first = older.first();
        const uint32_t at = first & mask;
        if (W == 1 || (at + W <= mask && allEqual(older, Words<W>::ramp(first, 1u)))) {
            a = L::loadUnaligned(line + at);
            b = L::loadUnaligned(line + ((at + 1u) & mask));
            return;
        }
        alignas(64) uint32_t cells[W];
        alignas(64) float values[2][W];
        older.store(cells);
        for (int k = 0; k < W; ++k) {
            values[0][k] = line[cells[k] & mask];
            values[1][k] = line[(cells[k] + 1u) & mask];
        }
        a = L::load(values[0]);
        b = L::load(values[1]);
    }

    // W frames of both lines (one at a time where framesIndependent(W) does
    // not hold); phaseSteps holds 0, 1, ... W - 1 LFO increments. The right
    // tap reads one cell further back than the left (the extra 1 in its
    // reach), so with equal times the left tap is one sample shorter. Each
    // line is read before its write cell is replaced; with a time of 0 that
    // read sees the cell about to be overwritten, one line length back. With
    // feedback above one half a fading echo would settle on the smallest
    // subnormal and circulate for good; a cell that would be subnormal is
    // written as 0.
    template <int W>
    [[gnu::always_inline]] inline FrameLanes<W> frames(Lanes<W> xLeft, Lanes<W> xRight, Lanes<W> dry,
                                                       Words<W> phaseSteps) {
        using L = Lanes<W>;
        const uint32_t w = writeIndex;
        // Write positions before masking: the taps are masked where read.
        const Words<W> write = Words<W>::ramp(w, 1u);
        const Words<W> phase = Words<W>::splat(lfoPhase) + phaseSteps;
        const uint32_t d = static_cast<uint32_t>(depth);
        const TapLanes<W> left = tap(phase, write, d, delayLeft);
        const TapLanes<W> right = tap(phase + Words<W>::splat(phaseOffset), write, d, delayRight + 1u);
        L olderLeft, newerLeft, olderRight, newerRight;
        readTaps(lineLeft, left.older, olderLeft, newerLeft);
        readTaps(lineRight, right.older, olderRight, newerRight);
        lfoPhase += static_cast<uint32_t>(W) * lfoIncrement;
        writeIndex = (w + static_cast<uint32_t>(W)) & mask;

        const L wetGain = L::splat(wet);
        const L feedbackGain = L::splat(feedback);
        const L vLeft = interpolate(olderLeft, newerLeft, left.fraction);
        const L vRight = interpolate(olderRight, newerRight, right.fraction);
        const L cellLeft = settled(xLeft + feedbackGain * vLeft);
        const L cellRight = settled(xRight + feedbackGain * vRight);
        if (w + (W - 1) <= mask) {
            cellLeft.storeUnaligned(lineLeft + w);
            cellRight.storeUnaligned(lineRight + w);
        } else {
            alignas(64) float cells[2][W];
            cellLeft.store(cells[0]);
            cellRight.store(cells[1]);
            for (uint32_t k = 0; k < W; ++k) {
                lineLeft[(w + k) & mask] = cells[0][k];
                lineRight[(w + k) & mask] = cells[1][k];
            }
        }
        return {dry * xLeft + wetGain * vLeft, dry * xRight + wetGain * vRight};
    }

    // Steps over n frames: up to Widest at a time where the frames allow
    // it, the rest one at a time.
    template <int Widest, class Step>
    [[gnu::always_inline]] inline void overFrames(int n, Step&& step) {
        int i = 0;
        if constexpr (Widest >= 16) {
            if (framesIndependent(16)) {
                for (; i + 16 <= n; i += 16) step.template operator()<16>(i);
            }
        }
        if constexpr (Widest >= 8) {
            if (framesIndependent(8)) {
                for (; i + 8 <= n; i += 8) step.template operator()<8>(i);
            }
        }
        if constexpr (Widest >= 4) {
            if (framesIndependent(4)) {
                for (; i + 4 <= n; i += 4) step.template operator()<4>(i);
            }
        }
        for (; i < n; ++i) step.template operator()<1>(i);
    }

    template <int W>
    Words<W> phaseSteps() const {
        return Words<W>::ramp(0u, lfoIncrement);
    }
};

// The unit's blocks at a lane width of up to Widest.
template <int Widest>
void modDelayRenderInPlace(ModDelay& d, float* buf, int n) {
    DelayCore core(d);
    const float dryGain = d.dry;
    core.overFrames<Widest>(n, [&]<int W>(int i) __attribute__((always_inline)) {
        using L = Lanes<W>;
        L left;
        L right;
        loadInterleaved(buf + 2 * i, left, right);
        const FrameLanes<W> out = core.frames<W>(left, right, L::splat(dryGain), core.phaseSteps<W>());
        storeInterleaved(buf + 2 * i, out.left, out.right);
    });
    core.store(d);
}

// Both lines take the same mono send; no dry path, only the wet signal is
// added into the mix.
template <int Widest>
void modDelayRenderFromSend(ModDelay& d, const float* send, float* mix, int n) {
    DelayCore core(d);
    core.overFrames<Widest>(n, [&]<int W>(int i) __attribute__((always_inline)) {
        using L = Lanes<W>;
        const L x = L::loadUnaligned(send + i);
        const FrameLanes<W> out = core.frames<W>(x, x, L::splat(0.0f), core.phaseSteps<W>());
        addInterleaved(mix + 2 * i, out.left, out.right);
    });
    core.store(d);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
