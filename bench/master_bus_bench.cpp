// The master bus units over blocks of 128 frames: the reverb from its send
// into the mix, the strips' mix into the buses and the conversion of the
// mix to 16-bit words. Items are frames.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_stream.h"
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

}  // namespace

BENCHMARK(reverbBlocks);
BENCHMARK(stripMixBlocks)->ArgName("delay")->Arg(0)->Arg(1);
BENCHMARK(conversionBlocks);

BENCHMARK_MAIN();
