#include "voice/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

// Every unit idle: oscillators off, filters bypassed, distortion off, LFOs
// still; envelopes attack in one tick and hold 127.
std::array<float, kVoiceParamCount> idleParams() {
    std::array<float, kVoiceParamCount> p{};
    p[0] = 64.0f;
    p[1] = 64.0f;
    for (int osc : {2, 8, 14}) {
        p[osc + 2] = 64.0f;
        p[osc + 3] = 64.0f;
        p[osc + 4] = 64.0f;
        p[osc + 5] = 127.0f;
    }
    p[27] = 64.0f;
    p[29] = 32.0f;
    for (int env : {32, 38}) {
        p[env + 2] = 127.0f;
        p[env + 3] = 64.0f;
        p[env + 5] = 127.0f;
    }
    return p;
}

struct VoiceFixture {
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    std::vector<float> voiceBuffer = std::vector<float>(kMaxBlockFrames);
    std::vector<float> filterBuffer = std::vector<float>(kMaxBlockFrames);
    std::vector<float> channelBuffer = std::vector<float>(2 * kMaxBlockFrames);

    VoiceFixture() { voiceInit(*voice); }
    VoiceBuffers buffers() { return {voiceBuffer.data(), filterBuffer.data(), channelBuffer.data()}; }
};

struct PanCase {
    float pan;
    float left;
    float right;
};

TEST(VoiceSetup, EqualPowerPan) {
    const PanCase cases[] = {
        {0.0f, 1.0f, 0.0f},
        {64.0f, 0.70710678f, 0.70710678f},
        {128.0f, 0.0f, 1.0f},
        {32.0f, std::sqrt(0.75f), 0.5f},
    };
    for (const PanCase& c : cases) {
        VoiceFixture f;
        auto p = idleParams();
        p[0] = c.pan;
        voiceSetup(*f.voice, p.data(), kRates);
        EXPECT_FLOAT_EQ(f.voice->panLeft, c.left) << c.pan;
        EXPECT_FLOAT_EQ(f.voice->panRight, c.right) << c.pan;
    }
}

struct BalanceCase {
    float balance;
    float mix1;
    float mix2;
};

TEST(VoiceSetup, ParallelBalance) {
    const BalanceCase cases[] = {
        {64.0f, 1.0f, 1.0f},  {0.0f, 1.0f, 0.0f},   {127.0f, 1.0f / 64.0f, 1.0f},
        {32.0f, 1.0f, 0.5f},  {96.0f, 0.5f, 1.0f},  {63.6f, 1.00625f, 1.0f},
    };
    for (const BalanceCase& c : cases) {
        VoiceFixture f;
        auto p = idleParams();
        p[27] = c.balance;
        voiceSetup(*f.voice, p.data(), kRates);
        EXPECT_FLOAT_EQ(f.voice->filterMix1, c.mix1) << c.balance;
        EXPECT_FLOAT_EQ(f.voice->filterMix2, c.mix2) << c.balance;
    }
}

TEST(VoiceSetup, TransposeMovesEveryOscillatorKey) {
    VoiceFixture f;
    auto p = idleParams();
    p[1] = 76.0f;
    p[26] = 2.5f;
    p[58] = 1.0f;
    voiceSetup(*f.voice, p.data(), kRates);
    voiceNoteOn(*f.voice, 60, 100, kRates);
    EXPECT_EQ(f.voice->transpose, 12.0f);
    EXPECT_EQ(f.voice->filterRouting, 2);
    EXPECT_EQ(f.voice->oscKeySync, 1);
    for (const Oscillator& osc : f.voice->osc) EXPECT_EQ(osc.note, 72.0f);
    // A later set-up keys the oscillators from the stored note.
    p[1] = 52.0f;
    voiceSetup(*f.voice, p.data(), kRates);
    for (const Oscillator& osc : f.voice->osc) EXPECT_EQ(osc.note, 48.0f);
}

// Every unit set up in a mode that reads each of its parameters: the
// distortion and the oscillators otherwise ignore some of theirs.
std::array<float, kVoiceParamCount> busyParams() {
    auto p = idleParams();
    for (int osc : {2, 8, 14}) p[osc] = 2.0f;  // pulse
    p[20] = 1.0f;
    p[21] = 80.0f;
    p[22] = 40.0f;
    p[23] = 2.0f;
    p[24] = 50.0f;
    p[25] = 90.0f;
    p[28] = 3.0f;  // crush: drive, coarseness and mask
    p[30] = 20.0f;
    p[31] = 70.0f;
    p[44] = 3.0f;
    p[47] = 60.0f;
    p[50] = 33.0f;
    return p;
}

// A set-up skips units whose inputs are bit for bit those of the last one;
// a voice whose every set-up runs every unit must end in the same record.
// Each parameter moves away and back, the key changes by note-ons and
// transposes, a -0 stands in for a +0 once, and the voice is reset midway.
TEST(VoiceSetup, SkippedUnitsMatchAFullSetUp) {
    VoiceFixture f;
    Voice& cached = *f.voice;
    voiceSetup(cached, busyParams().data(), kRates);
    auto full = std::make_unique<Voice>(cached);
    const auto both = [&](const auto& step) {
        step(cached);
        step(*full);
    };
    const auto setup = [&](const std::array<float, kVoiceParamCount>& p) {
        voiceSetup(cached, p.data(), kRates);
        full->setupDone = 0;
        voiceSetup(*full, p.data(), kRates);
        const auto* a = reinterpret_cast<const unsigned char*>(&cached);
        const auto* b = reinterpret_cast<const unsigned char*>(full.get());
        size_t at = 0;
        while (at < sizeof(Voice) && a[at] == b[at]) ++at;
        ASSERT_EQ(at, sizeof(Voice)) << "first differing byte of the record";
    };
    auto p = busyParams();
    for (int i = 0; i < kVoiceParamCount; ++i) {
        const float old = p[i];
        p[i] = old == 0.0f ? -0.0f : old + 17.0f;
        setup(p);
        p[i] = old;
        setup(p);
        setup(p);
        if (i % 10 == 0) both([&](Voice& v) { voiceNoteOn(v, 40 + i, 90, kRates); });
        if (i % 10 == 5) both([&](Voice& v) { voiceBlockStep(v); });
        if (i == 30) {
            // A reset draws new noise and random seeds; both voices take the same.
            voiceInit(cached);
            *full = cached;
        }
        setup(p);
    }
    for (const float transpose : {70.0f, 64.0f, 70.0f}) {
        p[1] = transpose;
        setup(p);
    }
}

// After a reset every unit is set up again, whatever it held before.
TEST(VoiceSetup, ResetForgetsTheLastSetUp) {
    VoiceFixture f;
    Voice& v = *f.voice;
    const auto p = busyParams();
    voiceSetup(v, p.data(), kRates);
    const auto expected = std::make_unique<Voice>(v);
    for (Oscillator& osc : v.osc) osc.increment = 12345u;
    for (StateVariableFilter& filter : v.filter) filter.freqCoef = 0.5f;
    for (Envelope& env : v.env) env.attackStep = 3.0f;
    for (Lfo& lfo : v.lfo) lfo.increment = 99u;
    v.distortion.crushStep = 7;
    voiceInit(v);
    voiceInit(*expected);
    voiceSetup(v, p.data(), kRates);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v.osc[k].increment, expected->osc[k].increment) << k;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(v.filter[k].freqCoef, expected->filter[k].freqCoef) << k;
        EXPECT_EQ(v.env[k].attackStep, expected->env[k].attackStep) << k;
        EXPECT_EQ(v.lfo[k].increment, expected->lfo[k].increment) << k;
    }
    EXPECT_EQ(v.distortion.crushStep, expected->distortion.crushStep);
}

// Key 69 with every transpose centred plays 220 Hz: increment 21426142.
TEST(VoiceNoteOn, StartsTheNoteAndKeepsTheRest) {
    VoiceFixture f;
    auto p = idleParams();
    voiceSetup(*f.voice, p.data(), kRates);
    Voice& v = *f.voice;
    v.amplitude = 0.3f;
    v.env[0].level = 50.0f;
    v.env[0].stage = 4;
    v.osc[0].phase = 777;
    voiceNoteOn(v, 69, 90, kRates);
    EXPECT_EQ(v.note, 69);
    EXPECT_EQ(v.velocity, 90.0f);
    EXPECT_EQ(v.gate, 1);
    EXPECT_EQ(v.env[0].stage, 1);
    EXPECT_EQ(v.env[1].stage, 1);
    EXPECT_EQ(v.env[0].level, 50.0f);
    EXPECT_EQ(v.amplitude, 0.3f);
    EXPECT_EQ(v.osc[0].phase, 777u);  // key sync off
    EXPECT_EQ(v.osc[0].increment, 21426142u);

    p[58] = 1.0f;
    voiceSetup(v, p.data(), kRates);
    voiceNoteOn(v, 69, 90, kRates);
    for (const Oscillator& osc : v.osc) EXPECT_EQ(osc.phase, 0u);
    voiceRelease(v);
    EXPECT_EQ(v.gate, 0);
}

TEST(VoiceInit, ResetsUnitsButNotTheNote) {
    VoiceFixture f;
    Voice& v = *f.voice;
    v.note = 61;
    v.velocity = 5.0f;
    v.gate = 1;
    v.amplitude = 0.5f;
    v.env[0].stage = 3;
    v.env[0].level = 99.0f;
    v.osc[1].phase = 5;
    v.filter[0].low = 1.0f;
    v.lfo[1].phase = 9;
    v.distortion.holdPhase = 3;
    voiceInit(v);
    EXPECT_EQ(v.note, 61);
    EXPECT_EQ(v.velocity, 5.0f);
    EXPECT_EQ(v.gate, 1);
    EXPECT_EQ(v.amplitude, 0.5f);
    EXPECT_EQ(v.env[0].level, 99.0f);
    EXPECT_EQ(v.env[0].stage, 0);
    EXPECT_EQ(v.osc[1].phase, 0u);
    EXPECT_EQ(v.filter[0].low, 0.0f);
    EXPECT_EQ(v.lfo[1].phase, 0u);
    EXPECT_EQ(v.distortion.holdPhase, 0u);
}

// The step is 1/128 of the distance to envelope 1's output / 128, so a
// 128-frame block lands on it.
TEST(VoiceBlockStep, AmplitudeRampReachesTheEnvelope) {
    VoiceFixture f;
    auto p = idleParams();
    p[37] = 64.0f;  // envelope 1 gain 0.5: output 64 at the peak
    voiceSetup(*f.voice, p.data(), kRates);
    voiceNoteOn(*f.voice, 60, 100, kRates);
    voiceBlockStep(*f.voice);
    EXPECT_EQ(f.voice->env[0].output, 64.0f);
    EXPECT_EQ(f.voice->amplitudeStep, 0.5f * 0.0078125f);
    voiceRender(*f.voice, 128, f.buffers());
    EXPECT_NEAR(f.voice->amplitude, 0.5f, 1e-6f);

    // Half a block gets half way; the step stays 1/128 whatever n is.
    voiceRelease(*f.voice);
    voiceBlockStep(*f.voice);  // release 0: the envelope ends, target 0
    EXPECT_EQ(f.voice->env[0].stage, 0);
    EXPECT_NEAR(f.voice->amplitudeStep, -0.5f / 128.0f, 1e-8f);
    voiceRender(*f.voice, 64, f.buffers());
    EXPECT_NEAR(f.voice->amplitude, 0.25f, 1e-6f);
}

// Bit crush with flip mask 64 turns silence into a constant 1.0, so the
// output shows the ramp and the pan directly: the first frame uses the
// amplitude before the first step, and the voice adds into the buffer.
TEST(VoiceRender, AmplitudeRampAndPanAddIntoTheChannel) {
    VoiceFixture f;
    auto p = idleParams();
    p[0] = 0.0f;    // fully left
    p[28] = 3.0f;   // bit crush
    p[29] = 32.0f;
    p[30] = 0.0f;
    p[31] = 64.0f;  // flip bit 15
    voiceSetup(*f.voice, p.data(), kRates);
    Voice& v = *f.voice;
    v.amplitude = 0.5f;
    v.amplitudeStep = 0.015625f;
    for (int i = 0; i < 16; ++i) {
        f.channelBuffer[2 * i] = 1.0f;
        f.channelBuffer[2 * i + 1] = -2.0f;
    }
    voiceRender(v, 16, f.buffers());
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(f.channelBuffer[2 * i], 1.0f + (0.5f + 0.015625f * static_cast<float>(i))) << i;
        ASSERT_EQ(f.channelBuffer[2 * i + 1], -2.0f) << i;
    }
    EXPECT_EQ(v.amplitude, 0.75f);
}

// A group of voices finishes each voice as it would alone: its distortion,
// then its own ramp, the step added after each frame. Groups of one to
// nine voices (the ramps go four at a time, so two full fours and every
// remainder), each voice with its own amplitude, step, distortion and
// samples, among them -0 and values the steps round.
TEST(VoiceFinish, AGroupFinishesEveryVoiceAsAlone) {
    const float modes[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    for (int count = 1; count <= 9; ++count) {
        std::vector<std::unique_ptr<Voice>> group;
        std::vector<std::unique_ptr<Voice>> alone;
        std::vector<std::vector<float>> groupRows;
        std::vector<std::vector<float>> aloneRows;
        for (int k = 0; k < count; ++k) {
            auto p = idleParams();
            p[28] = modes[k % 5];
            p[29] = 20.0f + 9.0f * static_cast<float>(k);
            p[30] = 70.0f;
            p[31] = 50.0f;
            group.push_back(std::make_unique<Voice>());
            voiceInit(*group.back());
            voiceSetup(*group.back(), p.data(), kRates);
            group.back()->amplitude = 0.1f + 0.0731f * static_cast<float>(k);
            const float direction = k % 2 == 0 ? 1.0f : -1.0f;
            group.back()->amplitudeStep = direction * 0.00123f * static_cast<float>(k + 1);
            alone.push_back(std::make_unique<Voice>(*group.back()));
            std::vector<float> row(kMaxBlockFrames + 1, 99.0f);
            for (int i = 0; i < 131; ++i) {
                const float x = std::sin(0.37f * static_cast<float>(i + 11 * k));
                row[static_cast<size_t>(i)] = i % 17 == 0 ? -0.0f : x;
            }
            groupRows.push_back(row);
            aloneRows.push_back(row);
        }
        std::vector<Voice*> voices;
        std::vector<float*> signals;
        for (int k = 0; k < count; ++k) {
            voices.push_back(group[static_cast<size_t>(k)].get());
            signals.push_back(groupRows[static_cast<size_t>(k)].data());
        }
        voiceFinishGroup(voices.data(), signals.data(), count, 131);
        for (int k = 0; k < count; ++k) {
            const size_t at = static_cast<size_t>(k);
            Voice& v = *alone[at];
            std::vector<float>& want = aloneRows[at];
            distortionRenderMono(v.distortion, want.data(), want.data(), 131);
            float amplitude = v.amplitude;
            for (int i = 0; i < 131; ++i) {
                want[static_cast<size_t>(i)] = want[static_cast<size_t>(i)] * amplitude;
                amplitude += v.amplitudeStep;
            }
            EXPECT_EQ(0, std::memcmp(want.data(), groupRows[at].data(), sizeof(float) * want.size()))
                << "voice " << k << " of " << count;
            EXPECT_EQ(floatBits(amplitude), floatBits(group[at]->amplitude))
                << "voice " << k << " of " << count;
        }
    }
}

// The pan adds each frame's two products alone at every lane width, also
// in the frames that a run of four, eight or sixteen leaves over, and
// nothing past the last frame. The store form writes the bits that adding
// into cleared frames gives: +0 where a product is -0.
TEST(VoiceRender, PanAddsEveryFrameAloneAtEveryWidth) {
    Voice v{};
    v.panLeft = 0.70710677f;
    v.panRight = 0.3f;
    constexpr int n = 45;
    std::vector<float> signal(n);
    std::vector<float> start(2 * n + 2);
    for (int i = 0; i < n; ++i) signal[i] = std::sin(0.37f * static_cast<float>(i)) * 1.7f;
    signal[0] = -0.0f;
    signal[21] = -0.0f;
    signal[44] = -0.0f;
    for (size_t i = 0; i < start.size(); ++i) start[i] = std::cos(0.11f * static_cast<float>(i));
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        for (bool store : {false, true}) {
            std::vector<float> channel = start;
            std::vector<float> before = start;
            if (store) std::fill(before.begin(), before.end() - 2, 0.0f);
            voiceAddPanned(v, signal.data(), channel.data(), n, store);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(floatBits(channel[2 * i]), floatBits(before[2 * i] + signal[i] * v.panLeft))
                    << "width " << width << " store " << store << " frame " << i;
                ASSERT_EQ(floatBits(channel[2 * i + 1]), floatBits(before[2 * i + 1] + signal[i] * v.panRight))
                    << "width " << width << " store " << store << " frame " << i;
            }
            EXPECT_EQ(channel[2 * n], start[2 * n]) << "width " << width;
            EXPECT_EQ(channel[2 * n + 1], start[2 * n + 1]) << "width " << width;
        }
    }
    setVectorWidth(16);
}

TEST(VoiceRender, SilentWithEnvelopeGainZero) {
    VoiceFixture f;
    auto p = idleParams();
    p[2] = 3.0f;  // sine
    p[37] = 0.0f;
    voiceSetup(*f.voice, p.data(), kRates);
    voiceNoteOn(*f.voice, 69, 100, kRates);
    for (int block = 0; block < 4; ++block) {
        voiceBlockStep(*f.voice);
        voiceRender(*f.voice, 128, f.buffers());
    }
    for (float s : f.channelBuffer) ASSERT_EQ(s, 0.0f);
    EXPECT_NE(f.voice->env[0].stage, 0);
}

// Filter routing on a known input, against the filters run by hand.
class FilterRouting : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < n; ++i) input[i] = std::sin(0.3f * static_cast<float>(i)) + 0.25f;
    }
    void configure(Voice& v, float routing, float balance) {
        auto p = idleParams();
        p[20] = 1.0f;  // filter 1 low-pass
        p[21] = 70.0f;
        p[22] = 40.0f;
        p[23] = 3.0f;  // filter 2 high-pass
        p[24] = 50.0f;
        p[25] = 90.0f;
        p[26] = routing;
        p[27] = balance;
        voiceSetup(v, p.data(), kRates);
    }
    static constexpr int n = 100;
    float input[n];
};

TEST_F(FilterRouting, SingleLeavesFilterTwoFrozen) {
    VoiceFixture f;
    configure(*f.voice, 0.0f, 64.0f);
    f.voice->filter[1].low = 0.125f;
    f.voice->filter[1].band = -0.5f;
    StateVariableFilter one = f.voice->filter[0];
    std::vector<float> expected(input, input + n);
    svfRender(one, expected.data(), expected.data(), n);
    std::vector<float> buf(input, input + n);
    filterRoute(*f.voice, buf.data(), f.filterBuffer.data(), n);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(f.voice->filter[1].low, 0.125f);
    EXPECT_EQ(f.voice->filter[1].band, -0.5f);
}

// Routing 1 and 3 (and 256 + 1: only the low byte counts) run the filters
// in series.
TEST_F(FilterRouting, SerialForAnyOtherValue) {
    for (float routing : {1.0f, 3.0f, 257.0f, 255.0f}) {
        VoiceFixture f;
        configure(*f.voice, routing, 64.0f);
        StateVariableFilter one = f.voice->filter[0];
        StateVariableFilter two = f.voice->filter[1];
        std::vector<float> expected(input, input + n);
        svfRender(one, expected.data(), expected.data(), n);
        svfRender(two, expected.data(), expected.data(), n);
        std::vector<float> buf(input, input + n);
        filterRoute(*f.voice, buf.data(), f.filterBuffer.data(), n);
        EXPECT_EQ(buf, expected) << routing;
    }
}

TEST_F(FilterRouting, ParallelMixesBothOutputs) {
    struct Case {
        float routing;
        float balance;
    };
    for (const Case c : {Case{2.0f, 64.0f}, Case{2.0f, 0.0f}, Case{258.0f, 100.0f}}) {
        VoiceFixture f;
        configure(*f.voice, c.routing, c.balance);
        StateVariableFilter one = f.voice->filter[0];
        StateVariableFilter two = f.voice->filter[1];
        std::vector<float> a(input, input + n), b(n);
        svfRender(two, a.data(), b.data(), n);
        svfRender(one, a.data(), a.data(), n);
        std::vector<float> buf(input, input + n);
        filterRoute(*f.voice, buf.data(), f.filterBuffer.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(buf[i], f.voice->filterMix1 * a[i] + f.voice->filterMix2 * b[i]) << i;
        }
        // Filter 2 runs even when its share is 0.
        EXPECT_EQ(f.voice->filter[1].low, two.low);
        EXPECT_EQ(f.voice->filter[1].band, two.band);
        EXPECT_NE(two.band, 0.0f);
    }
}

}  // namespace
