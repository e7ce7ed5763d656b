// Rendering speed of the synthesiser engine, in seconds of audio per second
// of one core (the "realtime" counter): the embedded song through the player
// exactly as the audio output drives it, and a dense song that keeps all 32
// voices and every effect of all 16 channel strips and the master bus busy.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/synth_engine.h"
#include "song/embedded_song.h"
#include "tools/songtools/offline_render.h"

namespace {

constexpr int kRate = 44100;
constexpr int kRequestFrames = 1024;
constexpr int kDenseSeconds = 10;

SynthEngine denseEngine;

struct Patch {
    std::array<uint8_t, 85> params{};
    std::vector<std::array<uint8_t, 3>> mods;
};

// Channel c: triangle, pulse and noise or FM oscillators, two filters in
// parallel or serial, an LFO sweeping filter 1's cutoff, distortion mode
// 1..9 by channel, and a strip with RMS compressor, boost, distortion and
// chorus, sending to the reverb and the global delay.
Patch densePatch(int c) {
    Patch p;
    auto& v = p.params;
    v[0] = static_cast<uint8_t>(16 + 6 * c);  // pan
    v[1] = 64;
    const uint8_t oscModes[3] = {1, 2, static_cast<uint8_t>(c % 2 ? 4 : 5)};
    for (int k = 0; k < 3; ++k) {
        const int o = 2 + 6 * k;
        v[o] = oscModes[k];
        v[o + 1] = 0;
        v[o + 2] = static_cast<uint8_t>(64 + 12 * (k == 1));
        v[o + 3] = static_cast<uint8_t>(60 + 4 * k);
        v[o + 4] = static_cast<uint8_t>(30 + 20 * k);
        v[o + 5] = 80;
    }
    v[20] = 1;  // filter 1 low-pass
    v[21] = 80;
    v[22] = 60;
    v[23] = 2;  // filter 2 band-pass
    v[24] = 90;
    v[25] = 70;
    v[26] = static_cast<uint8_t>(c % 2 ? 2 : 1);
    v[27] = 64;
    v[28] = static_cast<uint8_t>(1 + c % 9);  // distortion 1..9
    v[29] = 40;
    v[30] = 90;
    v[31] = 70;
    const uint8_t env[2][6] = {{10, 60, 100, 64, 50, 110}, {20, 70, 60, 64, 40, 127}};
    for (int e = 0; e < 2; ++e) {
        for (int k = 0; k < 6; ++k) v[32 + 6 * e + k] = env[e][k];
    }
    const uint8_t lfo[7] = {3, 0, 0, 70, 0, 2, 40};  // sine, bipolar
    for (int k = 0; k < 7; ++k) v[44 + k] = lfo[k];
    for (int k = 0; k < 7; ++k) v[51 + k] = lfo[k];
    v[51] = 1;
    v[58] = 0;

    v[59] = 0;    // channel gain from controller 7
    v[60] = 40;   // reverb send
    v[61] = 30;   // delay send
    v[62] = static_cast<uint8_t>(c % 2);
    v[63] = 40;   // boost
    v[64] = 2;    // clip
    v[65] = 36;
    v[66] = 110;
    v[67] = 64;
    const uint8_t chorus[7] = {90, 70, 20, 24, 60, 30, 80};
    for (int k = 0; k < 7; ++k) v[68 + k] = chorus[k];
    const uint8_t comp[9] = {2, 0, 1, 10, 90, 64, 20, 60, 64};
    for (int k = 0; k < 9; ++k) v[75 + k] = comp[k];
    v[84] = 2;

    p.mods = {{7, 127, 59}, {10, 100, 21}, {9, 90, 24}, {0, 80, 7}, {11, 80, 0}};
    return p;
}

std::vector<uint8_t> densePatchBank() {
    std::vector<Patch> patches;
    for (int c = 0; c < kChannelCount; ++c) patches.push_back(densePatch(c));
    std::vector<uint8_t> bank(4 * patches.size());
    for (size_t k = 0; k < patches.size(); ++k) {
        const uint32_t offset = static_cast<uint32_t>(bank.size());
        for (int b = 0; b < 4; ++b) bank[4 * k + b] = static_cast<uint8_t>(offset >> (8 * b));
        bank.insert(bank.end(), patches[k].params.begin(), patches[k].params.end());
        bank.push_back(static_cast<uint8_t>(patches[k].mods.size()));
        for (const auto& m : patches[k].mods) bank.insert(bank.end(), m.begin(), m.end());
    }
    return bank;
}

// Reverb, global delay and an RMS master compressor, all on.
constexpr uint8_t kDenseGlobals[22] = {90, 100, 20, 60, 90, 90, 60, 70, 40, 20,
                                       80, 0,   120, 2,  1,  1,  5,  80, 64, 30, 40, 64};

// Two notes on every channel: all 32 voices, held, re-struck every two
// seconds so that note-offs, steals and attacks are part of the load.
void strikeAll(SynthEngine& engine, int round) {
    std::vector<uint8_t> stream;
    for (int c = 0; c < kChannelCount; ++c) {
        const uint8_t status = static_cast<uint8_t>(0x90 | c);
        for (int k = 0; k < 2; ++k) {
            const uint8_t note = static_cast<uint8_t>(36 + 3 * c + 7 * k + (round % 3));
            stream.insert(stream.end(), {static_cast<uint8_t>(0x80 | c), note, 0});
            stream.insert(stream.end(), {status, note, static_cast<uint8_t>(70 + 3 * c)});
        }
    }
    stream.push_back(0xFD);
    engine.processMidi(stream.data());
}

void renderDenseSong(SynthEngine& engine, const std::vector<uint8_t>& bank,
                     std::vector<float>& buffer) {
    engine.init(bank.data(), kRate);
    engine.setGlobalParams(kDenseGlobals);
    const int requests = kDenseSeconds * kRate / kRequestFrames;
    const int strikeEvery = 2 * kRate / kRequestFrames;
    for (int r = 0; r < requests; ++r) {
        if (r % strikeEvery == 0) strikeAll(engine, r / strikeEvery);
        engine.render(buffer.data(), kRequestFrames, nullptr, 0);
    }
}

void denseSong(benchmark::State& state) {
    useDeterministicSeeds(1);
    const std::vector<uint8_t> bank = densePatchBank();
    std::vector<float> buffer(2 * kRequestFrames);
    int64_t frames = 0;
    for (auto _ : state) {
        renderDenseSong(denseEngine, bank, buffer);
        benchmark::DoNotOptimize(buffer.data());
        frames += int64_t{kDenseSeconds} * kRate / kRequestFrames * kRequestFrames;
    }
    int32_t usage[17];
    denseEngine.voiceUsage(usage);
    state.counters["voices"] = usage[16];
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(frames);
}

void embeddedSongRender(benchmark::State& state) {
    RenderSettings settings;
    settings.requests = {kRequestFrames};
    int64_t frames = 0;
    for (auto _ : state) {
        const RenderSummary summary = renderSong(embeddedSong(), settings,
                                                 [](const float* data, size_t) {
                                                     benchmark::DoNotOptimize(data);
                                                     return true;
                                                 });
        frames += static_cast<int64_t>(summary.frames);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(frames);
}

}  // namespace

BENCHMARK(denseSong)->Unit(benchmark::kMillisecond);
BENCHMARK(embeddedSongRender)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
