#include "engine/channel_strip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/garbage_record.h"
#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

// 25 channel parameters with every effect off: boost 0, distortion off,
// modulated delay amount 64, compressor mode 0.
std::array<float, kChannelParamCount> neutralParams(float gain, float reverb, float delay) {
    std::array<float, kChannelParamCount> p{};
    p[0] = gain;
    p[1] = reverb;
    p[2] = delay;
    p[9] = 64.0f;
    p[10] = 64.0f;
    p[15] = 64.0f;
    return p;
}

struct StripFixture {
    std::unique_ptr<Channel> channel = std::make_unique<Channel>();
    std::vector<float> lineLeft = std::vector<float>(kChannelDelayLength);
    std::vector<float> lineRight = std::vector<float>(kChannelDelayLength);
    std::vector<float> channelBuffer = std::vector<float>(2 * 280);
    std::vector<float> reverbSend = std::vector<float>(280);
    std::vector<float> delaySend = std::vector<float>(280);
    std::vector<float> masterMix = std::vector<float>(2 * 280);
    std::vector<float> envelope = std::vector<float>(2 * 280);

    StripFixture() {
        channel->modDelay.attach(lineLeft.data(), lineRight.data(), kChannelDelayLength - 1);
        channelInit(*channel);
    }
    ChannelBuses buses() {
        return {channelBuffer.data(), reverbSend.data(), delaySend.data(), masterMix.data(),
                envelope.data()};
    }
};

struct GainCase {
    float gain, reverb, delay;
    float mainGain, reverbLevel, delayLevel;
};

TEST(ChannelStrip, GainsIncludeTheChannelGain) {
    const float g127 = 127.0f * 0.0078125f * 0.6f;
    const GainCase cases[] = {
        {0.0f, 127.0f, 127.0f, 0.0f, 0.0f, 0.0f},
        {128.0f, 128.0f, 0.0f, 0.6f, 0.36f, 0.0f},
        {127.0f, 64.0f, 32.0f, g127, 64.0f * 0.0078125f * 0.6f * g127,
         32.0f * 0.0078125f * 0.6f * g127},
    };
    for (const GainCase& c : cases) {
        StripFixture f;
        const auto p = neutralParams(c.gain, c.reverb, c.delay);
        channelSetup(*f.channel, p.data(), kRates);
        EXPECT_FLOAT_EQ(f.channel->mainGain, c.mainGain);
        EXPECT_FLOAT_EQ(f.channel->reverbLevel, c.reverbLevel);
        EXPECT_FLOAT_EQ(f.channel->delayLevel, c.delayLevel);
    }
}

TEST(ChannelStrip, EffectOrderRoundsTiesToEven) {
    const std::pair<float, int32_t> cases[] = {{0.0f, 0}, {0.5f, 0}, {0.6f, 1}, {1.5f, 2}, {2.5f, 2}};
    for (const auto& [value, order] : cases) {
        StripFixture f;
        auto p = neutralParams(127.0f, 0.0f, 0.0f);
        p[3] = value;
        channelSetup(*f.channel, p.data(), kRates);
        EXPECT_EQ(f.channel->effectOrder, order) << value;
    }
}

// With every effect off the strip adds L * gain and R * gain to the mix and
// (L + R) * level to each send with a non-zero level; a zero level leaves
// its bus untouched. At every lane width, over a block whose length leaves
// a tail past the last whole group of lanes.
TEST(ChannelStrip, MixesIntoTheBuses) {
    constexpr int n = 131;
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        for (float delaySendValue : {0.0f, 100.0f}) {
            StripFixture f;
            const auto p = neutralParams(100.0f, 50.0f, delaySendValue);
            channelSetup(*f.channel, p.data(), kRates);
            for (int i = 0; i < n; ++i) {
                f.channelBuffer[2 * i] = 0.01f * static_cast<float>(i);
                f.channelBuffer[2 * i + 1] = -0.5f + 0.003f * static_cast<float>(i);
                f.masterMix[2 * i] = 0.25f;
                f.masterMix[2 * i + 1] = -0.25f;
                f.reverbSend[i] = 1.5f;
                f.delaySend[i] = 7.0f;
            }
            const std::vector<float> in = f.channelBuffer;
            channelRender(*f.channel, n, f.buses());
            const Channel& c = *f.channel;
            for (int i = 0; i < n; ++i) {
                const float l = in[2 * i], r = in[2 * i + 1];
                ASSERT_EQ(f.channelBuffer[2 * i], l) << "width " << width << " frame " << i;
                ASSERT_EQ(f.masterMix[2 * i], 0.25f + l * c.mainGain) << "width " << width << " frame " << i;
                ASSERT_EQ(f.masterMix[2 * i + 1], -0.25f + r * c.mainGain) << "width " << width << " frame " << i;
                ASSERT_EQ(f.reverbSend[i], 1.5f + (l + r) * c.reverbLevel) << "width " << width << " frame " << i;
                if (delaySendValue == 0.0f) {
                    ASSERT_EQ(f.delaySend[i], 7.0f) << "width " << width << " frame " << i;
                } else {
                    ASSERT_EQ(f.delaySend[i], 7.0f + (l + r) * c.delayLevel) << "width " << width << " frame " << i;
                }
            }
        }
    }
    setVectorWidth(16);
}

// Clip (drive 1, level 1) and a short modulated delay with strong feedback:
// with order 0 the delay repeats the clipped signal and its echoes build up
// beyond 1; with order 1 the clipper comes last and holds every sample
// within +-1.
TEST(ChannelStrip, EffectOrderSwapsDistortionAndDelay) {
    constexpr int n = 128;
    float peak[2] = {0.0f, 0.0f};
    for (int order : {0, 1}) {
        StripFixture f;
        auto p = neutralParams(127.0f, 0.0f, 0.0f);
        p[3] = static_cast<float>(order);
        p[5] = 2.0f;    // clip
        p[6] = 32.0f;   // drive 1
        p[7] = 128.0f;  // output level 1
        p[8] = 64.0f;   // no bias
        p[9] = 127.0f;  // delay amount: wet 63/64
        p[10] = 127.0f; // feedback 63/64
        p[11] = 4.0f;   // 32 samples
        p[12] = 4.0f;
        p[14] = 0.0f;   // depth 0
        for (int block = 0; block < 40; ++block) {
            channelSetup(*f.channel, p.data(), kRates);
            for (int i = 0; i < 2 * n; ++i) f.channelBuffer[i] = 3.0f;
            channelRender(*f.channel, n, f.buses());
            for (int i = 0; i < 2 * n; ++i) {
                peak[order] = std::max(peak[order], std::fabs(f.channelBuffer[i]));
            }
        }
    }
    EXPECT_GT(peak[0], 2.0f);
    EXPECT_LE(peak[1], 1.0f);
}

// channelInit and the set-up give the same strip output whatever the record
// held before.
TEST(ChannelStrip, InitAndSetupIgnoreEarlierBytes) {
    static float left[kChannelDelayLength];
    static float right[kChannelDelayLength];
    garbage::expectInitIgnoresEarlierBytes<Channel>([](Channel& channel) {
        channel.modDelay.attach(left, right, kChannelDelayLength - 1);
        channelInit(channel);
        float p[kChannelParamCount];
        for (float& v : p) v = 64.0f;
        p[kChannelGain] = 100.0f;
        p[kChannelDistortionParams] = 2.0f;
        p[kChannelModDelayParams] = 90.0f;
        p[kChannelCompressorParams] = 1.0f;
        channelSetup(channel, p, kRates);
        std::vector<float> buffer = garbage::testSignal(256);
        std::vector<float> reverbSend(128), delaySend(128), mix(256), envelope(256);
        channelRender(channel, 128,
                      {buffer.data(), reverbSend.data(), delaySend.data(), mix.data(), envelope.data()});
        return mix;
    });
}

// Sixteen strips with their delay lines, set up alike in two copies: one
// run strip by strip (channelProcess), one in groups (channelGroupProcess).
struct StripBank {
    std::unique_ptr<Channel[]> channels = std::make_unique<Channel[]>(16);
    std::vector<float> lines = std::vector<float>(2 * 16 * kChannelDelayLength);
    std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(16, std::vector<float>(2 * 128));

    explicit StripBank(int variant) {
        for (int k = 0; k < 16; ++k) {
            float* left = lines.data() + 2 * k * kChannelDelayLength;
            channels[k].modDelay.attach(left, left + kChannelDelayLength, kChannelDelayLength - 1);
            channelInit(channels[k]);
            channelSetup(channels[k], stripParams(k, variant).data(), kRates);
        }
    }

    // Strip k's effects: boost on in two strips of three, the two effect
    // orders, every distortion mode (the five filter modes most often, at
    // cutoffs and resonances of their own), the delay on in three of four,
    // the compressor on in some.
    static std::array<float, kChannelParamCount> stripParams(int k, int variant) {
        constexpr float kModes[] = {5, 7, 9, 6, 8, 3, 5, 9, 0, 7, 1, 8, 2, 6, 4, 5};
        auto p = neutralParams(100.0f, 30.0f, 20.0f);
        const int m = (k + variant) % 16;
        p[kChannelEffectOrder] = (k / 2 + variant) % 2 != 0 ? 127.0f : 0.0f;
        p[kChannelBoost] = (k + variant) % 3 == 0 ? 0.0f : 20.0f + 7.0f * k;
        p[kChannelDistortionParams] = kModes[m];
        p[kChannelDistortionParams + 1] = 40.0f;
        p[kChannelDistortionParams + 2] = 30.0f + 6.0f * k;
        p[kChannelDistortionParams + 3] = 40.0f + 3.0f * k;
        if ((k + variant) % 4 != 1) {
            p[kChannelModDelayParams] = 90.0f;
            p[kChannelModDelayParams + 1] = 80.0f;
            p[kChannelModDelayParams + 2] = 20.0f + k;
            p[kChannelModDelayParams + 3] = 30.0f;
            p[kChannelModDelayParams + 4] = 10.0f;
            p[kChannelModDelayParams + 5] = 20.0f;
        }
        p[kChannelCompressorParams] = k % 5 == 2 ? 1.0f : 4.0f;
        return p;
    }
};

// Any set of strips, in any order, from one to all sixteen, gets from the
// grouped run the buffers, filter and boost states and delay lines that
// each strip's own channelProcess gives, over blocks of 128, 1 and 77
// frames: each strip's distortion filter and boost in lanes beside those of
// others, with odd counts leaving lanes empty, mixed filter modes in one
// vector and the delay before or after the distortion.
TEST(ChannelStrip, GroupProcessGivesEachStripItsOwnValues) {
    auto scratch = std::make_unique<CompressorGroupScratch>();
    std::vector<float> envelope(2 * 128);
    for (int variant = 0; variant < 4; ++variant) {
        for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16}) {
            StripBank alone(variant), together(variant);
            int which[16];
            for (int k = 0; k < count; ++k) which[k] = (5 * k + variant) % 16;
            for (int n : {128, 1, 77, 128}) {
                float* buffers[16];
                for (int k = 0; k < count; ++k) {
                    const int c = which[k];
                    for (int i = 0; i < 2 * n; ++i) {
                        alone.buffers[c][i] = std::sin(0.013f * (c + 1) * i + c) * (i % 2 ? 0.7f : 1.3f);
                    }
                    together.buffers[c] = alone.buffers[c];
                    channelProcess(alone.channels[c], alone.buffers[c].data(), n, envelope.data());
                    buffers[k] = together.buffers[c].data();
                }
                channelGroupProcess(together.channels.get(), which, buffers, count, n, *scratch);
                for (int k = 0; k < count; ++k) {
                    const int c = which[k];
                    const Channel& a = alone.channels[c];
                    const Channel& b = together.channels[c];
                    EXPECT_EQ(0, std::memcmp(alone.buffers[c].data(), buffers[k], sizeof(float) * 2 * n))
                        << "variant " << variant << ", " << count << " strips, strip " << c << ", " << n
                        << " frames";
                    EXPECT_EQ(0, std::memcmp(&a.distortion, &b.distortion, sizeof(Distortion))) << c;
                    EXPECT_EQ(0, std::memcmp(&a.boost, &b.boost, sizeof(BoostEq))) << c;
                }
            }
            EXPECT_EQ(alone.lines, together.lines) << "variant " << variant << ", " << count << " strips";
        }
    }
}

}  // namespace
