#include "effects/compressor.h"

#include <cmath>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"

namespace {

// Peak hold decay per sample (bits 3F7FF2E5): about -1.7 dB per 1000 samples.
constexpr float kPeakDecay = 0.999800026f;
// 1/sqrt(8192) (bits 3C3504F3): turns the root of the ring's sum of squares
// into the root mean square over its 8192 samples.
constexpr float kRmsNorm = 0.0110485433f;
constexpr uint32_t kRmsMask = kRmsEntries - 1;

// The decayed hold wins ties, so a steady level keeps the held bits. In
// silence the hold sinks to a subnormal value that the decay can no longer
// lower; the detectors set such a hold to 0 at the end of each block.
inline float peakStep(float held, float magnitude) {
    const float decayed = held * kPeakDecay;
    return magnitude > decayed ? magnitude : decayed;
}

// Root of a running sum of squares. Rounding in the incremental sum can
// leave it a little below zero once the signal falls silent; that reads as
// silence rather than a NaN that would stick in the smoothed gain.
inline float rootOfSum(float sum) {
    return sum > 0.0f ? std::sqrt(sum) : 0.0f;
}

// x * x, or 0 where the square would fall below the normal range (|x| below
// 2^-63, some 380 dB under full scale): a fading input then neither costs a
// subnormal product nor leaves subnormal squares in the ring to be
// subtracted 8192 samples later.
inline float normalSquare(float x) {
    const float v = std::fabs(x) < 0x1p-63f ? 0.0f : x;
    return v * v;
}

// Oldest square out, newest in, in that order, on one running sum.
inline float rmsStep(float& sum, float& oldest, float x) {
    sum -= oldest;
    const float square = normalSquare(x);
    sum += square;
    oldest = square;
    return rootOfSum(sum);
}

// The detectors keep their states in locals over the block: the envelope
// stores could otherwise alias them and force a reload per frame.
void detectPeakLinked(Compressor& c, const float* buf, int n, float* env) {
    const float scale = c.inputScale;
    float peak = c.peak[0];
    for (int i = 0; i < n; ++i) {
        const float m = (buf[2 * i] + buf[2 * i + 1]) * 0.5f;
        peak = peakStep(peak, std::fabs(m));
        const float e = peak * scale;
        env[2 * i] = e;
        env[2 * i + 1] = e;
    }
    c.peak[0] = settleToZero(peak, kSmallestNormal);
}

// Linked RMS keeps one square per ring entry.
void detectRmsLinked(Compressor& c, const float* buf, int n, float* env) {
    const float scale = c.inputScale;
    float* const ring = c.rmsRing;
    float sum = c.rmsSum[0];
    uint32_t k = static_cast<uint32_t>(c.rmsIndex) & kRmsMask;
    for (int i = 0; i < n; ++i) {
        const float m = (buf[2 * i] + buf[2 * i + 1]) * 0.5f;
        const float root = rmsStep(sum, ring[k], m);
        const float e = root * kRmsNorm * scale;
        env[2 * i] = e;
        env[2 * i + 1] = e;
        k = (k + 1u) & kRmsMask;
    }
    c.rmsSum[0] = sum;
    c.rmsIndex = static_cast<int32_t>(k);
}

void detectPeakIndependent(Compressor& c, const float* buf, int n, float* env) {
    const float scale = c.inputScale;
    float peakLeft = c.peak[0];
    float peakRight = c.peak[1];
    for (int i = 0; i < n; ++i) {
        peakLeft = peakStep(peakLeft, std::fabs(buf[2 * i]));
        peakRight = peakStep(peakRight, std::fabs(buf[2 * i + 1]));
        env[2 * i] = peakLeft * scale;
        env[2 * i + 1] = peakRight * scale;
    }
    c.peak[0] = settleToZero(peakLeft, kSmallestNormal);
    c.peak[1] = settleToZero(peakRight, kSmallestNormal);
}

// Independent RMS keeps a left/right pair per ring entry, one shared index.
void detectRmsIndependent(Compressor& c, const float* buf, int n, float* env) {
    const float scale = c.inputScale;
    float* const ring = c.rmsRing;
    float sumLeft = c.rmsSum[0];
    float sumRight = c.rmsSum[1];
    uint32_t k = static_cast<uint32_t>(c.rmsIndex) & kRmsMask;
    for (int i = 0; i < n; ++i) {
        const float rootLeft = rmsStep(sumLeft, ring[2 * k], buf[2 * i]);
        const float rootRight = rmsStep(sumRight, ring[2 * k + 1], buf[2 * i + 1]);
        env[2 * i] = rootLeft * kRmsNorm * scale;
        env[2 * i + 1] = rootRight * kRmsNorm * scale;
        k = (k + 1u) & kRmsMask;
    }
    c.rmsSum[0] = sumLeft;
    c.rmsSum[1] = sumRight;
    c.rmsIndex = static_cast<int32_t>(k);
}

using Detector = void (*)(Compressor&, const float*, int, float*);

// Indexed by mode AND 3: bit 0 selects RMS, bit 1 independent sides.
constexpr Detector kDetectors[4] = {
    detectPeakLinked,
    detectRmsLinked,
    detectPeakIndependent,
    detectRmsIndependent,
};

// Target gains for the scaled envelopes of a block (n interleaved pairs), in
// place, four values at a time: unity below 1, then the soft curve. They
// depend on the envelope alone, not on the gains that follow them.
void targetGains(float* env, int n, float ratio) {
    lanes::overTime(0, 2 * n, [&]<int W>(int i) {
        using L = lanes::Lanes<W>;
        const L one = L::splat(1.0f);
        const L e = L::loadUnaligned(env + i);
        lanes::select(lanes::lessThan(e, one), one, one / (one + (e - one) * L::splat(ratio)))
            .storeUnaligned(env + i);
    });
}

// One frame of one side's smoothed gain, applied to the delayed sample.
inline float gainStep(float& g, float delayed, float target, float attack, float release,
                      float outputGain) {
    const float coef = target < g ? attack : release;
    g = g + (target - g) * coef;
    return (delayed * outputGain) * g;
}

// Gain stage of both sides over the whole block. Each side reads and writes
// only its own half of the lookahead cells and has its own gain, so running
// them in one loop gives what a pass over the left side and then one over the
// right side from the same lookahead index gives, while their two gain
// recurrences overlap. The envelope came from the undelayed input, so gain
// changes lead the signal by the lookahead.
void gainStage(Compressor& c, float* buf, int n, float* env) {
    const float scale = c.inputScale;
    targetGains(env, n, c.ratio);
    const float attack = c.attackCoef;
    const float release = c.releaseCoef;
    const float outputGain = c.outputGain;
    const int32_t length = c.lookaheadLength;
    float* const line = c.lookaheadLine;
    int32_t index = c.lookaheadIndex;
    float gLeft = c.gain[0];
    float gRight = c.gain[1];
    for (int i = 0; i < n; ++i) {
        const float xLeft = buf[2 * i];
        const float xRight = buf[2 * i + 1];
        const float delayedLeft = line[2 * index];
        const float delayedRight = line[2 * index + 1];
        line[2 * index] = xLeft * scale;
        line[2 * index + 1] = xRight * scale;
        ++index;
        if (index > length) index = 0;
        buf[2 * i] =
            gainStep(gLeft, delayedLeft, env[2 * i], attack, release, outputGain);
        buf[2 * i + 1] =
            gainStep(gRight, delayedRight, env[2 * i + 1], attack, release, outputGain);
    }
    c.gain[0] = gLeft;
    c.gain[1] = gRight;
    c.lookaheadIndex = index;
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

void Compressor::render(float* buf, int n, float* envelopeBuffer) {
    if (mode & 4) return;
    kDetectors[mode & 3](*this, buf, n, envelopeBuffer);
    gainStage(*this, buf, n, envelopeBuffer);
}
