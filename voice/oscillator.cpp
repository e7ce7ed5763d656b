#include "voice/oscillator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kInv12 = 0.0833333358f;       // 1/12 to single precision: semitones to octaves
constexpr float kPhaseWordsPerHalf = 2147483648.0f;
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr uint32_t kQuarterCycle = 0x40000000u;
constexpr uint32_t kFloatOne = 0x3F800000u;   // bit pattern of 1.0f

// phaseFraction keeps the top 23 bits of a phase word, so a step below 512
// phase words reads as d = 0 and the transition rows would divide by it.
// The box-filtered modes step by at least 512 instead: 0.0053 Hz at
// 44.1 kHz, far below anything audible, and the filter width stays the step
// actually taken.
constexpr uint32_t kMinBoxStep = 512;

template <bool Ring>
inline float combine(float b, float y) {
    if constexpr (Ring) {
        return b * y;
    } else {
        return b + y;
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

// Mean of the ideal triangle over the phase crossed by the last step, for
// the case index 4A + 2W + B (A: previous word below the peak, W: the step
// wrapped, B: current word below the peak). p is the current phase.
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

template <BoxShape Shape, bool Ring>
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

    uint32_t phase = osc.phase;
    // Holds 2A + W between samples: the previous word's side of the
    // threshold and the carry of the step that led here, rebuilt from the
    // stored phase as if the last step had been taken with this increment.
    uint32_t cases = (static_cast<uint32_t>(phase - step < threshold) << 1) |
                     static_cast<uint32_t>(phase < step);
    for (int i = 0; i < n; ++i) {
        cases = ((cases << 1) | static_cast<uint32_t>(phase < threshold)) & 7u;
        const float y = Shape(c, cases, phaseFraction(phase));
        buffer[i] = combine<Ring>(buffer[i], y);
        const uint32_t next = phase + step;
        cases = (cases << 1) | static_cast<uint32_t>(next < phase);
        phase = next;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderTriangle(Oscillator& osc, float* buffer, int n) {
    renderBoxFiltered<triangleValue, Ring>(osc, buffer, n);
}

template <bool Ring>
void renderPulse(Oscillator& osc, float* buffer, int n) {
    renderBoxFiltered<pulseValue, Ring>(osc, buffer, n);
}

template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    const uint32_t increment = osc.increment;
    uint32_t phase = osc.phase;
    for (int i = 0; i < n; ++i) {
        // Shifted a quarter cycle and folded at the half, q rises and falls
        // once per cycle below 2^31; its top 23 bits over 1.0 map the cycle
        // onto [1, 2) and then onto [-pi/2, pi/2).
        uint32_t q = phase + kQuarterCycle;
        q ^= 0u - (q >> 31);
        const float v = bitsToFloat((q >> 8) | kFloatOne);
        const float y = 3.14159274f * v - 4.71238899f;
        buffer[i] = combine<Ring>(buffer[i], sinePoly(y) * g);
        phase += increment;
    }
    osc.phase = phase;
}

// White noise through one state-variable filter step per sample: the sum
// of the damped high and low outputs plus the band output. The phase does
// not move.
template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    const float f = osc.noiseCoef;
    const float q = osc.noiseDamp;
    uint32_t seed = osc.noiseSeed;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    for (int i = 0; i < n; ++i) {
        seed = nextRandom(seed);
        const float white = signedNoise(seed);
        low = low + f * band;
        const float high = white - q * band - low;
        band = band + f * high;
        const float y = ((high + low) * q + band) * g;
        buffer[i] = combine<Ring>(buffer[i], y);
    }
    osc.noiseSeed = seed;
    osc.noiseLow = low;
    osc.noiseBand = band;
}

// The buffer holds a phase offset in half cycles per unit (0.5 is a whole
// cycle); the sine replaces it.
template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    const uint32_t increment = osc.increment;
    uint32_t phase = osc.phase;
    for (int i = 0; i < n; ++i) {
        const float b = buffer[i];
        const float y = fastSin(6.28318548f * (2.0f * b + 1.0f + phaseFraction(phase))) * g;
        buffer[i] = Ring ? b * y : y;
        phase += increment;
    }
    osc.phase = phase;
}

void renderOff(Oscillator&, float*, int) {}

using RenderRoutine = void (*)(Oscillator&, float*, int);

// Indexed by [ringMod AND 1][mode AND 7].
constexpr RenderRoutine kModeRoutines[2][8] = {
    {renderOff, renderTriangle<false>, renderPulse<false>, renderSine<false>, renderNoise<false>,
     renderFm<false>, renderOff, renderOff},
    {renderOff, renderTriangle<true>, renderPulse<true>, renderSine<true>, renderNoise<true>,
     renderFm<true>, renderOff, renderOff},
};

}  // namespace

void oscReset(Oscillator& osc) {
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = cycleCounterSeed();
}

void oscSetup(Oscillator& osc, const float* p, const RateConstants& rates) {
    osc.mode = roundToInt(p[0]);
    osc.ringMod = roundToInt(p[1]);
    osc.pitchOffset = (p[2] - 64.0f) + (p[3] - 64.0f) * kInv128;
    oscSetFrequency(osc, rates);
    osc.gain = p[5] * kInv128;
    const float c = p[4] * kInv128;
    // Rounded in units of 2 phase words so that c = 1 (2^31 units) wraps to
    // 0 instead of overflowing.
    osc.colourThreshold = roundToWord(c * kPhaseWordsPerHalf) * 2u;
    osc.noiseDamp = 1.0f - std::sqrt(c);
}

void oscSetFrequency(Oscillator& osc, const RateConstants& rates) {
    // The noise filter follows the oscillator's own transpose and detune
    // only: 2^-5 at their centre.
    osc.noiseCoef = expCurve10((osc.pitchOffset + 64.0f) * kInv128) * rates.rateScale;
    // middleCStep is in 2^31 units, so key 60 takes 2^32 / middleCStep
    // samples per cycle: 130.81 Hz, an octave below middle C.
    const float step = pow2((osc.pitchOffset + osc.note - 60.0f) * kInv12) * rates.middleCStep;
    // A step that does not fit a signed 32-bit integer is half a cycle per
    // sample; the comparison also catches NaN.
    osc.increment = step < kPhaseWordsPerHalf ? roundToWord(step) : kHalfCycle;
}

void oscRender(Oscillator& osc, float* buffer, int n) {
    kModeRoutines[osc.ringMod & 1][osc.mode & 7](osc, buffer, n);
}
