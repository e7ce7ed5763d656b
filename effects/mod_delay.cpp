#include "effects/mod_delay.h"

#include <cmath>

#include "dsp/dsp_math.h"
#include "effects/effect_vectors.h"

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

// The frames of the width in use at a time (dsp/vector_width.h), one at a
// time at the scalar width.
void ModDelay::renderInPlace(float* buf, int n) {
    if (wet == 0.0f) return;
    effectVectors().modDelay.inPlace(*this, buf, n);
}

void ModDelay::renderFromSend(const float* send, float* mix, int n) {
    if (wet == 0.0f) return;
    effectVectors().modDelay.fromSend(*this, send, mix, n);
}
