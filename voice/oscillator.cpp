#include "voice/oscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/sine_lanes.h"
#include "voice/voice_vectors.h"

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kInv12 = 0.0833333358f;       // 1/12 to single precision: semitones to octaves
constexpr float kPhaseWordsPerHalf = 2147483648.0f;
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr uint32_t kNoPitch = 0x7FC00001u;  // a NaN's bits
constexpr int kModeNoise = 4;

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

void renderOff(Oscillator&, float*, int) {}

using RenderRoutine = void (*)(Oscillator&, float*, int);

// The scalar path, indexed by [ringMod AND 1][mode AND 7].
constexpr RenderRoutine kModeRoutines[2][8] = {
    {renderOff, lanes::renderBoxFiltered<1, lanes::triangleValue, false>,
     lanes::renderBoxFiltered<1, lanes::pulseValue, false>, lanes::renderSine<1, false>,
     renderNoise<false>, lanes::renderFm<1, false>, renderOff, renderOff},
    {renderOff, lanes::renderBoxFiltered<1, lanes::triangleValue, true>,
     lanes::renderBoxFiltered<1, lanes::pulseValue, true>, lanes::renderSine<1, true>,
     renderNoise<true>, lanes::renderFm<1, true>, renderOff, renderOff},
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
    // The noise filter follows the oscillator's own transpose and detune
    // only: 2^-5 at their centre. Only noise reads it, and a change of mode
    // sets it up again.
    if ((osc.mode & 7) == kModeNoise) {
        osc.noiseCoef = expCurve10((osc.pitchOffset + 64.0f) * kInv128) * rates.rateScale;
    }
    oscSetFrequency(osc, rates);
    osc.gain = p[5] * kInv128;
    const float c = p[4] * kInv128;
    // Rounded in units of 2 phase words so that c = 1 (2^31 units) wraps to
    // 0 instead of overflowing.
    osc.colourThreshold = roundToWord(c * kPhaseWordsPerHalf) * 2u;
    osc.noiseDamp = 1.0f - std::sqrt(c);
}

// A pitch modulated from block to block often comes back to the same value
// (or holds while other parameters move): its factor is kept.
void oscSetFrequency(Oscillator& osc, const RateConstants& rates) {
    // middleCStep is in 2^31 units, so key 60 takes 2^32 / middleCStep
    // samples per cycle: 130.81 Hz, an octave below middle C.
    const float octaves = (osc.pitchOffset + osc.note - 60.0f) * kInv12;
    const uint32_t key = floatBits(octaves) ^ kNoPitch;
    if (key != osc.pitchKey) {
        osc.pitchKey = key;
        osc.pitchFactor = pow2(octaves);
    }
    const float step = osc.pitchFactor * rates.middleCStep;
    // A step that does not fit a signed 32-bit integer is half a cycle per
    // sample; the comparison also catches NaN.
    osc.increment = step < kPhaseWordsPerHalf ? roundToWord(step) : kHalfCycle;
}

// The modes that run over time take W samples at a time at the width in
// use (dsp/vector_width.h) and write a first oscillator's row without
// reading it; noise is one recurrence and runs
// sample by sample, and it and the scalar path add into a cleared row.
void oscRender(Oscillator& osc, float* buffer, int n, bool first) {
    oscRenderWith(voiceVectors().oscillator, osc, buffer, n, first);
}

void oscRenderWith(const lanes::OscillatorLaneRoutines& routines, Oscillator& osc, float* buffer, int n,
                   bool first) {
    const int mode = osc.mode & 7;
    const bool ring = (osc.ringMod & 1) != 0;
    const lanes::LaneModeRoutine inLanes = routines.modes[first][ring][mode];
    if (inLanes != nullptr) return inLanes(osc, buffer, n);
    if (first) std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(n));
    kModeRoutines[ring][mode](osc, buffer, n);
}
