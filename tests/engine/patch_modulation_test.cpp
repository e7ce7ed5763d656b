#include "engine/patch_modulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/synth_engine.h"
#include "tests/engine/engine_test_support.h"

using namespace enginetest;

namespace {

struct ClampCase {
    float in;
    uint32_t outBits;
};

TEST(ClampParameter, WorksOnTheBits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ClampCase cases[] = {
        {-0.0f, 0x00000000u},
        {-5.0f, 0x00000000u},
        {-inf, 0x00000000u},
        {-nan, 0x00000000u},
        {0.0f, 0x00000000u},
        {1.0e-40f, floatBits(1.0e-40f)},
        {64.5f, floatBits(64.5f)},
        {128.0f, 0x43000000u},
        {std::nextafter(128.0f, 200.0f), 0x43000000u},
        {1.0e30f, 0x43000000u},
        {inf, 0x43000000u},
        {nan, 0x43000000u},
    };
    for (const ClampCase& c : cases) {
        EXPECT_EQ(floatBits(clampParameter(c.in)), c.outBits) << c.in;
    }
}

// Every byte value at every position of the sixteen-at-a-time conversion,
// for lengths that end on a block and lengths whose last block overlaps;
// the floats on either side of the destination stay untouched, and the
// bytes on either side of the source (200, which converts to 127) must not
// land in it.
TEST(ParameterBytes, MatchesTheByteRuleAndStaysInBounds) {
    constexpr float kSentinel = -7.0f;
    for (const int count : {16, 17, 25, 31, 32, 59}) {
        for (int shift = 0; shift < 256; shift += 37) {
            std::vector<uint8_t> bytes(static_cast<size_t>(count) + 2, 200);
            for (int i = 0; i < count; ++i) bytes[i + 1] = static_cast<uint8_t>(i * 53 + shift);
            std::vector<float> out(static_cast<size_t>(count) + 2, kSentinel);
            parameterBytes(bytes.data() + 1, out.data() + 1, count);
            EXPECT_EQ(out.front(), kSentinel) << count;
            EXPECT_EQ(out.back(), kSentinel) << count;
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(floatBits(out[i + 1]), floatBits(parameterByte(bytes[i + 1])))
                    << "count " << count << " index " << i << " byte " << int{bytes[i + 1]};
            }
        }
    }
    EXPECT_EQ(parameterByte(126), 126.0f);
    EXPECT_EQ(parameterByte(127), 127.0f);
    EXPECT_EQ(parameterByte(128), 127.0f);
    EXPECT_EQ(parameterByte(255), 127.0f);
}

TEST(PatchLookup, ReadsTheLittleEndianOffsetTable) {
    TestPatch a = sinePatch();
    TestPatch b = sinePatch();
    a.mods = {{1, 2, 3}, {4, 5, 6}};
    b.params[0] = 99;
    const std::vector<uint8_t> bank = buildPatchBank({a, b});
    EXPECT_EQ(patchLookup(bank.data(), 0), bank.data() + 8);
    EXPECT_EQ(patchLookup(bank.data(), 1), bank.data() + 8 + 86 + 6);
    EXPECT_EQ(patchLookup(bank.data(), 1)[0], 99);
    const ModEntry e = patchModEntry(patchLookup(bank.data(), 0), 1);
    EXPECT_EQ(e.source, 4);
    EXPECT_EQ(e.amount, 5);
    EXPECT_EQ(e.destination, 6);
}

// One voice on channel 0 and the channel itself, with the fields that the
// sources read set by hand.
class Modulation : public ::testing::Test {
protected:
    void load(const TestPatch& patch) {
        bank = buildPatchBank({patch});
        engine->init(bank.data(), 44100);
        engine->voiceChannel[0] = 0;
        Voice& v = engine->voices[0];
        v.velocity = 33.0f;
        v.note = 70;
        v.env[0].output = 12.5f;
        v.env[1].output = 40.25f;
        v.lfo[0].output = -7.5f;
        v.lfo[1].output = 3.0f;
        for (int k = 0; k < 7; ++k) engine->controls[0].controller[k] = static_cast<uint8_t>(10 * (k + 1));
    }
    float voiceParam(int index) {
        updateVoice(*engine, 0);
        return engine->voiceParams[0][index];
    }
    float channelParam(int index) {
        updateChannel(*engine, 0);
        return engine->channelParams[0][index - kFirstChannelParam];
    }
    std::vector<uint8_t> bank;
    std::unique_ptr<SynthEngine> engine = makeEngine();
};

struct SourceCase {
    uint8_t source;
    float value;  // what the source reads in the fixture
};

// Amount 127 scales by 63/64; every product here is exact.
TEST_F(Modulation, VoiceSources) {
    const SourceCase cases[] = {
        {0, 33.0f},  {1, 10.0f},  {7, 70.0f},   {8, 12.5f},  {9, 40.25f},
        {10, 0.0f},  // -7.5 clamps to 0
        {11, 3.0f},  {12, 44.0f}, {13, 44.0f}, {255, 44.0f},
    };
    for (const SourceCase& c : cases) {
        TestPatch p = sinePatch();
        p.params[22] = 0;
        p.mods = {{c.source, 127, 22}};
        load(p);
        EXPECT_EQ(voiceParam(22), c.value * 0.984375f) << int(c.source);
    }
}

TEST_F(Modulation, NegativeLfoAddsBelowTheBase) {
    TestPatch p = sinePatch();
    p.params[22] = 20;
    p.mods = {{10, 0, 22}};  // amount 0: factor -1, -(-7.5)
    load(p);
    EXPECT_EQ(voiceParam(22), 27.5f);
}

TEST_F(Modulation, NoteSourceCentresOnNote48) {
    TestPatch p = sinePatch();
    p.params[22] = 10;
    p.mods = {{12, 96, 22}};  // factor 0.5
    load(p);
    engine->voices[0].note = 48;
    EXPECT_EQ(voiceParam(22), 10.0f);
    engine->voices[0].note = 112;
    EXPECT_EQ(voiceParam(22), 74.0f);
}

// Base 100, +63 then -50: the first sum saturates at 128, so 78; the
// reverse order never leaves the range and gives 113. Controller 1 reads 64.
TEST_F(Modulation, ClampAfterEveryEntry) {
    const std::array<uint8_t, 3> plus63{1, 127, 0};
    const std::array<uint8_t, 3> minus50{1, 14, 0};
    struct OrderCase {
        bool plusFirst;
        float expected;
    };
    for (const OrderCase c : {OrderCase{true, 78.0f}, OrderCase{false, 113.0f}}) {
        for (uint8_t dst : {uint8_t{22}, uint8_t{63}}) {
            TestPatch p = sinePatch();
            p.params[dst] = 100;
            auto a = plus63, b = minus50;
            a[2] = b[2] = dst;
            p.mods = c.plusFirst ? std::vector{a, b} : std::vector{b, a};
            load(p);
            engine->controls[0].controller[0] = 64;
            const float got = dst < kFirstChannelParam ? voiceParam(dst) : channelParam(dst);
            EXPECT_EQ(got, c.expected) << int(dst) << " " << c.plusFirst;
        }
    }
}

TEST_F(Modulation, NegativeSumGivesPositiveZero) {
    for (uint8_t dst : {uint8_t{22}, uint8_t{63}}) {
        TestPatch p = sinePatch();
        p.params[dst] = 10;
        p.mods = {{1, 0, dst}};  // -controller 1 (10)
        load(p);
        const float got = dst < kFirstChannelParam ? voiceParam(dst) : channelParam(dst);
        EXPECT_EQ(floatBits(got), 0u) << int(dst);
    }
}

TEST_F(Modulation, AmountSixtyFourContributesNothing) {
    TestPatch p = sinePatch();
    p.params[22] = 17;
    p.params[63] = 19;
    for (uint8_t source : {0, 1, 8, 10, 12}) p.mods.push_back({source, 64, 22});
    p.mods.push_back({7, 64, 63});
    load(p);
    EXPECT_EQ(voiceParam(22), 17.0f);
    EXPECT_EQ(channelParam(63), 19.0f);
}

// Destinations 84 and above exist in neither pass; channel destinations are
// not voice parameters; the channel pass skips non-controller sources.
TEST_F(Modulation, EntriesOutsideTheirPassAreSkipped) {
    TestPatch p = sinePatch();
    p.params[63] = 5;
    p.mods = {{1, 127, 84}, {1, 127, 85}, {1, 0, 200}, {1, 127, 255},
              {0, 127, 63},  {8, 127, 63}, {10, 127, 63}, {12, 127, 63}, {13, 127, 63}};
    load(p);
    updateVoice(*engine, 0);
    updateChannel(*engine, 0);
    for (int i = 0; i < kVoiceParamCount; ++i) {
        EXPECT_EQ(engine->voiceParams[0][i], static_cast<float>(p.params[i])) << i;
    }
    for (int i = 0; i < kChannelParamCount; ++i) {
        EXPECT_EQ(engine->channelParams[0][i], static_cast<float>(p.params[kFirstChannelParam + i]))
            << i;
    }
}

// Channel gain 0 plus controller 7 (127 after init) at
// amount 127 gives 127 * 63/64.
TEST_F(Modulation, ChannelGainFromController7) {
    TestPatch p = sinePatch();
    p.params[59] = 0;
    p.mods = {{7, 127, 59}};
    bank = buildPatchBank({p});
    engine->init(bank.data(), 44100);
    updateChannel(*engine, 0);
    EXPECT_EQ(engine->channelParams[0][0], 125.015625f);
    EXPECT_EQ(engine->channels[0].mainGain, 125.015625f * 0.0078125f * 0.6f);
}

// The channel pass skips when it would read what it read last time. Each
// input in turn moves and comes back: a controller a modulation reads, one
// it does not, a parameter byte edited in place, the program, a re-init;
// after every pass the channel holds what a fresh engine builds from the
// same bank and controls.
TEST_F(Modulation, ChannelPassFollowsEveryInput) {
    TestPatch a = sinePatch();
    TestPatch b = sinePatch();
    a.params[59] = 20;
    a.params[60] = 30;
    a.mods = {{7, 127, 59}, {2, 100, 61}};
    b.params[59] = 90;
    b.params[61] = 5;
    bank = buildPatchBank({a, b});
    engine->init(bank.data(), 44100);
    const auto fresh = makeEngine();
    const auto check = [&](const char* step) {
        updateChannel(*engine, 0);
        fresh->init(bank.data(), 44100);
        fresh->controls[0] = engine->controls[0];
        updateChannel(*fresh, 0);
        for (int i = 0; i < kChannelParamCount; ++i) {
            EXPECT_EQ(floatBits(engine->channelParams[0][i]), floatBits(fresh->channelParams[0][i]))
                << step << " parameter " << i;
        }
        const Channel& got = engine->channels[0];
        const Channel& want = fresh->channels[0];
        EXPECT_EQ(floatBits(got.mainGain), floatBits(want.mainGain)) << step;
        EXPECT_EQ(floatBits(got.reverbLevel), floatBits(want.reverbLevel)) << step;
        EXPECT_EQ(floatBits(got.delayLevel), floatBits(want.delayLevel)) << step;
    };
    uint8_t* liveA = bank.data() + 8;  // patch 0's bytes, edited in place
    check("first");
    check("again");
    for (const uint8_t value : {40, 127, 40}) {
        engine->controls[0].controller[6] = value;
        check("controller 7");
    }
    for (const uint8_t value : {0, 90, 20}) {
        engine->controls[0].controller[1] = value;
        check("controller 2");
    }
    engine->controls[0].controller[3] = 77;
    check("unread controller");
    for (const uint8_t value : {64, 1, 30}) {
        liveA[60] = value;
        check("edited byte");
    }
    for (const uint8_t program : {1, 0, 1, 0}) {
        engine->controls[0].program = program;
        check("program");
    }
    engine->init(bank.data(), 44100);
    engine->channelParams[0][0] = -1.0f;
    check("re-init");
}

// Block after block the voice pass and the set-up it drives give what one
// pass on a fresh engine gives for the same inputs, whichever input moved:
// the modulation sources (two entries chained on one destination among
// them), an edited byte that an entry sets or that none sets, the program,
// the note, and a voice reset.
TEST_F(Modulation, VoicePassFollowsEveryInput) {
    TestPatch a = sinePatch();
    TestPatch b = sinePatch();
    a.params[20] = 70;  // filter 1 cutoff, set by two entries
    a.params[0] = 30;   // pan, set by none
    a.mods = {{8, 100, 20}, {2, 20, 20}, {10, 90, 5}, {7, 127, 59}};
    b.params[20] = 50;
    b.mods = {{9, 80, 21}};
    bank = buildPatchBank({a, b});
    engine->init(bank.data(), 44100);
    engine->voiceChannel[0] = 0;
    Voice& voice = engine->voices[0];
    voice.note = 60;
    const auto fresh = makeEngine();
    const auto check = [&](const char* step) {
        updateVoice(*engine, 0);
        fresh->init(bank.data(), 44100);
        fresh->voiceChannel[0] = 0;
        fresh->controls[0] = engine->controls[0];
        Voice& want = fresh->voices[0];
        want.note = voice.note;
        want.velocity = voice.velocity;
        for (int k = 0; k < 2; ++k) {
            want.env[k].output = voice.env[k].output;
            want.lfo[k].output = voice.lfo[k].output;
        }
        updateVoice(*fresh, 0);
        for (int i = 0; i < kVoiceParamCount; ++i) {
            EXPECT_EQ(floatBits(engine->voiceParams[0][i]), floatBits(fresh->voiceParams[0][i]))
                << step << " parameter " << i;
        }
        EXPECT_EQ(floatBits(voice.panLeft), floatBits(want.panLeft)) << step;
        EXPECT_EQ(floatBits(voice.transpose), floatBits(want.transpose)) << step;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(floatBits(voice.osc[k].note), floatBits(want.osc[k].note)) << step;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&voice.filter[k], &want.filter[k], sizeof want.filter[k]), 0) << step << k;
            // The LFOs' set-up fields (their random states follow the seeds).
            EXPECT_EQ(voice.lfo[k].increment, want.lfo[k].increment) << step << k;
            EXPECT_EQ(voice.lfo[k].wave, want.lfo[k].wave) << step << k;
            EXPECT_EQ(floatBits(voice.lfo[k].scale), floatBits(want.lfo[k].scale)) << step << k;
            EXPECT_EQ(floatBits(voice.lfo[k].offset), floatBits(want.lfo[k].offset)) << step << k;
        }
    };
    uint8_t* liveA = bank.data() + 8;  // patch 0's bytes, edited in place
    check("first");
    check("again");
    for (const float level : {30.0f, 0.0f, 127.5f}) {
        voice.env[0].output = level;
        check("envelope 1");
    }
    for (const uint8_t value : {0, 127, 64}) {
        engine->controls[0].controller[1] = value;
        check("controller 2");
    }
    voice.lfo[0].output = -20.0f;
    check("lfo 1");
    for (const uint8_t value : {90, 10}) {
        liveA[20] = value;
        check("edited modulated byte");
        liveA[0] = value;
        check("edited plain byte");
    }
    for (const uint8_t program : {1, 0, 1, 0}) {
        engine->controls[0].program = program;
        check("program");
    }
    voice.note = 72;
    check("note");
    voiceInit(voice);
    check("voice reset");
}

TEST_F(Modulation, FreeVoiceIsLeftAlone) {
    load(sinePatch());
    engine->voiceChannel[0] = kFreeVoice;
    engine->voiceParams[0][5] = -3.0f;
    updateVoice(*engine, 0);
    EXPECT_EQ(engine->voiceParams[0][5], -3.0f);
}

// The pass inside a note-on sees the voice's previous velocity; the next
// block start sees the new one.
TEST_F(Modulation, NoteOnPassSeesThePreviousVelocity) {
    TestPatch p = sinePatch(1);
    p.params[22] = 0;
    p.mods = {{0, 127, 22}};
    bank = buildPatchBank({p});
    engine->init(bank.data(), 44100);
    engine->setGlobalParams(neutralGlobals().data());
    midi(*engine, {0x90, 60, 64});
    EXPECT_EQ(engine->voiceParams[0][22], 0.0f);
    std::vector<float> out(256);
    engine->render(out.data(), 128, nullptr, 0);
    EXPECT_EQ(engine->voiceParams[0][22], 63.0f);
    midi(*engine, {0x90, 62, 32});
    EXPECT_EQ(engine->voiceParams[0][22], 63.0f);
    engine->render(out.data(), 128, nullptr, 0);
    EXPECT_EQ(engine->voiceParams[0][22], 31.5f);
}

// The program selects the patch of both passes from the next update.
TEST_F(Modulation, ProgramSelectsThePatch) {
    TestPatch a = sinePatch();
    TestPatch b = sinePatch();
    a.params[22] = 11;
    b.params[22] = 22;
    b.params[63] = 33;
    bank = buildPatchBank({a, b});
    engine->init(bank.data(), 44100);
    engine->voiceChannel[0] = 0;
    EXPECT_EQ(voiceParam(22), 11.0f);
    engine->controls[0].program = 1;
    EXPECT_EQ(voiceParam(22), 22.0f);
    EXPECT_EQ(channelParam(63), 33.0f);
}

}  // namespace
