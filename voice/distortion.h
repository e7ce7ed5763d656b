#pragma once
// Multi-mode insert effect: mono in every voice, stereo in every channel strip.
// Modes: 0 off, 1 arctangent overdrive, 2 hard clip, 3 bit crush with bit
// flipping, 4 sample-rate reduction, 5..9 state-variable filter outputs
// (low, band, high, notch, peak).
//
// Parameters (four floats, normally 0..127): mode, drive (2^((D - 32)/16),
// used by modes 1..3), setting A (output level / coarseness / hold rate /
// cutoff), setting B (bias / bit-flip mask / resonance).

#include <cstdint>

#include "dsp/dsp_math.h"
#include "voice/state_variable_filter.h"

struct Distortion {
    int32_t mode;
    float drive;
    float gain;
    float bias;
    float crushScale;
    int32_t crushStep;      // quantisation step in 1/32768 units
    uint32_t crushMask;
    uint32_t holdPhase;     // 2^32 per hold period
    uint32_t holdIncrement;
    float heldLeft;
    float heldRight;
    StateVariableFilter filterLeft;
    StateVariableFilter filterRight;
};

constexpr int kDistortionModeCount = 10;
constexpr int32_t kDistortionFirstFilterMode = 5;

// Songs and modulation can push the mode anywhere in 0..128; everything
// outside the ten modes is off, so no value can reach past the tables.
inline bool distortionKnownMode(int32_t mode) {
    return static_cast<uint32_t>(mode) < static_cast<uint32_t>(kDistortionModeCount);
}

void distortionReset(Distortion& unit);
void distortionSetup(Distortion& unit, const float* p, const RateConstants& rates);
// False for mode 0 and for every value outside the ten modes: the unit
// passes its input through unchanged. Inline, since the voices' group
// render asks both of every voice on every block.
inline bool distortionRuns(const Distortion& unit) {
    return distortionKnownMode(unit.mode) && unit.mode != 0;
}
// True for the filter modes 5..9, which run filterLeft over a mono signal.
inline bool distortionIsFilter(const Distortion& unit) {
    return distortionKnownMode(unit.mode) && unit.mode >= kDistortionFirstFilterMode;
}
void distortionRenderMono(Distortion& unit, const float* in, float* out, int n);
void distortionRenderStereo(Distortion& unit, const float* in, float* out, int n);
