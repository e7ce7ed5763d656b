#include "engine/synth_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "player/song_image.h"
#include "tools/songtools/song_source.h"
#include "tools/songtools/song_writer.h"
#include "tests/engine/engine_test_support.h"

using namespace enginetest;

namespace {

struct RateCase {
    int32_t sampleRate;
    int32_t blockSize;
};

class RateConstantsTest : public ::testing::TestWithParam<RateCase> {};

// rate * 128 / 44100 + 0.5, ties to even: 44100, 22050 and 11025 are ties.
TEST_P(RateConstantsTest, BlockSizeAndScales) {
    const RateCase c = GetParam();
    for (const RateConstants& r :
         {computeRateConstants(c.sampleRate), computeRateConstantsSingle(c.sampleRate)}) {
        EXPECT_EQ(r.blockSize, c.blockSize);
        EXPECT_LE(r.blockSize, kMaxBlockFrames);
        EXPECT_FLOAT_EQ(r.rateScale, 44100.0f / static_cast<float>(c.sampleRate));
        const double x = 2.0 * std::numbers::pi * 150.0 / c.sampleRate;
        EXPECT_NEAR(r.boostSin, std::sin(x), 1e-6);
        EXPECT_NEAR(r.boostCos, std::cos(x), 1e-6);
        EXPECT_NEAR(r.middleCStep, 261.6255798 * 2147483648.0 / c.sampleRate,
                    1e-6 * r.middleCStep);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateConstantsTest,
                         ::testing::Values(RateCase{44100, 128}, RateCase{22050, 64},
                                           RateCase{48000, 140}, RateCase{32000, 93},
                                           RateCase{96000, 279}, RateCase{11025, 32},
                                           RateCase{8000, 24}, RateCase{96469, 281},
                                           RateCase{192000, 558}));

// The work buffers hold the block of the highest rate the engine runs at.
TEST(RateConstants, TheLongestBlockFitsTheWorkBuffers) {
    EXPECT_LE(computeRateConstants(kMaxSampleRate).blockSize, kMaxBlockFrames);
    EXPECT_LE(computeRateConstantsSingle(kMaxSampleRate).blockSize, kMaxBlockFrames);
}

// Both ways of computing give the exact values the engine holds before its
// first init.
TEST(RateConstants, At44100EqualThePreInitValues) {
    const RateConstants preInit{};
    for (const RateConstants& r : {computeRateConstants(44100), computeRateConstantsSingle(44100)}) {
        EXPECT_EQ(floatBits(r.middleCStep), floatBits(preInit.middleCStep));
        EXPECT_EQ(floatBits(r.rateScale), floatBits(preInit.rateScale));
        EXPECT_EQ(floatBits(r.boostSin), floatBits(preInit.boostSin));
        EXPECT_EQ(floatBits(r.boostCos), floatBits(preInit.boostCos));
        EXPECT_EQ(r.blockSize, preInit.blockSize);
    }
    EXPECT_EQ(preInit.middleCStep, 12740060.0f);
}

TEST(RateConstants, At22050) {
    const RateConstants r = computeRateConstants(22050);
    EXPECT_EQ(r.rateScale, 2.0f);
    EXPECT_EQ(r.middleCStep, 25480120.0f);
}

// Init at rates whose blocks once ran past the work buffers (96469 Hz gives
// 281 frames, 192000 Hz 558) and at rates outside the range: each renders
// whole blocks of a sounding note within the buffers, with finite output
// (under AddressSanitizer any write past a buffer fails the test).
TEST(EngineRates, EverySampleRateRendersWithinTheBuffers) {
    useDeterministicSeeds(1);
    const std::vector<uint8_t> bank = buildPatchBank({sinePatch()});
    const std::array<uint8_t, 22> globals = neutralGlobals();
    struct Case {
        int32_t rate;
        int32_t heldRate;
    };
    const Case cases[] = {{96469, 96469},          {192000, 192000},   {192001, kMaxSampleRate},
                          {INT32_MAX, kMaxSampleRate}, {0, kMinSampleRate}, {-44100, kMinSampleRate},
                          {INT32_MIN, kMinSampleRate}};
    auto engine = makeEngine();
    std::vector<float> out(2 * 3 * kMaxBlockFrames);
    for (const Case& c : cases) {
        engine->init(bank.data(), c.rate);
        engine->setGlobalParams(globals.data());
        EXPECT_EQ(engine->sampleRate, c.heldRate) << c.rate;
        EXPECT_EQ(engine->blockSize(), computeRateConstants(c.heldRate).blockSize) << c.rate;
        midi(*engine, {0x90, 60, 127});
        engine->render(out.data(), 3 * engine->blockSize(), nullptr, 0);
        float peak = 0.0f;
        for (int i = 0; i < 2 * 3 * engine->blockSize(); ++i) {
            ASSERT_TRUE(std::isfinite(out[size_t(i)])) << c.rate << " sample " << i;
            peak = std::max(peak, std::fabs(out[size_t(i)]));
        }
        EXPECT_GT(peak, 0.01f) << c.rate << ": the note must sound";
    }
    setSeedSource(nullptr);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        useDeterministicSeeds(1);
        bank = buildPatchBank(patches);
        globals = neutralGlobals();
        engine->init(bank.data(), 44100);
    }
    void TearDown() override { setSeedSource(nullptr); }

    void start(const std::vector<TestPatch>& newPatches) {
        patches = newPatches;
        bank = buildPatchBank(patches);
        engine->init(bank.data(), 44100);
        engine->setGlobalParams(globals.data());
    }

    std::vector<float> renderInterleaved(int frames) {
        std::vector<float> out(2 * frames, -99.0f);
        engine->render(out.data(), frames, nullptr, 0);
        return out;
    }

    std::vector<TestPatch> patches{sinePatch()};
    std::vector<uint8_t> bank;
    std::array<uint8_t, 22> globals{};
    std::unique_ptr<SynthEngine> engine = makeEngine();
};

TEST_F(EngineTest, QueriesAfterInit) {
    int32_t usage[17];
    int32_t programs[16];
    std::memset(usage, 0x55, sizeof usage);
    std::memset(programs, 0x55, sizeof programs);
    engine->voiceUsage(usage);
    engine->programs(programs);
    for (int32_t u : usage) EXPECT_EQ(u, 0);
    for (int32_t p : programs) EXPECT_EQ(p, 0);
    EXPECT_EQ(engine->blockSize(), 128);
    for (const ChannelControls& c : engine->controls) {
        for (int k = 0; k < 6; ++k) EXPECT_EQ(c.controller[k], 0);
        EXPECT_EQ(c.controller[6], 127);
    }
    for (int32_t ch : engine->voiceChannel) EXPECT_EQ(ch, kFreeVoice);
}

TEST_F(EngineTest, VoiceUsageCountsPerChannel) {
    start({sinePatch()});
    midi(*engine, {0x90, 60, 100, 0x93, 60, 100, 62, 100, 0x9F, 70, 100});
    int32_t usage[17];
    engine->voiceUsage(usage);
    EXPECT_EQ(usage[0], 1);
    EXPECT_EQ(usage[3], 2);
    EXPECT_EQ(usage[15], 1);
    EXPECT_EQ(usage[16], 4);
}

TEST_F(EngineTest, SilentUntilGlobalParamsAreSet) {
    engine->init(bank.data(), 44100);
    midi(*engine, {0x90, 69, 100});
    for (float s : renderInterleaved(1024)) ASSERT_EQ(s, 0.0f);
    engine->setGlobalParams(globals.data());
    float peak = 0.0f;
    for (float s : renderInterleaved(1024)) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f);
}

// A note-on between two render calls that share a block is heard from the
// next block start: the output is the note-on-at-start render delayed by
// exactly one block.
TEST_F(EngineTest, EventBetweenCallsIsHeardFromTheNextBlock) {
    start({sinePatch()});
    midi(*engine, {0x90, 69, 100});
    const std::vector<float> reference = renderInterleaved(200);

    start({sinePatch()});
    std::vector<float> out = renderInterleaved(100);
    midi(*engine, {0x90, 69, 100});
    EXPECT_EQ(engine->blockRemaining, 28);
    const std::vector<float> second = renderInterleaved(100);
    out.insert(out.end(), second.begin(), second.end());
    EXPECT_EQ(engine->blockRemaining, 56);

    for (int i = 0; i < 2 * 128; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (int i = 2 * 128; i < 2 * 200; ++i) ASSERT_EQ(out[i], reference[i - 2 * 128]) << i;
    EXPECT_NE(out[2 * 129], 0.0f);
}

TEST_F(EngineTest, CountZeroStartsNoBlock) {
    start({sinePatch()});
    engine->render(nullptr, 0, nullptr, 0);
    EXPECT_EQ(engine->blockRemaining, 0);
}

// Split mode delivers the same frames as interleaved mode; with add set it
// adds them to what the buffers hold.
TEST_F(EngineTest, SplitModeOverwritesOrAdds) {
    constexpr int kFrames = 300;
    start({sinePatch()});
    midi(*engine, {0x90, 69, 100, 0x90, 76, 80});
    const std::vector<float> interleaved = renderInterleaved(kFrames);

    for (int add : {0, 1}) {
        start({sinePatch()});
        midi(*engine, {0x90, 69, 100, 0x90, 76, 80});
        std::vector<float> left(kFrames), right(kFrames);
        for (int k = 0; k < kFrames; ++k) {
            left[k] = 0.25f * static_cast<float>(k % 7);
            right[k] = -0.125f * static_cast<float>(k % 5);
        }
        const std::vector<float> leftBefore = left, rightBefore = right;
        engine->render(left.data(), 77, right.data(), add);
        engine->render(left.data() + 77, kFrames - 77, right.data() + 77, add);
        for (int k = 0; k < kFrames; ++k) {
            const float baseL = add ? leftBefore[k] : 0.0f;
            const float baseR = add ? rightBefore[k] : 0.0f;
            ASSERT_EQ(left[k], baseL + interleaved[2 * k]) << k;
            ASSERT_EQ(right[k], baseR + interleaved[2 * k + 1]) << k;
        }
    }
}

TEST_F(EngineTest, ChannelGainZeroContributesNothing) {
    TestPatch muted = sinePatch();
    muted.params[59] = 0;
    muted.params[60] = 127;  // reverb send, scaled by the channel gain
    muted.params[61] = 127;  // delay send
    globals[3] = 127;        // reverb volume
    globals[4] = 127;        // global delay on
    globals[6] = 1;
    globals[7] = 1;
    start({muted});
    midi(*engine, {0x90, 69, 127});
    for (float s : renderInterleaved(2048)) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(engine->channels[0].mainGain, 0.0f);
    EXPECT_EQ(voicesInUse(*engine), 1);
}

TEST_F(EngineTest, PanZeroIsFullyLeft) {
    TestPatch left = sinePatch();
    left.params[0] = 0;
    start({left});
    midi(*engine, {0x90, 69, 127});
    const std::vector<float> out = renderInterleaved(1024);
    float peakLeft = 0.0f;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(out[2 * i + 1], 0.0f);
        peakLeft = std::max(peakLeft, std::fabs(out[2 * i]));
    }
    EXPECT_GT(peakLeft, 0.1f);
}

// Release 0 ends envelope 1 at the first block step after note-off; the
// voice is freed at that block start and the channel no longer renders.
TEST_F(EngineTest, VoiceFreedWhenItsAmplitudeEnvelopeEnds) {
    start({sinePatch()});
    midi(*engine, {0x90, 69, 127});
    renderInterleaved(256);
    EXPECT_EQ(engine->voiceChannel[0], 0);
    midi(*engine, {0x80, 69, 0});
    EXPECT_EQ(engine->voiceChannel[0], 0);
    EXPECT_EQ(engine->voices[0].gate, 0);
    renderInterleaved(1);
    EXPECT_EQ(engine->voiceChannel[0], kFreeVoice);
    EXPECT_EQ(engine->voices[0].env[0].stage, 0);
    EXPECT_EQ(voicesInUse(*engine), 0);
}

// A held voice whose sustain fades out ends though its gate is still 1.
TEST_F(EngineTest, HeldVoiceEndsWhenSustainFadesOut) {
    TestPatch fading = sinePatch();
    fading.params[35] = 0;  // sustain time: factor 0.91764 per block
    start({fading});
    midi(*engine, {0x90, 69, 127});
    int blocks = 0;
    while (engine->voiceChannel[0] != kFreeVoice && blocks < 1000) {
        renderInterleaved(128);
        ++blocks;
    }
    EXPECT_EQ(engine->voiceChannel[0], kFreeVoice);
    EXPECT_EQ(engine->voices[0].gate, 1);
    // 127 * 0.91764^k falls to 2^-13 after about 176 ticks.
    EXPECT_GT(blocks, 150);
    EXPECT_LT(blocks, 200);
}

// The reset message frees every voice, clears the delay lines and the
// reverb and leaves the master bus silent until the host sets the globals.
TEST_F(EngineTest, ResetMessageSilencesEverything) {
    TestPatch wet = sinePatch();
    wet.params[60] = 127;
    wet.params[61] = 127;
    wet.params[68] = 127;  // chorus on
    wet.params[70] = 10;
    wet.params[71] = 10;
    globals[3] = 127;
    globals[4] = 100;
    globals[6] = 20;
    globals[7] = 20;
    start({wet});
    midi(*engine, {0x90, 69, 127, 0x91, 72, 127});
    renderInterleaved(4096);

    midi(*engine, {0xFF, 0x90, 60, 100});
    EXPECT_EQ(engine->runningStatus, 0x90u);
    EXPECT_EQ(voicesInUse(*engine), 1);  // the note after the reset
    midi(*engine, {0xFF});
    EXPECT_EQ(engine->runningStatus, 0u);
    EXPECT_EQ(voicesInUse(*engine), 0);
    EXPECT_EQ(engine->blockRemaining, 0);
    for (const auto& channel : engine->channelDelayLines)
        for (const auto& line : channel)
            for (float s : line) ASSERT_EQ(s, 0.0f);
    for (const auto& line : engine->globalDelayLines)
        for (float s : line) ASSERT_EQ(s, 0.0f);
    for (float s : engine->reverb.buffers) ASSERT_EQ(s, 0.0f);

    midi(*engine, {0x90, 69, 127});
    for (float s : renderInterleaved(1024)) ASSERT_EQ(s, 0.0f);
}

// A program change frees the channel's voices at once: the next block has
// nothing to render for that channel.
TEST_F(EngineTest, ProgramChangeStopsTheChannelAtTheNextBlock) {
    start({sinePatch(), sinePatch()});
    midi(*engine, {0x90, 69, 127});
    renderInterleaved(256);
    midi(*engine, {0xC0, 1});
    EXPECT_EQ(voicesInUse(*engine), 0);
    EXPECT_EQ(engine->voices[0].gate, 1);
    const std::vector<float> out = renderInterleaved(128);
    // Only the master low cut's decaying memory remains: x = 0 gives -s.
    for (float s : out) ASSERT_LT(std::fabs(s), 1e-3f);
}

TEST_F(EngineTest, GlobalParamsConvertTheMasterCoefficients) {
    globals[11] = 127;
    globals[12] = 126;
    start({sinePatch()});
    EXPECT_EQ(engine->masterFilters.masterLowCutCoef, 1.0f);
    EXPECT_EQ(engine->masterFilters.masterHighCutCoef, 0.98443603515625f);
    for (int i = 0; i < kGlobalParamCount; ++i) {
        EXPECT_EQ(engine->globals.value[i], static_cast<float>(globals[i]));
    }
    globals[11] = 0;
    globals[12] = 110;
    engine->setGlobalParams(globals.data());
    EXPECT_EQ(engine->masterFilters.masterLowCutCoef, 0.00006103515625f);
    EXPECT_EQ(engine->masterFilters.masterHighCutCoef, 0.75201416015625f);
}

// The caller's floating-point mode is restored after render and
// processMidi, and the engine's results do not depend on it.
TEST_F(EngineTest, CallerFloatModeIsRestoredAndIgnored) {
    start({sinePatch()});
    midi(*engine, {0x90, 69, 100});
    const std::vector<float> reference = renderInterleaved(512);

    start({sinePatch()});
    const int savedRound = std::fegetround();
    std::fesetround(FE_UPWARD);
    midi(*engine, {0x90, 69, 100});
    std::vector<float> out(2 * 512);
    engine->render(out.data(), 512, nullptr, 0);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(savedRound);
    EXPECT_EQ(out, reference);
}

}  // namespace

namespace {

int subnormalCount(const float* values, size_t n) {
    int count = 0;
    for (size_t i = 0; i < n; ++i) count += std::fpclassify(values[i]) == FP_SUBNORMAL;
    return count;
}

}  // namespace

// A note through the global delay with feedback above one half, the
// smallest master low cut, a high cut and a peak master compressor: the
// echoes fade, and after their tail every decaying memory of the master
// bus is exactly 0 rather than parked on a subnormal value that would cost
// every later sample a slow floating-point assist.
TEST_F(EngineTest, SilentTailSettlesOnZeroNotOnSubnormals) {
    TestPatch p = sinePatch();
    p.params[61] = 127;  // delay send
    globals[4] = 110;    // delay amount: mostly wet
    globals[5] = 120;    // feedback (120 - 64) / 64 = 0.875
    globals[6] = 10;
    globals[7] = 14;
    globals[11] = 0;     // low cut coefficient 2^-14
    globals[12] = 60;    // high cut on
    globals[13] = 1;     // peak compressor
    globals[14] = 1;     // independent sides
    globals[17] = 64;
    globals[18] = 64;
    globals[21] = 64;
    start({p});
    midi(*engine, {0x90, 69, 100});
    renderInterleaved(4410);
    midi(*engine, {0x80, 69, 0});

    // One second in, the echoes still sound.
    float echo = 0.0f;
    for (float s : renderInterleaved(44100)) echo = std::max(echo, std::fabs(s));
    EXPECT_GT(echo, 1e-3f);
    ASSERT_EQ(voicesInUse(*engine), 0);

    std::vector<float> block(2 * 4096);
    for (int k = 0; k < 200 * 44100 / 4096; ++k) engine->render(block.data(), 4096, nullptr, 0);

    const MasterFilters& f = engine->masterFilters;
    EXPECT_EQ(f.lowCutLeft, 0.0f);
    EXPECT_EQ(f.lowCutRight, 0.0f);
    EXPECT_EQ(f.highCutLeft, 0.0f);
    EXPECT_EQ(f.highCutRight, 0.0f);
    const Compressor& c = engine->masterCompressor;
    EXPECT_EQ(c.peak[0], 0.0f);
    EXPECT_EQ(c.peak[1], 0.0f);
    EXPECT_EQ(subnormalCount(c.lookaheadLine, std::size(c.lookaheadLine)), 0);
    EXPECT_EQ(subnormalCount(&engine->globalDelayLines[0][0], 2 * kGlobalDelayLength), 0);
    for (float s : block) ASSERT_EQ(s, 0.0f);
}

// The interim song's global block, read from its compiled source, sets every
// unit of the master bus to these figures at 44100 Hz.
TEST_F(EngineTest, InterimSongGlobalBlockGivesItsFigures) {
    std::ifstream in(NUVRAK_SOURCE_DIR "/song/interim.song");
    ASSERT_TRUE(in) << "song/interim.song is missing";
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SongDescription description;
    std::vector<SourceError> errors;
    ASSERT_TRUE(compileSongSource(source, description, errors));
    const std::vector<uint8_t> image = writeSongImage(description);
    ParsedSong song{};
    ASSERT_EQ(parseSong(SongImage{image.data(), image.size()}, song), 1);
    ASSERT_GE(song.globalBlockSize, 22u);
    const std::vector<uint8_t> block(song.globalBlock, song.globalBlock + 22);
    ASSERT_EQ(block, (std::vector<uint8_t>{114, 112, 22, 63, 100, 107, 76, 79, 40, 64, 78, 0, 110,
                                           2, 1, 1, 0, 35, 0, 108, 0, 22}));
    engine->setGlobalParams(block.data());

    const Reverb& r = engine->reverb;
    const float combGains[4] = {0.9894656f, 0.9868582f, 0.9854516f, 0.9845385f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.combGain[k], combGains[k], 1e-7f) << k;
    EXPECT_NEAR(r.allpassGain[0], 0.9982187f, 1e-7f);
    EXPECT_NEAR(r.allpassGain[1], 0.9993940f, 1e-7f);
    EXPECT_EQ(r.dampCoef, 0.875f);
    EXPECT_NEAR(r.highPassCoef, 0.00087267f, 1e-8f);
    EXPECT_EQ(r.inputGain, 0.4921875f);

    const ModDelay& d = engine->globalDelay;
    EXPECT_EQ(d.wet, 0.5625f);
    EXPECT_EQ(d.dry, 0.4375f);
    EXPECT_EQ(d.feedback, 0.671875f);
    EXPECT_EQ(d.delayLeft, 18848);
    EXPECT_EQ(d.delayRight, 19592);
    EXPECT_EQ(d.lfoIncrement, 16817u);
    EXPECT_EQ(d.depth, 512);
    EXPECT_EQ(d.phaseOffset, 469762048u);

    EXPECT_EQ(engine->masterFilters.masterLowCutCoef, 0.00006103515625f);
    EXPECT_EQ(engine->masterFilters.masterHighCutCoef, 0.75201416015625f);

    const Compressor& c = engine->masterCompressor;
    EXPECT_EQ(c.mode, 3);
    EXPECT_EQ(c.lookaheadLength, 0);
    EXPECT_NEAR(c.inputScale, 19.23451f, 1e-4f);
    EXPECT_EQ(c.ratio, 0.0f);
    EXPECT_NEAR(c.attackCoef, 0.00089551f, 1e-8f);
    EXPECT_EQ(c.releaseCoef, 1.0f);
    EXPECT_NEAR(c.outputGain, 0.16210494f, 1e-7f);
    EXPECT_EQ(c.gain[0], 1.0f);
    EXPECT_EQ(c.gain[1], 1.0f);
}
