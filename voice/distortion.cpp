#include "voice/distortion.h"

#include <cmath>
#include <cstdint>

#include "dsp/lanes.h"
#include "voice/voice_vectors.h"

namespace {

constexpr int kModeCount = kDistortionModeCount;
constexpr int kOverdrive = 1;
constexpr int kClip = 2;
constexpr int32_t kCrushLimit = 32767;
constexpr float kInv32768 = 3.0517578125e-05f;

// ---- Set-up by mode; fields a mode does not use keep their values. ----

using SetupRoutine = void (*)(Distortion&, const float* p, const RateConstants&);

void setupOff(Distortion&, const float*, const RateConstants&) {}

// B = 64 is no bias; the bias is scaled by the drive so that it moves the
// operating point by (B - 64)/64 of the input's full scale.
void setBias(Distortion& unit, float b) {
    unit.bias = ((b - 64.0f) * (1.0f / 128.0f) * 2.0f) * unit.drive;
}

// The exact arctangent of the drive normalises the gain so that a full-scale
// input at no bias comes out at A/128; the signal path uses fastAtan.
void setupOverdrive(Distortion& unit, const float* p, const RateConstants&) {
    unit.gain = (p[2] * (1.0f / 128.0f)) / exactAtan(unit.drive);
    setBias(unit, p[3]);
}

void setupClip(Distortion& unit, const float* p, const RateConstants&) {
    unit.gain = p[2] * (1.0f / 128.0f);
    setBias(unit, p[3]);
}

// Coarseness A gives a step of A*256 + 1 in 1/32768 units: 1 (16-bit) at 0,
// 32513 at 127. The mask puts round(B) at bit 9 and up; B = 64 flips bit 15.
void setupCrush(Distortion& unit, const float* p, const RateConstants&) {
    const float stepSize = p[2] * 256.0f + 1.0f;
    unit.crushStep = roundToInt(stepSize);
    unit.crushScale = (32768.0f / stepSize) * unit.drive;
    unit.crushMask = roundToWord(p[3]) << 9;
}

// The increment is an even phase word: 2^22 (a refresh every 1024 frames)
// at A = 0, 2^27 (every 32) at 64; at 128 the rounded 2^31 doubles to 0
// modulo 2^32 and the held value never changes.
void setupReduce(Distortion& unit, const float* p, const RateConstants&) {
    unit.holdIncrement = roundToWord(expCurve10(p[2] * (1.0f / 128.0f)) * 2147483648.0f) * 2u;
}

// Modes 5..9 are filter modes 1..5 with cutoff A and resonance B.
void setupFilter(Distortion& unit, const float* p, const RateConstants& rates) {
    const float filterParams[3] = {p[0] - 4.0f, p[2], p[3]};
    svfSetup(unit.filterLeft, filterParams, rates);
    svfSetup(unit.filterRight, filterParams, rates);
}

constexpr SetupRoutine kSetupModes[kModeCount] = {
    setupOff,    setupOverdrive, setupClip,   setupCrush,  setupReduce,
    setupFilter, setupFilter,    setupFilter, setupFilter, setupFilter,
};

// ---- Per-value arithmetic shared by the mono and stereo forms. ----

// The product wraps modulo 2^32 like the 32-bit integer multiply it models;
// the clamp then works on that wrapped value and the mask on its
// two's-complement pattern.
float crushValue(const Distortion& unit, float x) {
    const uint32_t product =
        static_cast<uint32_t>(roundToInt(x * unit.crushScale)) * static_cast<uint32_t>(unit.crushStep);
    int32_t v = static_cast<int32_t>(product);
    if (v < -kCrushLimit) v = -kCrushLimit;
    if (v > kCrushLimit) v = kCrushLimit;
    const int32_t flipped = static_cast<int32_t>(static_cast<uint32_t>(v) ^ unit.crushMask);
    return static_cast<float>(flipped) * kInv32768;
}

// One step of the reducer's phase; true when it wraps past 2^32, the moment
// the held sample is refreshed.
bool holdCarry(Distortion& unit) {
    const uint32_t before = unit.holdPhase;
    unit.holdPhase = before + unit.holdIncrement;
    return unit.holdPhase < before;
}

// ---- Render routines over n values (mono) or n frames (stereo). ----

using RenderRoutine = void (*)(Distortion&, const float* in, float* out, int n);

void renderOff(Distortion&, const float* in, float* out, int n) {
    if (in == out) return;
    for (int i = 0; i < n; ++i) out[i] = in[i];
}

template <float (*value)(const Distortion&, float)>
void renderValues(Distortion& unit, const float* in, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = value(unit, in[i]);
}

// The value modes over time, the values of the width in use at a time
// (four at the scalar width).
template <int Mode>
void renderOverTime(Distortion& unit, const float* in, float* out, int n) {
    voiceVectors().distortion.values[Mode == kOverdrive](unit, in, out, n);
}

void renderReduceMono(Distortion& unit, const float* in, float* out, int n) {
    float held = unit.heldLeft;
    for (int i = 0; i < n; ++i) {
        if (holdCarry(unit)) held = in[i];
        out[i] = held;
    }
    unit.heldLeft = held;
}

void renderFilterMono(Distortion& unit, const float* in, float* out, int n) {
    svfRender(unit.filterLeft, in, out, n);
}

// Stereo: modes 0..3 treat the 2n interleaved values alike.
void renderOffStereo(Distortion& unit, const float* in, float* out, int n) {
    renderOff(unit, in, out, 2 * n);
}

template <float (*value)(const Distortion&, float)>
void renderValuesStereo(Distortion& unit, const float* in, float* out, int n) {
    renderValues<value>(unit, in, out, 2 * n);
}

template <int Mode>
void renderOverTimeStereo(Distortion& unit, const float* in, float* out, int n) {
    renderOverTime<Mode>(unit, in, out, 2 * n);
}

// One phase step per frame, so both sides refresh at the same frames.
void renderReduceStereo(Distortion& unit, const float* in, float* out, int n) {
    float heldL = unit.heldLeft;
    float heldR = unit.heldRight;
    for (int i = 0; i < n; ++i) {
        if (holdCarry(unit)) {
            heldL = in[2 * i];
            heldR = in[2 * i + 1];
        }
        out[2 * i] = heldL;
        out[2 * i + 1] = heldR;
    }
    unit.heldLeft = heldL;
    unit.heldRight = heldR;
}

// Each filter walks one side of the interleaved block, both in one loop.
void renderFilterStereo(Distortion& unit, const float* in, float* out, int n) {
    svfRenderStereo(unit.filterLeft, unit.filterRight, in, out, n);
}

constexpr RenderRoutine kMonoModes[kModeCount] = {
    renderOff,
    renderOverTime<kOverdrive>,
    renderOverTime<kClip>,
    renderValues<crushValue>,
    renderReduceMono,
    renderFilterMono,
    renderFilterMono,
    renderFilterMono,
    renderFilterMono,
    renderFilterMono,
};

constexpr RenderRoutine kStereoModes[kModeCount] = {
    renderOffStereo,
    renderOverTimeStereo<kOverdrive>,
    renderOverTimeStereo<kClip>,
    renderValuesStereo<crushValue>,
    renderReduceStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
};

}  // namespace

void distortionReset(Distortion& unit) {
    unit.holdPhase = 0;
    unit.heldLeft = 0.0f;
    unit.heldRight = 0.0f;
    svfReset(unit.filterLeft);
    svfReset(unit.filterRight);
}

// drive = 2^((D - 32)/16): 0.25 at D = 0, 1 at 32, 4 at 64, 16 at 96.
void distortionSetup(Distortion& unit, const float* p, const RateConstants& rates) {
    unit.mode = roundToInt(p[0]);
    unit.drive = pow2((p[1] - 32.0f) * 0.0625f);
    const int32_t mode = distortionKnownMode(unit.mode) ? unit.mode : 0;
    kSetupModes[mode](unit, p, rates);
}

void distortionRenderMono(Distortion& unit, const float* in, float* out, int n) {
    const int32_t mode = distortionKnownMode(unit.mode) ? unit.mode : 0;
    kMonoModes[mode](unit, in, out, n);
}

void distortionRenderStereo(Distortion& unit, const float* in, float* out, int n) {
    const int32_t mode = distortionKnownMode(unit.mode) ? unit.mode : 0;
    kStereoModes[mode](unit, in, out, n);
}
