#include "effects/mod_delay.h"

#include <cmath>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"

namespace {

// Triangle of a phase word: up from 0 to 2^32 - 2 over the first half cycle
// and back over the second. Doubling the phase and inverting all bits when
// the doubled-out bit is set gives 2^33 - 1 - 2 phi for phi >= 2^31.
inline uint32_t triangle(uint32_t phase) {
    const uint32_t invert = 0u - (phase >> 31);
    return (phase << 1) ^ invert;
}

struct Tap {
    uint32_t whole;  // samples
    float fraction;  // 0..1 - 2^-23, 23 bits of the product's low word
};

// One 32 x 32 -> 64-bit product turns the triangle into the modulation in
// samples: the high word is the whole part, the low word the fraction.
inline Tap modulation(uint32_t phase, int32_t depth) {
    const uint64_t product = uint64_t{triangle(phase)} * uint64_t{static_cast<uint32_t>(depth)};
    return {static_cast<uint32_t>(product >> 32), phaseFraction(static_cast<uint32_t>(product))};
}

using lanes::Lanes;

// Linear interpolation between cell values a and the newer b.
template <int W>
inline Lanes<W> interpolate(Lanes<W> a, Lanes<W> b, Lanes<W> fraction) {
    return a + (Lanes<W>::splat(1.0f) - fraction) * (b - a);
}

// Values below the smallest normal float become +0 (settleToZero).
template <int W>
inline Lanes<W> settled(Lanes<W> v) {
    return lanes::andNot(lanes::belowNormalMask(v), v);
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

    // W frames of both lines (one at a time where framesIndependent(W) does
    // not hold). The right tap reads one cell further back than the left
    // (the extra 1 in its index), so with equal times the left tap is one
    // sample shorter. Each line is read before its write cell is replaced;
    // with a time of 0 that read sees the cell about to be overwritten, one
    // line length back. With feedback above one half a fading echo would
    // settle on the smallest subnormal and circulate for good; a cell that
    // would be subnormal is written as 0.
    template <int W>
    [[gnu::always_inline]] inline FrameLanes<W> frames(Lanes<W> xLeft, Lanes<W> xRight, Lanes<W> dry) {
        using L = Lanes<W>;
        alignas(16) float older[2][W];
        alignas(16) float newer[2][W];
        alignas(16) float fraction[2][W];
        uint32_t written[W];
        for (int k = 0; k < W; ++k) {
            const uint32_t w = writeIndex;
            const Tap r = modulation(lfoPhase + phaseOffset, depth);
            const uint32_t iRight = w - (r.whole + delayRight) - 1u;
            older[1][k] = lineRight[iRight & mask];
            newer[1][k] = lineRight[(iRight + 1u) & mask];
            fraction[1][k] = r.fraction;
            const Tap l = modulation(lfoPhase, depth);
            const uint32_t iLeft = w - (l.whole + delayLeft);
            older[0][k] = lineLeft[iLeft & mask];
            newer[0][k] = lineLeft[(iLeft + 1u) & mask];
            fraction[0][k] = l.fraction;
            written[k] = w;
            lfoPhase += lfoIncrement;
            writeIndex = (w + 1u) & mask;
        }
        const L wetGain = L::splat(wet);
        const L feedbackGain = L::splat(feedback);
        const L vLeft = interpolate(L::load(older[0]), L::load(newer[0]), L::load(fraction[0]));
        const L vRight = interpolate(L::load(older[1]), L::load(newer[1]), L::load(fraction[1]));
        const L cellLeft = settled(xLeft + feedbackGain * vLeft);
        const L cellRight = settled(xRight + feedbackGain * vRight);
        if (written[W - 1] == written[0] + (W - 1)) {
            cellLeft.storeUnaligned(lineLeft + written[0]);
            cellRight.storeUnaligned(lineRight + written[0]);
        } else {
            alignas(16) float cells[2][W];
            cellLeft.store(cells[0]);
            cellRight.store(cells[1]);
            for (int k = 0; k < W; ++k) {
                lineLeft[written[k]] = cells[0][k];
                lineRight[written[k]] = cells[1][k];
            }
        }
        return {dry * xLeft + wetGain * vLeft, dry * xRight + wetGain * vRight};
    }

    // Steps over n frames: W at a time where the frames allow it.
    template <class Step>
    void overFrames(int n, Step&& step) {
        if (framesIndependent(4)) return lanes::overTime(0, n, step);
        for (int i = 0; i < n; ++i) step.template operator()<1>(i);
    }
};

}  // namespace

void ModDelay::attach(float* left, float* right, int32_t lineMask) {
    lineLeft = left;
    lineRight = right;
    mask = lineMask;
}

void ModDelay::init() {
    writeIndex = 0;
    lfoPhase = 0;
    for (int32_t i = 0; i <= mask; ++i) {
        lineLeft[i] = 0.0f;
        lineRight[i] = 0.0f;
    }
}

// params: amount, feedback, time left, time right, modulation rate, depth,
// phase, each on the 0..127 scale (fractional and up to 128 under
// modulation).
void ModDelay::setParameters(const float* params, const RateConstants& rates) {
    const float amount = params[0];
    const float feedbackIn = params[1];
    const float timeLeft = params[2];
    const float timeRight = params[3];
    const float rate = params[4];
    const float depthIn = params[5];
    const float phase = params[6];

    wet = (amount - 64.0f) / 128.0f * 2.0f;
    dry = 1.0f - std::fabs(wet);
    feedback = (feedbackIn - 64.0f) / 128.0f * 2.0f;

    // Samples per time step: the line length less 1023 samples kept free for
    // the modulation depth, over 128 steps (8 for 2048-sample lines, 248 for
    // 32768-sample lines).
    const float samplesPerStep = static_cast<float>(mask - 1023) / 128.0f;
    delayLeft = roundToInt(timeLeft * samplesPerStep);
    delayRight = roundToInt(timeRight * samplesPerStep);

    // 1973915.5 (bits 49F0F4DC) phase units per sample at rate 128, about
    // 20.3 Hz at 44100 Hz; rate 0 is 2^-10 of it, one cycle in about 50 s.
    lfoIncrement = roundToWord(expCurve10(rate / 128.0f) * 1973915.5f * rates.rateScale);
    depth = roundToInt(depthIn / 128.0f * 1023.0f);

    // Half a cycle per 64 steps either side of the centre: rounded in units
    // of 2^-32 of half a cycle, then doubled modulo 2^32.
    phaseOffset = roundToWord((phase - 64.0f) / 128.0f * 2147483648.0f) * 2u;
}

void ModDelay::renderInPlace(float* buf, int n) {
    if (wet == 0.0f) return;
    DelayCore core(*this);
    const float dryGain = dry;
    core.overFrames(n, [&]<int W>(int i) {
        using L = Lanes<W>;
        L left;
        L right;
        lanes::loadInterleaved(buf + 2 * i, left, right);
        const FrameLanes<W> out = core.frames<W>(left, right, L::splat(dryGain));
        lanes::storeInterleaved(buf + 2 * i, out.left, out.right);
    });
    core.store(*this);
}

// Both lines take the same mono send; no dry path, only the wet signal is
// added into the mix.
void ModDelay::renderFromSend(const float* send, float* mix, int n) {
    if (wet == 0.0f) return;
    DelayCore core(*this);
    core.overFrames(n, [&]<int W>(int i) {
        using L = Lanes<W>;
        const L x = L::loadUnaligned(send + i);
        const FrameLanes<W> out = core.frames<W>(x, x, L::splat(0.0f));
        lanes::addInterleaved(mix + 2 * i, out.left, out.right);
    });
    core.store(*this);
}
