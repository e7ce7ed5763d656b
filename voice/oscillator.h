#pragma once
// One of a voice's three oscillators. Each runs over the voice's mono work
// buffer and either adds its signal, multiplies the buffer by it (ring
// modulation) or, in FM mode, reads the buffer as a phase offset and
// overwrites it.
//
// Parameters (six floats, normally 0..127): mode (low 3 bits: 0 off,
// 1 triangle, 2 pulse, 3 sine, 4 noise, 5 FM, 6/7 off), ring (bit 0),
// transpose (p - 64 semitones), detune ((p - 64)/128 semitones), colour
// (p/128: triangle peak / pulse edge position, noise resonance), level (p/128).
// Triangle and pulse are box-filtered: every sample is the exact mean of the
// ideal wave over the phase crossed since the previous sample.

#include <cstdint>

#include "dsp/dsp_math.h"

struct Oscillator {
    int32_t mode;
    int32_t ringMod;
    uint32_t phase;            // 2^32 per cycle
    uint32_t increment;        // phase step per sample
    uint32_t colourThreshold;  // phase where the triangle peaks / the pulse falls
    float noiseCoef;
    float noiseDamp;
    uint32_t noiseSeed;
    float gain;
    float noiseLow;
    float noiseBand;
    float note;                // key in semitones: MIDI note + voice transpose
    float pitchOffset;         // oscillator transpose + detune, semitones
    // The last pitch in octaves from middle C's step whose factor 2^octaves
    // was formed, as its bits XOR kNoPitch (so that a zeroed record holds
    // none: pitches are never NaN), and that factor.
    uint32_t pitchKey;
    float pitchFactor;
};

void oscReset(Oscillator& osc);
void oscSetup(Oscillator& osc, const float* p, const RateConstants& rates);
void oscSetFrequency(Oscillator& osc, const RateConstants& rates);
// Adds (or ring-modulates) n samples into buffer; with first the buffer's
// samples are taken as +0 and need not be cleared.
void oscRender(Oscillator& osc, float* buffer, int n, bool first = false);

namespace lanes {
struct OscillatorLaneRoutines;
}
// oscRender with the routines of the width in use (voiceVectors().oscillator)
// given, for a caller that renders many oscillators.
void oscRenderWith(const lanes::OscillatorLaneRoutines& routines, Oscillator& osc, float* buffer, int n,
                   bool first = false);
