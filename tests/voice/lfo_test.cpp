/*
 * Checks a low-frequency oscillator whose phase is a 32-bit integer with 2^32 as one cycle, so a
 * wrap is plain unsigned overflow. makeLfo resets a zeroed record, stores a random seed and
 * converts seven parameters. A note-on may then restart the phase, and each lfoTick writes the
 * output for the current phase before advancing it. The default rate gives exactly 128 ticks per
 * cycle, which lets many tests index outputs by phase.
 */
#include "voice/lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/dsp_math.h"
#include "tests/support/garbage_record.h"

namespace {

constexpr float kSaw = 0.0f;
constexpr float kTriangle = 1.0f;
constexpr float kSquare = 2.0f;
constexpr float kSine = 3.0f;
constexpr float kSampleHold = 4.0f;
constexpr float kHigh = 0.99999988f;  // 1 - 2^-23

// A test names just the fields it cares about, in declaration order as designated initialisers
// require. The defaults give a free-running sawtooth from 0 to just below 100.
struct LfoParams {
    float wave = kSaw;
    float keySync = 0.0f;
    float oneShot = 0.0f;
    float rate = 64.0f;  // 2^25 per tick: 128 ticks per cycle
    float startPhase = 0.0f;
    float polarity = 0.0f;
    float amount = 100.0f;
};

Lfo makeLfo(const LfoParams& params, uint32_t seed = 1u) {
    Lfo lfo{};
    lfoReset(lfo);
    // Stored after the reset, which draws a seed of its own and would overwrite this one. A fixed
    // seed makes sample and hold repeatable.
    lfo.randomState = seed;
    const float p[7] = {params.wave,       params.keySync,  params.oneShot, params.rate,
                        params.startPhase, params.polarity, params.amount};
    lfoSetup(lfo, p);
    return lfo;
}

std::vector<float> run(Lfo& lfo, int ticks) {
    std::vector<float> out;
    for (int t = 0; t < ticks; ++t) {
        lfoTick(lfo);
        out.push_back(lfo.output);
    }
    return out;
}

struct RateCase {
    float rate;
    double hertz;  // at 44100 / 128 ticks per second
    double tolerance;
};

TEST(Lfo, RateFigures) {
    // The increment is 2^(20 + rate * 10 / 128), so it doubles every 12.8 units. Rate 64 gives
    // 2^25, and 2^32 / 2^25 makes 128 ticks per cycle.
    EXPECT_EQ(makeLfo({.rate = 0.0f}).increment, 1u << 20);
    EXPECT_EQ(makeLfo({.rate = 64.0f}).increment, 1u << 25);
    EXPECT_EQ(makeLfo({.rate = 128.0f}).increment, 1u << 30);
    const RateCase cases[] = {
        {0.0f, 0.084, 0.0005}, {32.0f, 0.48, 0.005}, {64.0f, 2.69, 0.005},
        {96.0f, 15.2, 0.05},   {127.0f, 81.6, 0.05},
    };
    for (const RateCase& c : cases) {
        const double hertz = makeLfo({.rate = c.rate}).increment * (44100.0 / 128.0) / 4294967296.0;
        EXPECT_NEAR(hertz, c.hertz, c.tolerance) << c.rate;
    }
}

struct StartCase {
    float startPhase;
    uint32_t want;
};

TEST(Lfo, StartPhaseConversion) {
    const StartCase cases[] = {
        {0.0f, 0u}, {1.0f, 1u << 25}, {32.0f, 0x40000000u}, {64.0f, 0x80000000u},
        {127.0f, 0xFE000000u}, {128.0f, 0u},  // a whole cycle wraps to 0
    };
    for (const StartCase& c : cases) {
        EXPECT_EQ(makeLfo({.startPhase = c.startPhase}).startPhase, c.want) << c.startPhase;
    }
}

TEST(Lfo, SawtoothClimbsOverOneCycleAndDrops) {
    Lfo lfo = makeLfo({.wave = kSaw, .amount = 100.0f});
    const std::vector<float> out = run(lfo, 260);
    // The phase at tick t is t * 2^25, and its fraction t / 128 is exact in single precision, so
    // equality can be asked for: tick 32 gives 25.
    for (int t = 0; t < 128; ++t) EXPECT_EQ(out[t], static_cast<float>(t) / 128.0f * 100.0f) << t;
    EXPECT_EQ(out[128], 0.0f);
    EXPECT_EQ(out[129], out[1]);
    EXPECT_EQ(out[256], 0.0f);
}

struct PolarityCase {
    float polarity;
    float lowest;
    float highest;
};

TEST(Lfo, PolarityRanges) {
    const PolarityCase cases[] = {
        {0.0f, 0.0f, 127.0f * kHigh},
        {1.0f, -127.0f * kHigh, 0.0f},
        {2.0f, -63.5f, 127.0f * kHigh - 63.5f},
        {3.0f, 0.0f, 127.0f * kHigh},  // any other value is positive
        {1.4f, -127.0f * kHigh, 0.0f},  // rounded
    };
    for (const PolarityCase& c : cases) {
        Lfo lfo = makeLfo({.wave = kSquare, .polarity = c.polarity, .amount = 127.0f});
        const std::vector<float> out = run(lfo, 128);
        // The square is low in its first half. Polarity 1 flips the sign, so that low half, 0,
        // becomes the highest value; polarity 2 subtracts half the amount and starts at -63.5.
        EXPECT_EQ(out[0], c.polarity == 1.0f || c.polarity == 1.4f ? c.highest : c.lowest);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), c.lowest) << c.polarity;
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), c.highest) << c.polarity;
    }
    EXPECT_NEAR(127.0f * kHigh - 63.5f, 63.5f, 2e-5f);
}

// The output is taken before the phase advances: the first tick after a
// key-synced note-on shows the wave at the start phase.
TEST(Lfo, KeySyncStartsAtTheStartPhase) {
    Lfo lfo = makeLfo({.wave = kSquare, .keySync = 1.0f, .startPhase = 64.0f, .amount = 10.0f});
    // Moves the phase away from both 0 and the start phase, so that the note-on has something to
    // undo.
    run(lfo, 37);
    lfoNoteOn(lfo);
    EXPECT_EQ(lfo.phase, 0x80000000u);
    lfoTick(lfo);
    EXPECT_EQ(lfo.output, 10.0f * kHigh);
    EXPECT_EQ(lfo.phase, 0x80000000u + (1u << 25));

    Lfo free = makeLfo({.wave = kSquare, .startPhase = 64.0f, .amount = 10.0f});
    run(free, 37);
    lfoNoteOn(free);
    // Without key sync the note-on leaves the phase where 37 ticks of 2^25 put it, and the start
    // phase plays no part.
    EXPECT_EQ(free.phase, 37u << 25);
}

TEST(Lfo, SetupKeepsTheRunningState) {
    Lfo lfo = makeLfo({.wave = kSampleHold}, 99u);
    run(lfo, 300);
    const Lfo before = lfo;
    const float p[7] = {kSine, 1, 1, 10, 20, 2, 50};
    lfoSetup(lfo, p);
    EXPECT_EQ(lfo.phase, before.phase);
    EXPECT_EQ(lfo.prevPhase, before.prevPhase);
    EXPECT_EQ(lfo.randomState, before.randomState);
    EXPECT_EQ(lfo.output, before.output);
}

struct OneShotCase {
    float wave;
    float endValue;
};

TEST(Lfo, OneShotFreezesAtTheEndOfTheFirstCycle) {
    const OneShotCase cases[] = {
        {kSaw, kHigh}, {kTriangle, 0.0f}, {kSquare, kHigh}, {kSine, 0.5f},
    };
    for (const OneShotCase& c : cases) {
        Lfo lfo = makeLfo({.wave = c.wave, .keySync = 1.0f, .oneShot = 1.0f, .amount = 1.0f});
        lfoNoteOn(lfo);
        // Ticks 0 to 127 show phases 0 to 127/128. The advance in tick 127 would wrap and parks
        // the phase instead, so the frozen value appears from tick 128 on.
        const std::vector<float> out = run(lfo, 1000);
        EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);
        for (int t = 129; t < 1000; ++t) {
            ASSERT_NEAR(out[t], c.endValue, 1e-5f) << c.wave << " " << t;
        }
        // A key-synced note-on starts it again.
        lfoNoteOn(lfo);
        EXPECT_EQ(lfo.phase, 0u);
    }
}

// The wrap parks the phase at 0xFFFFFFFF instead of letting it fall back, so
// sample and hold never sees a wrap: it holds the value drawn at note-on.
TEST(Lfo, OneShotSampleAndHoldKeepsItsLastValue) {
    Lfo lfo = makeLfo({.wave = kSampleHold, .keySync = 1.0f, .oneShot = 1.0f, .amount = 1.0f}, 3u);
    lfoNoteOn(lfo);
    const std::vector<float> out = run(lfo, 500);
    EXPECT_EQ(out[0], phaseFraction(nextRandom(3u)));
    for (int t = 1; t < 500; ++t) ASSERT_EQ(out[t], out[0]) << t;
    // A state one step from the seed shows that a single draw was made in 500 ticks, which equal
    // outputs alone would not prove.
    EXPECT_EQ(lfo.randomState, nextRandom(3u));
}

TEST(Lfo, OneShotTriangleRisesFallsAndStaysAtZero) {
    Lfo lfo = makeLfo({.wave = kTriangle, .keySync = 1.0f, .oneShot = 1.0f, .amount = 1.0f});
    lfoNoteOn(lfo);
    const std::vector<float> out = run(lfo, 600);
    EXPECT_EQ(out[0], 0.0f);
    for (int t = 1; t <= 64; ++t) EXPECT_GT(out[t], out[t - 1]) << t;
    EXPECT_EQ(out[64], kHigh);  // half a cycle
    for (int t = 65; t < 128; ++t) EXPECT_LT(out[t], out[t - 1]) << t;
    EXPECT_NEAR(out[127], 1.0f / 64.0f, 1e-6f);
    for (int t = 128; t < 600; ++t) ASSERT_EQ(out[t], 0.0f) << t;
}

// rate 50 does not divide the cycle into whole ticks, so the wraps fall at
// irregular tick counts.
TEST(Lfo, SampleAndHoldChangesExactlyOncePerCycle) {
    const uint32_t seed = 0xC0FFEEu;
    Lfo lfo = makeLfo({.wave = kSampleHold, .keySync = 1.0f, .rate = 50.0f, .amount = 1.0f}, seed);
    run(lfo, 10);
    lfoNoteOn(lfo);

    // From here the loop predicts each draw from its own copies of the random state and phase.
    // They are taken after the note-on, so draws made in the first ten ticks do not matter.
    uint32_t expected = lfo.randomState;
    uint32_t phase = lfo.phase;
    bool wrappedBefore = true;  // the note-on draws at the next tick
    int changes = 0;
    for (int t = 0; t < 5000; ++t) {
        const float previous = lfo.output;
        lfoTick(lfo);
        if (wrappedBefore) expected = nextRandom(expected);
        ASSERT_EQ(lfo.output, phaseFraction(expected)) << t;
        if (lfo.output != previous) ++changes;
        const uint32_t next = phase + lfo.increment;
        // Unsigned addition wraps modulo 2^32, so a sum smaller than the old phase means a cycle
        // ended. The new value is drawn in the tick after that.
        wrappedBefore = next < phase;
        phase = next;
    }
    const double cycles = 5000.0 * lfo.increment / 4294967296.0;
    // A cycle takes about 273 ticks, so 5000 ticks hold 18.3 cycles: 18 wraps and the draw after
    // the note-on give 19 changes.
    EXPECT_NEAR(changes, cycles + 1.0, 1.0);
}

TEST(Lfo, SineStartsAtHalfAndRisesFirst) {
    Lfo lfo = makeLfo({.wave = kSine, .amount = 1.0f});
    const std::vector<float> out = run(lfo, 128);
    EXPECT_EQ(out[0], 0.5f);
    for (int t = 0; t < 128; ++t) {
        ASSERT_NEAR(out[t], 0.5 + 0.5 * std::sin(6.283185307179586 * t / 128.0), 5e-6) << t;
    }
}

// Wave numbers act by their low 3 bits; 5..7 carry no shape and rest at the
// offset.
TEST(Lfo, WaveNumbersAreMasked) {
    for (float wave : {5.0f, 6.0f, 7.0f, 13.0f}) {
        // 13 & 7 is 5, so 13 rests as well. With no wave the output is the offset of polarity 2,
        // -40 / 2 = -20.
        Lfo lfo = makeLfo({.wave = wave, .polarity = 2.0f, .amount = 40.0f});
        for (float y : run(lfo, 200)) ASSERT_EQ(y, -20.0f) << wave;
    }
    Lfo eight = makeLfo({.wave = 8.0f});
    Lfo zero = makeLfo({.wave = kSaw});
    EXPECT_EQ(run(eight, 300), run(zero, 300));
    Lfo twelve = makeLfo({.wave = 12.0f}, 5u);
    Lfo four = makeLfo({.wave = kSampleHold}, 5u);
    EXPECT_EQ(run(twelve, 300), run(four, 300));
}

TEST(Lfo, ResetRestartsThePhaseAndDrawsASeed) {
    useDeterministicSeeds(11);
    const uint32_t first = cycleCounterSeed();
    // Starting the sequence again makes the reset draw the same first seed that was just read.
    useDeterministicSeeds(11);
    Lfo lfo{};
    lfo.phase = 5u;
    lfo.prevPhase = 6u;
    lfo.increment = 7u;
    lfoReset(lfo);
    setSeedSource(nullptr);
    EXPECT_EQ(lfo.phase, 0u);
    EXPECT_EQ(lfo.prevPhase, 0u);
    EXPECT_EQ(lfo.randomState, first);
    EXPECT_EQ(lfo.increment, 7u);
}

// Reset and set-up give the same outputs whatever the record held before.
TEST(Lfo, ResetAndSetupIgnoreEarlierBytes) {
    for (float wave : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
        garbage::expectInitIgnoresEarlierBytes<Lfo>([&](Lfo& lfo) {
            // Set inside the callback so that each run starts from the same seed. Otherwise sample
            // and hold could differ between runs for a reason unrelated to the earlier bytes.
            useDeterministicSeeds(1);
            lfoReset(lfo);
            const float p[7] = {wave, 1.0f, 0.0f, 90.0f, 10.0f, 2.0f, 100.0f};
            lfoSetup(lfo, p);
            lfoNoteOn(lfo);
            std::vector<float> out;
            // Rate 90 gives about 31 ticks per cycle, so 60 ticks include a wrap and, for sample
            // and hold, a second draw.
            for (int i = 0; i < 60; ++i) {
                lfoTick(lfo);
                out.push_back(lfo.output);
            }
            return out;
        });
    }
    setSeedSource(nullptr);
}

}  // namespace
