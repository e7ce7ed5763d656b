// The master bus units over blocks of 128 frames: the reverb from its send
// into the mix, the strips' mix into the buses and the conversion of the
// mix to 16-bit words, and the bus after the reverb: the global delay, then
// the filters and the compressor as passes one after another or in one.
// Items are frames.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_stream.h"
#include "effects/compressor.h"
#include "effects/master_filters.h"
#include "effects/mod_delay.h"
#include "effects/reverb.h"
#include "engine/channel_strip.h"

namespace {

constexpr int kFrames = 128;

// A send and a stereo block of a few partials, so that no value is 0 and
// the reverb's tail stays far above the underflow guard.
std::vector<float> tone(int values, float step) {
    std::vector<float> v(static_cast<size_t>(values));
    for (int i = 0; i < values; ++i) {
        const float t = static_cast<float>(i) * step;
        v[static_cast<size_t>(i)] = 0.3f * std::sin(t) + 0.2f * std::sin(2.7f * t + 0.4f);
    }
    return v;
}

void reverbBlocks(benchmark::State& state) {
    auto reverb = std::make_unique<Reverb>();
    reverb->init();
    const float params[4] = {100.0f, 90.0f, 20.0f, 100.0f};  // time, damping, low cut, volume
    reverb->setParameters(params, RateConstants{});
    const std::vector<float> send = tone(kFrames, 0.05f);
    std::vector<float> mix(2 * kFrames, 0.0f);
    for (auto _ : state) {
        reverb->render(send.data(), mix.data(), kFrames);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void stripMixBlocks(benchmark::State& state) {
    auto channel = std::make_unique<Channel>();
    channel->mainGain = 0.5f;
    channel->reverbLevel = 0.25f;
    channel->delayLevel = state.range(0) != 0 ? 0.125f : 0.0f;
    const std::vector<float> buffer = tone(2 * kFrames, 0.03f);
    std::vector<float> reverbSend(kFrames, 0.0f);
    std::vector<float> delaySend(kFrames, 0.0f);
    std::vector<float> mix(2 * kFrames, 0.0f);
    const ChannelBuses buses{nullptr, reverbSend.data(), delaySend.data(), mix.data(), nullptr};
    for (auto _ : state) {
        channelMix(*channel, buffer.data(), kFrames, buses);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void conversionBlocks(benchmark::State& state) {
    const std::vector<float> mix = tone(2 * kFrames, 0.02f);
    std::vector<uint8_t> words(4 * kFrames);
    for (auto _ : state) {
        convertSamples(mix.data(), words.data(), static_cast<uint32_t>(words.size()), 32768.0f);
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// A song's global block from byte 4: the delay (4..10), the master low and
// high cut (11, 12) and the compressor, RMS on independent sides (13..21).
constexpr float kGlobals[18] = {100, 107, 76, 79, 40, 64, 78, 0, 110, 2, 1, 1, 0, 35, 0, 108, 0, 22};
constexpr int kDelayLength = 32768;

struct AfterReverb {
    std::vector<float> lines = std::vector<float>(2 * kDelayLength, 0.0f);
    ModDelay delay{};
    MasterFilters filters{};
    std::unique_ptr<Compressor> compressor = std::make_unique<Compressor>();
    AfterReverb() {
        delay.attach(lines.data(), lines.data() + kDelayLength, kDelayLength - 1);
        delay.init();
        delay.setParameters(kGlobals, RateConstants{});
        filters.init();
        filters.setParameters(kGlobals + 7);
        compressor->init();
        compressor->setParameters(kGlobals + 9);
    }
};

void afterReverbBlocks(benchmark::State& state) {
    AfterReverb bus;
    const std::vector<float> send = tone(kFrames, 0.05f);
    const std::vector<float> input = tone(2 * kFrames, 0.02f);
    std::vector<float> mix(2 * kFrames);
    std::vector<float> envelope(2 * kFrames);
    const bool onePass = state.range(0) != 0;
    for (auto _ : state) {
        mix = input;
        bus.delay.renderFromSend(send.data(), mix.data(), kFrames);
        if (onePass) {
            filterAndCompress(bus.filters, *bus.compressor, mix.data(), kFrames, envelope.data());
        } else {
            bus.filters.render(mix.data(), kFrames);
            bus.compressor->render(mix.data(), kFrames, envelope.data());
        }
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

BENCHMARK(reverbBlocks);
BENCHMARK(afterReverbBlocks)->ArgName("onePass")->Arg(0)->Arg(1);
BENCHMARK(stripMixBlocks)->ArgName("delay")->Arg(0)->Arg(1);
BENCHMARK(conversionBlocks);

BENCHMARK_MAIN();
