#include "effects/reverb.h"

#include "effects/effect_vectors.h"

namespace {

// Per-pass gains for a 60 dB decay in about 6 s, from the left line lengths
// at 44100 Hz (combs 1..4, then allpasses 1..2; the allpass pair only
// roughly). Bit patterns 3F7764FB 3F754BB4 3F742B2F 3F73705B 3F7E87D4
// 3F7F7FDC.
constexpr float kBaseGain[6] = {
    0.96638459f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f,
};

}  // namespace

void Reverb::init() {
    for (float& g : combGain) g = 0.0f;
    for (float& g : allpassGain) g = 0.0f;
    inputGain = 0.0f;
    dampCoef = 0.0f;
    highPassCoef = 0.0f;
    clearState();
}

void Reverb::clearState() {
    for (int32_t& i : index) i = 0;
    for (float& s : combState) s = 0.0f;
    for (float& s : highPassState) s = 0.0f;
    for (float& v : buffers) v = 0.0f;
}

// params: time, damping, low cut, volume on the 0..127 scale.
void Reverb::setParameters(const float* params, const RateConstants& rates) {
    const float time = params[0];
    const float damping = params[1];
    const float lowCut = params[2];
    const float volume = params[3];

    // Decay exponent: 1 at time 63 (the base gains, about 6 s), so the decay
    // lasts about 6 ((time + 1)/64)^2 s.
    const float ratio = 64.0f / (time + 1.0f);
    const float exponent = ratio * ratio * rates.rateScale;
    #pragma GCC unroll 12
    for (int k = 0; k < 4; ++k) combGain[k] = power(kBaseGain[k], exponent);
    #pragma GCC unroll 12
    for (int j = 0; j < 2; ++j) allpassGain[j] = power(kBaseGain[4 + j], exponent);

    dampCoef = damping / 128.0f * rates.rateScale;
    inputGain = volume / 128.0f;
    const float cut = lowCut / 128.0f;
    const float cutSquared = cut * cut;
    highPassCoef = cutSquared * cutSquared * rates.rateScale;
}

// The underflow guard tests every value written into the network (comb and
// allpass cells, damping and high-pass states) and into the mix against
// 2^-126 rather than reading the floating-point status flags: the test
// cannot be moved across the loop by the compiler, does not depend on other
// code clearing the flags, and sees exact subnormal results that raise no
// flag. The block's output stays in the mix; only the next block starts
// from silence.
//
// The network runs four samples at a time, each stage in the lanes of time
// but the recurrences (the comb damping, the high-pass), which step one
// sample after another inside the vectors; every value is formed by the
// same operations in the same order as one sample at a time through the
// whole network would form it.
// At the scalar width one sample at a time through the whole network.
void Reverb::render(const float* send, float* mix, int n) {
    effectVectors().reverb.render(*this, send, mix, n);
}
