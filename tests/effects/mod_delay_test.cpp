#include "effects/mod_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/garbage_record.h"
#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

constexpr int kChannelLine = 2048;
constexpr int kGlobalLine = 32768;

// The song's global block; bytes 4..10 set the global delay.
constexpr float kGlobalBlock[22] = {114, 112, 22, 63, 100, 107, 76, 79, 40, 64, 78,
                                    0,   110, 2,  1,  1,   0,   35, 0,  108, 0, 22};

// amount, feedback, time left, time right, rate, depth, phase
struct Settings {
    float amount = 0.0f;  // wet -1, dry 0: the output is the inverted tap
    float feedback = 64.0f;
    float timeLeft = 0.0f;
    float timeRight = 0.0f;
    float rate = 0.0f;
    float depth = 0.0f;
    float phase = 64.0f;
};

class ModDelayTest : public ::testing::Test {
protected:
    static float channelLeft[kChannelLine], channelRight[kChannelLine];
    static float globalLeft[kGlobalLine], globalRight[kGlobalLine];
    ModDelay unit{};
    ModDelay global{};

    void SetUp() override {
        unit.attach(channelLeft, channelRight, kChannelLine - 1);
        unit.init();
        global.attach(globalLeft, globalRight, kGlobalLine - 1);
        global.init();
    }

    static void apply(ModDelay& d, const Settings& s, const RateConstants& rates = kRates) {
        const float p[7] = {s.amount, s.feedback, s.timeLeft, s.timeRight, s.rate, s.depth, s.phase};
        d.setParameters(p, rates);
    }

    void blocksEqualFramesOneAtATime();

    // Feeds `frames` frames through renderInPlace in blocks of 128.
    template <typename Signal>
    std::vector<float> runInPlace(int frames, Signal signal) {
        std::vector<float> out(2 * frames);
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = signal(i, 0);
            out[2 * i + 1] = signal(i, 1);
        }
        for (int at = 0; at < frames; at += 128) unit.renderInPlace(out.data() + 2 * at, std::min(128, frames - at));
        return out;
    }
};

float ModDelayTest::channelLeft[kChannelLine];
float ModDelayTest::channelRight[kChannelLine];
float ModDelayTest::globalLeft[kGlobalLine];
float ModDelayTest::globalRight[kGlobalLine];

auto impulse = [](int i, int) { return i == 0 ? 1.0f : 0.0f; };

// Index of the only non-zero sample of one side, or -1.
int onlyNonZero(const std::vector<float>& out, int side, float expected) {
    int found = -1;
    for (size_t i = 0; i < out.size() / 2; ++i) {
        if (out[2 * i + side] == 0.0f) continue;
        if (found >= 0 || out[2 * i + side] != expected) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

TEST_F(ModDelayTest, GlobalBlockGivesItsFigures) {
    global.setParameters(kGlobalBlock + 4, kRates);
    EXPECT_EQ(global.wet, 0.5625f);
    EXPECT_EQ(global.dry, 0.4375f);
    EXPECT_EQ(global.feedback, 0.671875f);
    EXPECT_EQ(global.delayLeft, 18848);
    EXPECT_EQ(global.delayRight, 19592);
    EXPECT_EQ(global.lfoIncrement, 16817u);
    EXPECT_EQ(global.depth, 512);  // 511.5 goes to the even neighbour
    EXPECT_EQ(global.phaseOffset, 469762048u);
}

struct ConversionCase {
    float value;
    bool globalLine;
    int32_t delay;
    int32_t depth;
    uint32_t phaseOffset;
};

// value is used as time left and right, depth and phase at once.
TEST_F(ModDelayTest, TimeDepthAndPhaseConversions) {
    const ConversionCase cases[] = {
        {0.0f, false, 0, 0, 0x80000000u},
        {64.0f, false, 512, 512, 0u},
        {127.0f, false, 1016, 1015, 63u << 25},
        {128.0f, false, 1024, 1023, 0x80000000u},
        {127.0f, true, 31496, 1015, 63u << 25},
        {128.0f, true, 31744, 1023, 0x80000000u},
        {65.5f, false, 524, 523, 3u << 24},
    };
    for (const ConversionCase& c : cases) {
        ModDelay& d = c.globalLine ? global : unit;
        apply(d, {.timeLeft = c.value, .timeRight = c.value, .depth = c.value, .phase = c.value});
        EXPECT_EQ(d.delayLeft, c.delay) << c.value;
        EXPECT_EQ(d.delayRight, c.delay) << c.value;
        EXPECT_EQ(d.depth, c.depth) << c.value;
        EXPECT_EQ(d.phaseOffset, c.phaseOffset) << c.value;
    }
}

TEST_F(ModDelayTest, AmountAndRateConversions) {
    apply(unit, {.amount = 127.0f, .feedback = 0.0f});
    EXPECT_EQ(unit.wet, 63.0f / 64.0f);
    EXPECT_EQ(unit.dry, 1.0f / 64.0f);
    EXPECT_EQ(unit.feedback, -1.0f);
    // Rate 0: 1973915.5 / 1024 = 1927.65 phase units, one cycle in about 50 s.
    EXPECT_EQ(unit.lfoIncrement, 1928u);

    apply(unit, {.amount = 0.0f, .rate = 64.0f});
    EXPECT_EQ(unit.wet, -1.0f);
    EXPECT_EQ(unit.dry, 0.0f);
    EXPECT_EQ(unit.lfoIncrement, 61685u);  // 1973915.5 / 32

    RateConstants half = kRates;
    half.rateScale = 2.0f;  // 22050 Hz
    apply(unit, {.rate = 64.0f}, half);
    EXPECT_EQ(unit.lfoIncrement, 123370u);
}

// Depth 0: the right tap is exactly delayRight samples back, the left one
// delayLeft - 1.
TEST_F(ModDelayTest, TapsAtDepthZero) {
    apply(unit, {.timeLeft = 10.0f, .timeRight = 20.0f, .rate = 100.0f});
    const std::vector<float> out = runInPlace(600, impulse);
    EXPECT_EQ(onlyNonZero(out, 0, -1.0f), 79);
    EXPECT_EQ(onlyNonZero(out, 1, -1.0f), 160);
}

// Time 0: the right tap reads the cell about to be overwritten (one line
// length back), the left tap the cell after it.
TEST_F(ModDelayTest, TimeZeroReadsAroundTheWholeLine) {
    apply(unit, {});
    const std::vector<float> out = runInPlace(3 * kChannelLine, impulse);
    EXPECT_EQ(onlyNonZero(out, 0, -1.0f), kChannelLine - 1);
    EXPECT_EQ(onlyNonZero(out, 1, -1.0f), kChannelLine);
}

TEST_F(ModDelayTest, FeedbackRepeatsWithItsGain) {
    apply(unit, {.amount = 127.0f, .feedback = 96.0f, .timeLeft = 4.0f, .timeRight = 4.0f});
    const std::vector<float> out = runInPlace(200, impulse);
    // Right: dry impulse at 0 (1/64), echoes every 32 samples halving.
    EXPECT_EQ(out[1], 1.0f / 64.0f);
    EXPECT_EQ(out[2 * 32 + 1], 63.0f / 64.0f);
    EXPECT_EQ(out[2 * 64 + 1], 63.0f / 128.0f);
    EXPECT_EQ(out[2 * 96 + 1], 63.0f / 256.0f);
    EXPECT_EQ(out[2 * 95 + 1], 0.0f);
    // Left: every trip round its line is one sample shorter.
    EXPECT_EQ(out[2 * 31], 63.0f / 64.0f);
    EXPECT_EQ(out[2 * 62], 63.0f / 128.0f);
    EXPECT_EQ(out[2 * 93], 63.0f / 256.0f);
}

// A ramp through the swept line shows each tap's delay in samples:
// delay + tri(phase) * depth / 2^32 on the right (phase shifted by the
// offset), one sample less on the left.
TEST_F(ModDelayTest, ModulationSweepsTheDelay) {
    apply(unit, {.timeLeft = 100.0f, .timeRight = 100.0f, .rate = 127.0f, .depth = 127.0f, .phase = 100.0f});
    const uint32_t increment = unit.lfoIncrement;
    const uint32_t offset = unit.phaseOffset;
    const int frames = 8192;
    const std::vector<float> out = runInPlace(frames, [](int i, int) { return static_cast<float>(i); });

    auto tri = [](uint32_t phase) {
        const double p = phase;
        return phase < 0x80000000u ? 2.0 * p : 8589934591.0 - 2.0 * p;
    };
    double maxModulation = 0.0;
    for (int i = 2000; i < frames; ++i) {
        const uint32_t phase = static_cast<uint32_t>(i) * increment;
        const double mLeft = tri(phase) * 1015.0 / 4294967296.0;
        const double mRight = tri(phase + offset) * 1015.0 / 4294967296.0;
        maxModulation = std::max(maxModulation, mLeft);
        // The ramp is read back negated (wet -1); interpolation and the 23-bit
        // fraction keep it within a few float steps of 8192.
        ASSERT_NEAR(-out[2 * i], i - (800.0 + mLeft - 1.0), 2e-3) << i;
        ASSERT_NEAR(-out[2 * i + 1], i - (800.0 + mRight), 2e-3) << i;
    }
    EXPECT_GT(maxModulation, 1000.0);
}

// Amount 64: nothing changes, neither the block nor the unit; afterwards the
// unit resumes exactly where it stopped.
TEST_F(ModDelayTest, AmountSixtyFourFreezesEverything) {
    const Settings on{.amount = 100.0f, .feedback = 90.0f, .timeLeft = 30.0f, .timeRight = 31.0f,
                      .rate = 90.0f, .depth = 50.0f, .phase = 20.0f};
    auto signal = [](int i, int side) { return std::sin(0.03f * static_cast<float>(i) + static_cast<float>(side)); };
    apply(unit, on);
    std::vector<float> first = runInPlace(300, signal);

    const ModDelay before = unit;
    std::vector<float> lineBefore(channelLeft, channelLeft + kChannelLine);
    lineBefore.insert(lineBefore.end(), channelRight, channelRight + kChannelLine);
    Settings off = on;
    off.amount = 64.0f;
    apply(unit, off);
    const std::vector<float> passed = runInPlace(256, signal);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(passed[i], signal(i / 2, i % 2)) << i;
    EXPECT_EQ(unit.writeIndex, before.writeIndex);
    EXPECT_EQ(unit.lfoPhase, before.lfoPhase);
    EXPECT_EQ(0, std::memcmp(channelLeft, lineBefore.data(), sizeof channelLeft));
    EXPECT_EQ(0, std::memcmp(channelRight, lineBefore.data() + kChannelLine, sizeof channelRight));

    // Global entry with wet 0 adds nothing.
    global.setParameters(kGlobalBlock + 4, kRates);
    const float offBlock[7] = {64, 107, 76, 79, 40, 64, 78};
    global.setParameters(offBlock, kRates);
    std::vector<float> send(128, 1.0f), mix(256, 0.5f);
    global.renderFromSend(send.data(), mix.data(), 128);
    for (float v : mix) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(global.writeIndex, 0);
    EXPECT_EQ(global.lfoPhase, 0u);

    // Resume: equal to a run that never paused.
    apply(unit, on);
    const std::vector<float> resumed = runInPlace(300, [&](int i, int side) { return signal(i + 300, side); });
    unit.init();
    apply(unit, on);
    const std::vector<float> reference = runInPlace(600, signal);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(resumed[i], reference[600 + i]) << i;
}

// The global entry feeds both lines the mono send and adds only the wet
// signal: amount 0 adds the inverted delayed send.
TEST_F(ModDelayTest, GlobalEntryAddsInvertedDelayedSend) {
    const float p[7] = {0, 64, 0, 1, 0, 0, 64};
    global.setParameters(p, kRates);
    ASSERT_EQ(global.delayRight, 248);
    std::vector<float> mix(2 * 40960, 0.25f);
    std::vector<float> send(40960, 0.0f);
    send[0] = 1.0f;
    for (int at = 0; at < 40960; at += 128) global.renderFromSend(send.data() + at, mix.data() + 2 * at, 128);
    for (int i = 0; i < 40960; ++i) {
        ASSERT_EQ(mix[2 * i], i == kGlobalLine - 1 ? -0.75f : 0.25f) << i;
        ASSERT_EQ(mix[2 * i + 1], i == 248 ? -0.75f : 0.25f) << i;
    }
}

// Phase 64 with equal times: both taps follow the same sweep, the left one
// sample shorter, so on a ramp the two outputs differ by exactly one step.
TEST_F(ModDelayTest, EqualTimesAtCentrePhaseDifferByOneSample) {
    apply(unit, {.timeLeft = 20.0f, .timeRight = 20.0f, .rate = 120.0f, .depth = 60.0f});
    const std::vector<float> out = runInPlace(4096, [](int i, int) { return static_cast<float>(i); });
    for (int i = 1000; i < 4096; ++i) ASSERT_NEAR(out[2 * i + 1] - out[2 * i], 1.0, 1e-3) << i;
}

// A block renders four or eight frames at a time (the lane widths) where no
// tap reaches back into the frames rendered with it, and one at a time
// otherwise: either way its values are bit for bit those of a render one
// frame per call. The times (8 samples per step on a channel line) put the
// taps' shortest reaches on both sides of four and of eight samples,
// without and with a sweep of the full depth, and at the line's far end;
// the global entry runs on a 32768-sample line.
TEST_F(ModDelayTest, BlocksEqualFramesOneAtATime) {
    for (int width : {4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        blocksEqualFramesOneAtATime();
    }
    setVectorWidth(16);
}

void ModDelayTest::blocksEqualFramesOneAtATime() {
    struct Case {
        float timeLeft;
        float timeRight;
        float depth;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.0f},     {0.375f, 0.375f, 0.0f}, {0.5f, 0.375f, 0.0f},
                          {0.5f, 0.5f, 0.0f},     {0.625f, 0.5f, 0.0f},   {0.5f, 0.5f, 128.0f},
                          {0.875f, 1.0f, 0.0f},   {1.125f, 0.875f, 0.0f}, {1.125f, 1.0f, 0.0f},
                          {1.125f, 1.0f, 128.0f}, {3.0f, 2.0f, 128.0f},   {128.0f, 127.0f, 128.0f},
                          {60.0f, 61.0f, 90.0f}};
    auto signal = [](int i, int side) {
        return std::sin(0.05f * static_cast<float>(i) + static_cast<float>(side)) + 1e-39f;
    };
    const int frames = 3000;
    for (const Case& c : cases) {
        const Settings s{.amount = 100.0f, .feedback = 110.0f, .timeLeft = c.timeLeft,
                         .timeRight = c.timeRight, .rate = 127.0f, .depth = c.depth, .phase = 30.0f};
        unit.init();
        apply(unit, s);
        const std::vector<float> blocks = runInPlace(frames, signal);
        unit.init();
        apply(unit, s);
        std::vector<float> single(2 * frames);
        for (int i = 0; i < frames; ++i) {
            single[2 * i] = signal(i, 0);
            single[2 * i + 1] = signal(i, 1);
            unit.renderInPlace(single.data() + 2 * i, 1);
        }
        ASSERT_EQ(0, std::memcmp(blocks.data(), single.data(), sizeof(float) * single.size()))
            << c.timeLeft << " " << c.timeRight << " " << c.depth;
    }

    const float p[7] = {20.0f, 100.0f, 0.02f, 0.02f, 127.0f, 128.0f, 64.0f};
    std::vector<float> send(frames);
    for (int i = 0; i < frames; ++i) send[i] = signal(i, 0);
    std::vector<float> mixes[2];
    for (int by : {128, 1}) {
        global.init();
        global.setParameters(p, kRates);
        std::vector<float>& mix = mixes[by == 1];
        mix.assign(2 * frames, 0.25f);
        for (int at = 0; at < frames; at += by) {
            global.renderFromSend(send.data() + at, mix.data() + 2 * at, std::min(by, frames - at));
        }
    }
    EXPECT_EQ(0, std::memcmp(mixes[0].data(), mixes[1].data(), sizeof(float) * mixes[0].size()));
}

// init clears the attached lines and sets every field a render reads.
TEST(ModDelay, InitIgnoresEarlierBytes) {
    static float left[2048];
    static float right[2048];
    garbage::expectInitIgnoresEarlierBytes<ModDelay>([](ModDelay& d) {
        std::fill(std::begin(left), std::end(left), 1.0f);
        std::fill(std::begin(right), std::end(right), -1.0f);
        d.attach(left, right, 2047);
        d.init();
        const float p[7] = {90.0f, 80.0f, 20.0f, 30.0f, 40.0f, 50.0f, 64.0f};
        d.setParameters(p, kRates);
        std::vector<float> buffer = garbage::testSignal(1024);
        d.renderInPlace(buffer.data(), 256);
        d.renderInPlace(buffer.data() + 512, 256);
        return buffer;
    });
}

}  // namespace
