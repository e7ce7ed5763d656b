// The C library's instances: each plays its song as if it were alone
// (however calls on several instances interleave, on one thread or on
// several), the frames do not depend on the sizes of the render calls,
// MIDI plays the same whether its bytes come at once or piece by piece, and
// the faults come back as their codes.

#include "nuvrak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The test song's source, compiled by each open.
std::string songSource() {
    std::ifstream file(std::string(NUVRAK_SOURCE_DIR) + "/song/interim.song");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty());
    return text.str();
}

nuvrak* openSong(const std::string& source, uint32_t seed) {
    nuvrak* instance = nullptr;
    char error[200];
    EXPECT_EQ(nuvrak_open_source(source.data(), source.size(), &instance, error, sizeof error), NUVRAK_OK)
        << error;
    EXPECT_EQ(nuvrak_set_seed(instance, seed), NUVRAK_OK);
    return instance;
}

// `frames` frames of 16-bit samples in calls of the sizes given, in turn.
std::vector<int16_t> render(nuvrak* instance, size_t frames, const std::vector<size_t>& calls) {
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0, k = 0; done < frames; ++k) {
        const size_t n = std::min(calls[k % calls.size()], frames - done);
        EXPECT_EQ(nuvrak_render_s16(instance, out.data() + 2 * done, n), NUVRAK_OK);
        done += n;
    }
    return out;
}

std::vector<int16_t> alone(const std::string& source, uint32_t seed, size_t frames) {
    nuvrak* instance = openSong(source, seed);
    std::vector<int16_t> out = render(instance, frames, {4096});
    nuvrak_close(instance);
    return out;
}

constexpr size_t kFrames = 6 * 44100;

}  // namespace

TEST(NuvrakLibrary, InstancesInterleavedOnOneThreadPlayAsAlone) {
    const std::string source = songSource();
    const std::vector<int16_t> one = alone(source, 1, kFrames);
    const std::vector<int16_t> two = alone(source, 2, kFrames);
    ASSERT_NE(one, two);  // the seed reaches the noise

    nuvrak* a = openSong(source, 1);
    nuvrak* b = openSong(source, 2);
    std::vector<int16_t> outA(2 * kFrames), outB(2 * kFrames);
    // Odd sizes, so that the two are never at the same frame.
    size_t doneA = 0, doneB = 0;
    for (size_t k = 0; doneA < kFrames || doneB < kFrames; ++k) {
        const size_t nA = std::min<size_t>(1 + 997 * (k % 5), kFrames - doneA);
        const size_t nB = std::min<size_t>(1 + 1231 * (k % 3), kFrames - doneB);
        ASSERT_EQ(nuvrak_render_s16(a, outA.data() + 2 * doneA, nA), NUVRAK_OK);
        ASSERT_EQ(nuvrak_render_s16(b, outB.data() + 2 * doneB, nB), NUVRAK_OK);
        doneA += nA;
        doneB += nB;
    }
    EXPECT_EQ(outA, one);
    EXPECT_EQ(outB, two);
    EXPECT_EQ(nuvrak_position(a), kFrames);
    nuvrak_close(a);
    nuvrak_close(b);
}

TEST(NuvrakLibrary, InstancesOnThreadsAtOnceAndSeedRestart) {
    const std::string source = songSource();
    const uint32_t seeds[] = {1, 7, 1, 99};
    std::vector<std::vector<int16_t>> expected;
    for (uint32_t seed : seeds) expected.push_back(alone(source, seed, kFrames));

    std::vector<std::vector<int16_t>> got(std::size(seeds));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(seeds); ++i) {
        threads.emplace_back([&, i] {
            // Played once with another seed, then started again with its own.
            nuvrak* instance = openSong(source, seeds[i] + 1000);
            render(instance, 44100, {333});
            nuvrak_set_seed(instance, seeds[i]);
            got[i] = render(instance, kFrames, {128 * (i + 1) + 8});
            nuvrak_close(instance);
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < std::size(seeds); ++i) EXPECT_EQ(got[i], expected[i]) << "seed " << seeds[i];
}

TEST(NuvrakLibrary, FloatFramesConvertToTheSixteenBitOnes) {
    const std::string source = songSource();
    nuvrak* instance = openSong(source, 3);
    std::vector<float> floats(2 * kFrames);
    ASSERT_EQ(nuvrak_render_float(instance, floats.data(), kFrames), NUVRAK_OK);
    nuvrak_close(instance);
    const std::vector<int16_t> pcm = alone(source, 3, kFrames);
    size_t sounding = 0;
    for (size_t i = 0; i < floats.size(); ++i) {
        float scaled = floats[i] * 32768.0f;
        scaled = scaled > 32600.0f ? 32600.0f : scaled < -32600.0f ? -32600.0f : scaled;
        ASSERT_EQ(int16_t(std::nearbyint(scaled)), pcm[i]) << "sample " << i;
        sounding += pcm[i] != 0;
    }
    EXPECT_GT(sounding, floats.size() / 2);
}

// Live MIDI on a source with one patch and no events: the bytes sent at
// once, sent one at a time with running status and real-time bytes among
// them, and sent with SysEx between, all play the same.
TEST(NuvrakLibrary, LiveMidiPlaysTheSameHoweverItsBytesArrive) {
    const char source[] =
        "ticksPerQuarter 128\n"
        "patch 0 lead\n  transpose 76\n  osc1.mode pulse\n  osc1.level 60\n"
        "  env1.gain 30\n  env1.sustain 100\n  env1.release 40\nend\n";
    const std::vector<std::vector<uint8_t>> forms = {
        {0xC0, 0, 0x90, 60, 100, 0x90, 64, 90},
        {0xC0, 0, 0x90, 60, 0xF8, 100, 64, 90},
        {0xF0, 1, 2, 3, 0xF7, 0xC0, 0, 0x90, 60, 100, 0xFE, 64, 90},
    };
    std::vector<std::vector<int16_t>> outs;
    for (size_t f = 0; f < forms.size(); ++f) {
        nuvrak* instance = nullptr;
        char error[100];
        ASSERT_EQ(nuvrak_open_source(source, sizeof source - 1, &instance, error, sizeof error), NUVRAK_OK)
            << error;
        EXPECT_EQ(nuvrak_voices(instance, nullptr), 0);
        std::vector<int16_t> out = render(instance, 1000, {1000});
        if (f == 0) {
            ASSERT_EQ(nuvrak_send_midi(instance, forms[f].data(), forms[f].size()), NUVRAK_OK);
        } else {
            for (uint8_t byte : forms[f]) ASSERT_EQ(nuvrak_send_midi(instance, &byte, 1), NUVRAK_OK);
        }
        int32_t perChannel[NUVRAK_CHANNEL_COUNT];
        EXPECT_EQ(nuvrak_voices(instance, perChannel), 2);
        EXPECT_EQ(perChannel[0], 2);
        std::vector<int16_t> more = render(instance, 20000, {777});
        out.insert(out.end(), more.begin(), more.end());
        const uint8_t off[] = {0x80, 60, 0, 64, 0};
        nuvrak_send_midi(instance, off, sizeof off);
        more = render(instance, 44100, {4096});
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_EQ(nuvrak_voices(instance, nullptr), 0);  // released and ended
        nuvrak_close(instance);
        outs.push_back(out);
    }
    size_t sounding = 0;
    for (int16_t s : outs[0]) sounding += s != 0;
    EXPECT_GT(sounding, size_t(20000));
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[2], outs[0]);
}

TEST(NuvrakLibrary, FaultsComeBackAsCodesWithMessages) {
    nuvrak* instance = reinterpret_cast<nuvrak*>(1);
    const uint8_t garbage[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(nuvrak_open_image(garbage, sizeof garbage, &instance), NUVRAK_ERROR_SONG);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(nuvrak_open_image(nullptr, 10, &instance), NUVRAK_ERROR_ARGUMENT);
    EXPECT_EQ(nuvrak_open_image(garbage, sizeof garbage, nullptr), NUVRAK_ERROR_ARGUMENT);

    char error[64];
    const char bad[] = "ticksPerQuarter 128\nchannel 0\n  note 0 c4 100\nend\n";
    EXPECT_EQ(nuvrak_open_source(bad, sizeof bad - 1, &instance, error, sizeof error), NUVRAK_ERROR_SOURCE);
    EXPECT_EQ(std::string(error).rfind("line 3: ", 0), 0u) << error;
    char tiny[6];
    EXPECT_EQ(nuvrak_open_source(bad, sizeof bad - 1, &instance, tiny, sizeof tiny), NUVRAK_ERROR_SOURCE);
    EXPECT_STREQ(tiny, "line ");

    int16_t samples[2];
    EXPECT_EQ(nuvrak_render_s16(nullptr, samples, 1), NUVRAK_ERROR_ARGUMENT);
    EXPECT_EQ(nuvrak_send_midi(nullptr, garbage, 1), NUVRAK_ERROR_ARGUMENT);
    EXPECT_EQ(nuvrak_set_seed(nullptr, 1), NUVRAK_ERROR_ARGUMENT);
    EXPECT_EQ(nuvrak_voices(nullptr, nullptr), -1);
    nuvrak_close(nullptr);

    for (int status : {NUVRAK_OK, NUVRAK_ERROR_ARGUMENT, NUVRAK_ERROR_SONG, NUVRAK_ERROR_SOURCE, NUVRAK_ERROR_MEMORY})
        EXPECT_STRNE(nuvrak_status_message(status), "unknown status") << status;
    EXPECT_STREQ(nuvrak_status_message(77), "unknown status");
}
