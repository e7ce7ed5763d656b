#include "voice/oscillator.h"

#include <algorithm>
#include <cmath>

#include "dsp/sine_lanes.h"
#include "voice/lane_width.h"
#include "voice/oscillator_lanes.h"

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kInv12 = 0.0833333358f;       // 1/12 to single precision: semitones to octaves
constexpr float kPhaseWordsPerHalf = 2147483648.0f;
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr uint32_t kQuarterCycle = 0x40000000u;
constexpr uint32_t kFloatOne = 0x3F800000u;   // bit pattern of 1.0f

template <bool Ring>
inline float combine(float b, float y) {
    return lanes::combine<Ring>(b, y);
}

template <bool Ring>
void renderTriangle(Oscillator& osc, float* buffer, int n) {
    lanes::renderBoxFiltered<1, lanes::triangleValue, Ring>(osc, buffer, n);
}

template <bool Ring>
void renderPulse(Oscillator& osc, float* buffer, int n) {
    lanes::renderBoxFiltered<1, lanes::pulseValue, Ring>(osc, buffer, n);
}

// The sine's argument for the phase words of W consecutive samples from
// `phase` on. Shifted a quarter cycle and folded at the half, q rises and
// falls once per cycle below 2^31; its top 23 bits over 1.0 map the cycle
// onto [1, 2) and then onto [-pi/2, pi/2).
template <int W>
inline lanes::Lanes<W> sineArgument(uint32_t phase, uint32_t increment) {
    using L = lanes::Lanes<W>;
    L v;
    if constexpr (W == 1) {
        uint32_t q = phase + kQuarterCycle;
        q ^= 0u - (q >> 31);
        v = L{bitsToFloat((q >> 8) | kFloatOne)};
    } else {
        const auto word = [&](uint32_t l) { return static_cast<int32_t>(l * increment); };
        __m128i q = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(phase + kQuarterCycle)),
                                  _mm_set_epi32(word(3), word(2), word(1), 0));
        q = _mm_xor_si128(q, _mm_srai_epi32(q, 31));
        q = _mm_or_si128(_mm_srli_epi32(q, 8), _mm_set1_epi32(static_cast<int32_t>(kFloatOne)));
        v = L{_mm_castsi128_ps(q)};
    }
    return L::splat(3.14159274f) * v - L::splat(4.71238899f);
}

// Every sample is a function of its own phase word, so four of them are
// formed at once (SSE2 at every lane width but the scalar path's).
template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    const uint32_t increment = osc.increment;
    const uint32_t phase = osc.phase;
    lanes::overTimeAtWidth(laneWidth(), 0, n, [&]<int W>(int i) {
        using L = lanes::Lanes<W>;
        const uint32_t at = phase + static_cast<uint32_t>(i) * increment;
        const L y = lanes::sinePolyLanes<W>(sineArgument<W>(at, increment)) * L::splat(g);
        lanes::combine<Ring>(L::loadUnaligned(buffer + i), y).storeUnaligned(buffer + i);
    });
    osc.phase = phase + static_cast<uint32_t>(n) * increment;
}

// White noise through the noise filter (see NoiseLanes) at every sample.
// The phase does not move.
template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int n) {
    using L = lanes::Lanes<1>;
    lanes::NoiseLanes<1> noise{{osc.noiseSeed}, {osc.noiseCoef}, {osc.noiseDamp},
                               {osc.gain},      {osc.noiseLow},  {osc.noiseBand}};
    for (int i = 0; i < n; ++i) buffer[i] = lanes::combine<Ring>(L{buffer[i]}, noise.next()).v;
    osc.noiseSeed = noise.seed.v;
    osc.noiseLow = noise.low.v;
    osc.noiseBand = noise.band.v;
}

// The buffer holds a phase offset in half cycles per unit (0.5 is a whole
// cycle); the sine replaces it.
// Each sample is a function of its own phase word and input, so four of
// them are formed at once.
template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int n) {
    const float g = osc.gain;
    const uint32_t increment = osc.increment;
    const uint32_t phase = osc.phase;
    const uint32_t offsets[4] = {0u, increment, 2u * increment, 3u * increment};
    lanes::overTimeAtWidth(laneWidth(), 0, n, [&]<int W>(int i) {
        using L = lanes::Lanes<W>;
        const uint32_t at = phase + static_cast<uint32_t>(i) * increment;
        L fraction;
        if constexpr (W == 1) {
            fraction = L{phaseFraction(at)};
        } else {
            fraction = L::phaseFractions(at, offsets);
        }
        const L b = L::loadUnaligned(buffer + i);
        const L angle = L::splat(6.28318548f) *
                        ((L::splat(2.0f) * b + L::splat(1.0f)) + fraction);
        const L y = lanes::fastSinLanes<W>(angle) * L::splat(g);
        (Ring ? b * y : y).storeUnaligned(buffer + i);
    });
    osc.phase = phase + static_cast<uint32_t>(n) * increment;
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

constexpr int kTriangle = 1;
constexpr int kPulse = 2;

// The box-filtered modes over four samples at a time, [ring][pulse].
constexpr RenderRoutine kBoxRoutines4[2][2] = {
    {lanes::renderBoxFiltered<4, lanes::triangleValue, false>,
     lanes::renderBoxFiltered<4, lanes::pulseValue, false>},
    {lanes::renderBoxFiltered<4, lanes::triangleValue, true>,
     lanes::renderBoxFiltered<4, lanes::pulseValue, true>},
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
    const int mode = osc.mode & 7;
    const bool ring = (osc.ringMod & 1) != 0;
    const bool boxFiltered = mode == kTriangle || mode == kPulse;
    if (boxFiltered && laneWidth() > 1) {
#if defined(NUVRAK_HAVE_AVX2_LANES)
        if (laneWidth() == 8) return oscBoxRenderAvx2(osc, buffer, n, mode, ring);
#endif
        return kBoxRoutines4[ring][mode == kPulse](osc, buffer, n);
    }
    kModeRoutines[ring][mode](osc, buffer, n);
}
