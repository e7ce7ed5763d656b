#include "voice/envelope.h"

#include <bit>

#include "dsp/dsp_math.h"

namespace {

constexpr float kPeak = 128.0f;
constexpr float kOffLevel = 0.0001220703125f;  // 2^-13, bit pattern 0x39000000
constexpr float kInv128 = 0.0078125f;
// Octaves of growth per tick and unit of sustain time away from 64: about
// 0.0019375, exactly the single-precision value with these bits.
constexpr float kSustainTimeScale = std::bit_cast<float>(0x3AFDF3B6u);

void offStage(Envelope& env, int32_t gate);
void attackStage(Envelope& env, int32_t gate);
void decayStage(Envelope& env, int32_t gate);
void sustainStage(Envelope& env, int32_t gate);
void releaseStage(Envelope& env, int32_t gate);

// A handler that changes the stage and "continues as" another runs that
// handler within the same tick.
void continueAs(Envelope& env, int32_t stage, void (*handler)(Envelope&, int32_t), int32_t gate) {
    env.stage = stage;
    handler(env, gate);
}

void offStage(Envelope& env, int32_t gate) {
    if (gate != 0) return continueAs(env, 1, attackStage, gate);
    env.level = 0.0f;
}

void attackStage(Envelope& env, int32_t gate) {
    if (gate == 0) return continueAs(env, 4, releaseStage, gate);
    env.level += env.attackStep;
    if (env.level >= kPeak) {
        env.level = kPeak;
        env.stage = 2;
    }
}

void decayStage(Envelope& env, int32_t gate) {
    if (gate == 0) return continueAs(env, 4, releaseStage, gate);
    env.level *= env.decayFactor;
    if (env.level <= env.sustainLevel) {
        env.level = env.sustainLevel;
        env.stage = 3;
    }
}

// Below sustain time 64 a held note fades out and ends; above it the level
// grows back toward the peak and stays there.
void sustainStage(Envelope& env, int32_t gate) {
    if (gate == 0) return continueAs(env, 4, releaseStage, gate);
    env.level *= env.sustainFactor;
    if (env.level <= kOffLevel) {
        env.level = 0.0f;
        env.stage = 0;
    } else if (env.level >= kPeak) {
        env.level = kPeak;
    }
}

// A returning gate attacks again from the level reached, without a jump.
void releaseStage(Envelope& env, int32_t gate) {
    if (gate != 0) return continueAs(env, 1, attackStage, gate);
    env.level *= env.releaseFactor;
    if (env.level <= kOffLevel) {
        env.level = 0.0f;
        env.stage = 0;
    }
}

using StageHandler = void (*)(Envelope&, int32_t);

constexpr StageHandler kStageHandlers[5] = {offStage, attackStage, decayStage, sustainStage,
                                            releaseStage};

// 1 - 2^(-11 v / 128): the per-tick factor of decay and release, 0 at v = 0.
float fallFactor(float v) {
    return 1.0f - expCurve11(1.0f - v * kInv128);
}

}  // namespace

void envReset(Envelope& env) {
    env.stage = 0;
}

void envSetup(Envelope& env, const float* p) {
    // 128 per tick at attack 0, halving every 32/3 units: 3839 ticks
    // (11.1 s) to the peak at 127.
    env.attackStep = pow2(p[0] * -0.09375f + 7.0f);
    env.decayFactor = fallFactor(p[1]);
    env.sustainLevel = p[2];
    env.sustainFactor = pow2((p[3] - 64.0f) * kSustainTimeScale);
    env.releaseFactor = fallFactor(p[4]);
    env.gain = p[5] * kInv128;
}

void envTick(Envelope& env, int32_t gate) {
    kStageHandlers[env.stage](env, gate);
    env.output = env.level * env.gain;
}
