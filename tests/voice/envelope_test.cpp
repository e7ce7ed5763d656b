/*
 * Steps an envelope through off, attack, decay, sustain and release one tick at a time, with a
 * level between 0 and 128 and an output of level times gain. makeEnvelope resets a zeroed record
 * and then converts six parameters into per-tick steps and factors; envTick takes the gate and
 * does the rest. Many tests write the attack stage straight into the record, then count or trace
 * ticks against values worked out by formula.
 */
#include "voice/envelope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {

constexpr int32_t kOff = 0;
constexpr int32_t kAttack = 1;
constexpr int32_t kDecay = 2;
constexpr int32_t kSustain = 3;
constexpr int32_t kRelease = 4;

Envelope makeEnvelope(float attack, float decay, float sustain, float sustainTime, float release,
                      float gain = 128.0f) {
    Envelope env{};
    envReset(env);
    const float p[6] = {attack, decay, sustain, sustainTime, release, gain};
    envSetup(env, p);
    return env;
}

// Ticks with the gate held until the stage leaves `stage`.
int ticksWhileIn(Envelope& env, int32_t stage, int32_t gate, int limit = 100000) {
    // The tick that leaves the stage is counted too, so an attack that peaks at once gives 1. The
    // limit keeps a stage that never ends from hanging the test.
    int ticks = 0;
    while (env.stage == stage && ticks < limit) {
        envTick(env, gate);
        ++ticks;
    }
    return ticks;
}

struct TimingCase {
    float value;
    int attackTicks;
    float releaseFactor;
    int releaseTicks;
};

// 344.5 ticks per second at 44.1 kHz with 128-frame blocks.
TEST(Envelope, TimingTable) {
    const TimingCase cases[] = {
        {0.0f, 1, 0.0f, 1},
        {32.0f, 8, 0.85135f, 87},
        {64.0f, 64, 0.97790f, 621},
        {96.0f, 512, 0.99672f, 4214},
        // The real-valued factor would take 26742.6 ticks; rounded to single
        // precision (0.99948174) it takes 26741.96.
        {127.0f, 3839, 0.99948f, 26742},
    };
    for (const TimingCase& c : cases) {
        Envelope attack = makeEnvelope(c.value, 0.0f, 0.0f, 64.0f, 0.0f);
        // A tick in off without the gate leaves the level at 0, so the attack has the full 128 to
        // climb. At value 32 the step is 16, hence 8 ticks.
        envTick(attack, 0);
        ASSERT_EQ(attack.level, 0.0f);
        attack.stage = kAttack;
        EXPECT_EQ(ticksWhileIn(attack, kAttack, 1), c.attackTicks) << c.value;
        EXPECT_EQ(attack.level, 128.0f);
        EXPECT_EQ(attack.stage, kDecay);

        Envelope release = makeEnvelope(0.0f, 0.0f, 0.0f, 64.0f, c.value);
        EXPECT_NEAR(release.releaseFactor, c.releaseFactor, 5e-6f) << c.value;
        release.stage = kAttack;
        envTick(release, 1);  // attack 0: at the peak in one tick
        ASSERT_EQ(release.level, 128.0f);
        EXPECT_EQ(ticksWhileIn(release, kDecay, 0), 1);  // the gate drop releases at once
        // The tick that saw the gate drop has already applied the release factor once, so it is
        // added here. With release 0 that tick ends in off and the second count is 0.
        const int ticks = 1 + ticksWhileIn(release, kRelease, 0);
        EXPECT_EQ(release.stage, kOff);
        EXPECT_EQ(release.level, 0.0f);
        EXPECT_EQ(ticks, c.releaseTicks) << c.value;
        // 128 * f^n falls to 2^-13 after ln(2^-20) / ln(f) ticks.
        if (c.value > 0.0f) {
            // Value 32 gives 13.863 / 0.16093 = 86.1, rounded up to 87 ticks. Value 0 is left out
            // because its factor of 0 has no finite logarithm.
            const double factor = release.releaseFactor;
            EXPECT_EQ(ticks, std::ceil(std::log(0x1p-20) / std::log(factor)));
        }
    }
}

TEST(Envelope, Conversions) {
    const Envelope env = makeEnvelope(64.0f, 32.0f, 90.0f, 0.0f, 64.0f, 64.0f);
    EXPECT_EQ(env.attackStep, 2.0f);
    // The exponent falls by 2.75 per 32 units of decay. Release follows the same curve: 32 gives
    // 0.85135 in the timing table.
    EXPECT_EQ(env.decayFactor, 1.0f - static_cast<float>(std::exp2(-2.75)));
    EXPECT_EQ(env.sustainLevel, 90.0f);
    EXPECT_EQ(env.gain, 0.5f);
    EXPECT_NEAR(env.sustainFactor, 0.91764f, 5e-6f);
    // The sustain-time scale is the float with bits 0x3AFDF3B6 (about
    // 0.0019375); 64 times it is exact, so the factor at T = 0 is 2^(-64 c)
    // rounded once.
    const double scale = static_cast<double>(std::bit_cast<float>(0x3AFDF3B6u));
    EXPECT_EQ(env.sustainFactor, static_cast<float>(std::exp2(-64.0 * scale)));
    EXPECT_EQ(makeEnvelope(0, 0, 0, 64.0f, 0).sustainFactor, 1.0f);
    EXPECT_NEAR(makeEnvelope(0, 0, 0, 127.0f, 0).sustainFactor, 1.08829f, 5e-6f);
    // exactly 2^(64 * 0.0019375) for a sustain time of 128
    EXPECT_NEAR(makeEnvelope(0, 0, 0, 128.0f, 0).sustainFactor, std::exp2(64 * 0.0019375), 1e-6);
}

TEST(Envelope, SetupAndResetLeaveTheLevelAlone) {
    Envelope env = makeEnvelope(0.0f, 0.0f, 40.0f, 64.0f, 64.0f);
    env.stage = kAttack;
    envTick(env, 1);
    // If set-up recomputed the output, the new gain would make it 128 * 6 / 128 = 6. It has to
    // stay at 128.
    const float p[6] = {1, 2, 3, 4, 5, 6};
    envSetup(env, p);
    EXPECT_EQ(env.stage, kDecay);
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.output, 128.0f);
    envReset(env);
    EXPECT_EQ(env.stage, kOff);
    EXPECT_EQ(env.level, 128.0f);
    // Reset moved the stage to off but kept the level; a tick in off without the gate is what
    // clears it.
    envTick(env, 0);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.output, 0.0f);
}

TEST(Envelope, Attack0AndDecay0DropToSustainInTheSecondTick) {
    Envelope env = makeEnvelope(0.0f, 0.0f, 50.0f, 64.0f, 64.0f, 64.0f);
    envTick(env, 1);  // off with the gate: attack in the same tick
    EXPECT_EQ(env.stage, kDecay);
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.output, 64.0f);
    // Decay 0 has a factor of 0, which would take the level below sustain in one step. It lands on
    // 50 instead, and 50 * 64 / 128 gives 25.
    envTick(env, 1);
    EXPECT_EQ(env.stage, kSustain);
    EXPECT_EQ(env.level, 50.0f);
    EXPECT_EQ(env.output, 25.0f);
}

TEST(Envelope, SustainTime64HoldsTheLevelExactly) {
    Envelope env = makeEnvelope(10.0f, 40.0f, 77.0f, 64.0f, 64.0f, 100.0f);
    env.stage = kAttack;
    ticksWhileIn(env, kAttack, 1);
    ticksWhileIn(env, kDecay, 1);
    ASSERT_EQ(env.stage, kSustain);
    // The sustain factor at time 64 is exactly 1, so applying it for 20000 ticks, about 58
    // seconds, must not drift by a single bit.
    for (int t = 0; t < 20000; ++t) {
        envTick(env, 1);
        ASSERT_EQ(env.level, 77.0f) << t;
        ASSERT_EQ(env.stage, kSustain);
    }
    EXPECT_EQ(env.output, 77.0f * 0.78125f);
}

TEST(Envelope, SustainTimeFadesOrGrowsBackToThePeak) {
    Envelope fading = makeEnvelope(0.0f, 0.0f, 100.0f, 0.0f, 64.0f);
    fading.stage = kAttack;
    envTick(fading, 1);
    envTick(fading, 1);
    ASSERT_EQ(fading.stage, kSustain);
    // 100 * 0.91764^t falls to 2^-13 after ln(100 * 8192) / -ln(0.91764) ticks.
    const int ticks = ticksWhileIn(fading, kSustain, 1);
    EXPECT_NEAR(ticks, std::log(100.0 * 8192.0) / -std::log(0.91764), 1.0);
    EXPECT_EQ(fading.stage, kOff);
    EXPECT_EQ(fading.level, 0.0f);
    EXPECT_EQ(fading.output, 0.0f);
    // Still held: the next tick starts a new attack.
    envTick(fading, 1);
    // Attack 0 peaks within the tick it starts in, so the stage seen afterwards is already decay.
    EXPECT_EQ(fading.stage, kDecay);

    Envelope growing = makeEnvelope(0.0f, 0.0f, 10.0f, 127.0f, 64.0f);
    growing.stage = kAttack;
    envTick(growing, 1);
    envTick(growing, 1);
    // From 10 at 1.08829 per tick the level needs about 31 ticks to reach 128. The rest of the 100
    // show that it stops there and that the stage stays sustain.
    for (int t = 0; t < 100; ++t) envTick(growing, 1);
    EXPECT_EQ(growing.stage, kSustain);
    EXPECT_EQ(growing.level, 128.0f);
}

TEST(Envelope, NoteOffDuringAttackReleasesInTheSameTick) {
    Envelope env = makeEnvelope(64.0f, 64.0f, 64.0f, 64.0f, 32.0f);
    env.stage = kAttack;
    // Attack 64 adds 2 per tick, so ten ticks give 20. The gate drop must then scale that 20
    // without adding another step first.
    for (int t = 0; t < 10; ++t) envTick(env, 1);
    ASSERT_EQ(env.level, 20.0f);
    envTick(env, 0);
    EXPECT_EQ(env.stage, kRelease);
    EXPECT_EQ(env.level, 20.0f * env.releaseFactor);
}

TEST(Envelope, NoteOffInDecayAndSustainReleasesInTheSameTick) {
    // One tick of attack and two of decay leave the level near 115, well above the sustain level
    // of 30. The decay needs about 28 ticks to get there, so 200 ticks end in sustain.
    for (int32_t holdTicks : {3, 200}) {
        Envelope env = makeEnvelope(0.0f, 50.0f, 30.0f, 64.0f, 40.0f);
        env.stage = kAttack;
        for (int t = 0; t < holdTicks; ++t) envTick(env, 1);
        ASSERT_EQ(env.stage, holdTicks == 3 ? kDecay : kSustain);
        const float before = env.level;
        envTick(env, 0);
        EXPECT_EQ(env.stage, kRelease);
        EXPECT_EQ(env.level, before * env.releaseFactor);
    }
}

TEST(Envelope, ReattackStartsFromTheCurrentLevel) {
    Envelope env = makeEnvelope(32.0f, 64.0f, 64.0f, 64.0f, 96.0f);
    env.stage = kAttack;
    // Five steps of 16 reach 80, and 50 release ticks bring that down to about 68. One more step
    // stays below 128, so the sum is not clipped and the stage is still attack.
    for (int t = 0; t < 5; ++t) envTick(env, 1);
    for (int t = 0; t < 50; ++t) envTick(env, 0);
    ASSERT_EQ(env.stage, kRelease);
    const float released = env.level;
    ASSERT_GT(released, 0.0f);
    // The gate back during release: attack in the same tick.
    Envelope gateBack = env;
    envTick(gateBack, 1);
    EXPECT_EQ(gateBack.stage, kAttack);
    EXPECT_EQ(gateBack.level, released + 16.0f);
    // A note-on sets the attack stage directly, keeping the level.
    Envelope noteOn = env;
    noteOn.stage = kAttack;
    envTick(noteOn, 1);
    EXPECT_EQ(noteOn.level, released + 16.0f);
}

// With sustain level 0 the decay hands over only when the level has
// underflowed to exactly 0, passing through subnormal values on the way.
TEST(Envelope, DecayToSustain0EndsOnlyAtExactZero) {
    Envelope env = makeEnvelope(0.0f, 8.0f, 0.0f, 64.0f, 64.0f);
    env.stage = kAttack;
    envTick(env, 1);
    bool sawSubnormal = false;
    int ticks = 0;
    while (env.stage == kDecay && ticks < 1000) {
        envTick(env, 1);
        ++ticks;
        if (env.stage == kDecay) {
            ASSERT_GT(env.level, 0.0f) << ticks;
        }
        // If the processor flushed subnormals to zero, the level would reach 0 around tick 96
        // instead of near 111, and this flag would stay false.
        if (env.level > 0.0f && env.level < FLT_MIN) sawSubnormal = true;
    }
    EXPECT_TRUE(sawSubnormal);
    EXPECT_EQ(env.stage, kSustain);
    EXPECT_EQ(env.level, 0.0f);
    // From 128 to the smallest subnormal at 0.3789 per tick.
    EXPECT_NEAR(ticks, std::log(128.0 / 1.4e-45) / -std::log(env.decayFactor), 2.0);
    envTick(env, 1);
    EXPECT_EQ(env.stage, kOff);
}

TEST(Envelope, OutputIsLevelTimesGain) {
    for (float gain : {0.0f, 1.0f, 64.0f, 127.0f}) {
        Envelope env = makeEnvelope(40.0f, 70.0f, 20.0f, 50.0f, 30.0f, gain);
        env.stage = kAttack;
        // The 300 held ticks run through attack and decay into sustain; the 100 without the gate
        // are enough for release 30 to reach off.
        for (int t = 0; t < 400; ++t) {
            envTick(env, t < 300 ? 1 : 0);
            ASSERT_EQ(env.output, env.level * (gain * 0.0078125f)) << t;
            if (env.level == 0.0f) {
                ASSERT_EQ(env.output, 0.0f);
            }
        }
        EXPECT_EQ(env.stage, kOff);
    }
}

}  // namespace
