#include "effects/mod_delay.h"

#include <cmath>

#include "dsp/dsp_math.h"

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

// Linear interpolation between cell i and the newer cell i + 1.
inline float readTap(const float* line, uint32_t i, uint32_t mask, float fraction) {
    const float a = line[i & mask];
    const float b = line[(i + 1u) & mask];
    return a + (1.0f - fraction) * (b - a);
}

struct TapOutputs {
    float left;
    float right;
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

    // One sample of both lines. The right tap reads one cell further back
    // than the left (the extra 1 in its index), so with equal times the left
    // tap is one sample shorter. Each line is read before its write cell is
    // replaced; with a time of 0 that read sees the cell about to be
    // overwritten, one line length back. With feedback above one half a
    // fading echo would settle on the smallest subnormal and circulate for
    // good; a cell that would be subnormal is written as 0.
    inline TapOutputs sample(float xLeft, float xRight, float dry) {
        const uint32_t w = writeIndex;

        const Tap r = modulation(lfoPhase + phaseOffset, depth);
        const uint32_t iRight = w - (r.whole + delayRight) - 1u;
        const float vRight = readTap(lineRight, iRight, mask, r.fraction);
        const float outRight = dry * xRight + wet * vRight;
        lineRight[w] = settleToZero(xRight + feedback * vRight, kSmallestNormal);

        const Tap l = modulation(lfoPhase, depth);
        const uint32_t iLeft = w - (l.whole + delayLeft);
        const float vLeft = readTap(lineLeft, iLeft, mask, l.fraction);
        const float outLeft = dry * xLeft + wet * vLeft;
        lineLeft[w] = settleToZero(xLeft + feedback * vLeft, kSmallestNormal);

        lfoPhase += lfoIncrement;
        writeIndex = (w + 1u) & mask;
        return {outLeft, outRight};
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
    for (int i = 0; i < n; ++i) {
        const TapOutputs out = core.sample(buf[2 * i], buf[2 * i + 1], dryGain);
        buf[2 * i] = out.left;
        buf[2 * i + 1] = out.right;
    }
    core.store(*this);
}

// Both lines take the same mono send; no dry path, only the wet signal is
// added into the mix.
void ModDelay::renderFromSend(const float* send, float* mix, int n) {
    if (wet == 0.0f) return;
    DelayCore core(*this);
    for (int i = 0; i < n; ++i) {
        const TapOutputs out = core.sample(send[i], send[i], 0.0f);
        mix[2 * i] += out.left;
        mix[2 * i + 1] += out.right;
    }
    core.store(*this);
}
