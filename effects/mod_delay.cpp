#include "effects/mod_delay.h"

#include <cmath>

#include "dsp/dsp_math.h"
#include "effects/mod_delay_lanes.h"
#include "voice/lane_width.h"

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

// The widest lanes the processor has (voice/lane_width.h: sixteen frames at
// a time where wideWidth() is 16), or one frame at a time at width 1.
void ModDelay::renderInPlace(float* buf, int n) {
    if (wet == 0.0f) return;
#if defined(NUVRAK_HAVE_AVX512_LANES)
    if (wideWidth() == 16) return modDelayRenderInPlaceAvx512(*this, buf, n);
#endif
    const int width = laneWidth();
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (width == 8) return modDelayRenderInPlaceAvx2(*this, buf, n);
#endif
    if (width > 1) return lanes::modDelayRenderInPlace<4>(*this, buf, n);
    lanes::modDelayRenderInPlace<1>(*this, buf, n);
}

void ModDelay::renderFromSend(const float* send, float* mix, int n) {
    if (wet == 0.0f) return;
#if defined(NUVRAK_HAVE_AVX512_LANES)
    if (wideWidth() == 16) return modDelayRenderFromSendAvx512(*this, send, mix, n);
#endif
    const int width = laneWidth();
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (width == 8) return modDelayRenderFromSendAvx2(*this, send, mix, n);
#endif
    if (width > 1) return lanes::modDelayRenderFromSend<4>(*this, send, mix, n);
    lanes::modDelayRenderFromSend<1>(*this, send, mix, n);
}
