#pragma once
// The formant network in one pass over the block where the processor has
// eight lanes: the seven resonators and an idle lane in one vector, the
// noise drawn for the whole block ahead in lanes, the resonators' sums of
// eight frames side by side, and the high-passes and the output resonator
// eight frames behind the network in the same loop, so that their
// recurrences run beside the noise's instead of after it. Every
// value takes the same operations in the same order as in the four-lane form
// (SpeechSynth::render).

#include <bit>
#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "speech/speech_synth.h"

// Filter values after the seven coefficient triples.
constexpr int kVoicingGain = 21;
constexpr int kAspirationGain = 22;
constexpr int kFricationGain = 23;
constexpr int kBypassGain = 24;

// 0.012 as the float of bits 0x3C449BA6: how far each output high-pass state
// follows its input per sample, a corner near 84 Hz at 44100 Hz.
constexpr float kHighPassCoef = std::bit_cast<float>(0x3C449BA6u);

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

using SpeechRender = void (*)(SpeechSynth& s, float* buffer, int count);

// The stages after the network, on locals for a block: the two high-passes
// and the output resonator, whose output less its input is the speech.
struct OutputStages {
    float a, b, c;  // the output resonator's coefficients
    float y1, y2;
    float hp1, hp2;

    static OutputStages of(const SpeechSynth& s) {
        return {s.outputCoefs[kCoefA],  s.outputCoefs[kCoefB], s.outputCoefs[kCoefC], s.outputResonator.y1,
                s.outputResonator.y2, s.highPass1,           s.highPass2};
    }
    void store(SpeechSynth& s) const {
        s.outputResonator.y1 = y1;
        s.outputResonator.y2 = y2;
        s.highPass1 = hp1;
        s.highPass2 = hp2;
    }
    // The frame whose network output is w, into both channels.
    void run(float* frame, float w) {
        const float h1 = w - hp1;
        hp1 += kHighPassCoef * h1;
        const float h2 = h1 - hp2;
        hp2 += kHighPassCoef * h2;
        const float o = (c * y2 + b * y1) + a * h2;
        y2 = y1;
        y1 = o;
        const float out = o - h2;
        frame[0] = out;
        frame[1] = out;
    }
};

#if NUVRAK_LANES_WIDEST >= 8
// Frames per pass of the noise drawn ahead (its two draws per frame on the
// stack).
constexpr int kSpeechChunk = 256;

// The white noise of the next `draws` draws of the generator at `seed`
// (signedNoise of each new seed), eight seeds at a time, into sources;
// returns the seed of the last draw.
inline uint32_t speechNoiseSources(uint32_t seed, int draws, float* sources) {
    using V = Lanes<8>;
    using U = Words<8>;
    // The generator's step, m s + c modulo 2^32, taken eight times is
    // another such step: from the seeds of eight draws in a row it gives
    // those of the next eight. Its c is where eight steps take 0, its m
    // the difference they make to 1.
    alignas(32) uint32_t first[8];
    uint32_t fromZero = 0;
    uint32_t fromOne = 1;
    for (int k = 0; k < 8; ++k) {
        first[k] = seed = nextRandom(seed);
        fromZero = nextRandom(fromZero);
        fromOne = nextRandom(fromOne);
    }
    const uint32_t jumpM = fromOne - fromZero;
    const uint32_t jumpC = fromZero;
    U seeds = U::load(first);
    alignas(32) uint32_t last[8];
    const V one = V::splat(1.0f);
    for (int i = 0; i < draws; i += 8) {
        (seeds.shiftedBitsOr(9, 0x40000000u) - one - one - one).store(sources + i);
        seeds.store(last);
        seeds = seeds.mulAdd(jumpM, jumpC);
    }
    return last[(draws - 1) % 8];
}

inline void speechRenderEightLanes(SpeechSynth& s, float* buffer, int count) {
    if (count <= 0) return;
    using V = Lanes<8>;
    using G = Lanes<4>;
    alignas(32) float coef[3][8] = {};
    alignas(32) float coefStep[3][8] = {};
    alignas(32) float state1[8] = {};
    alignas(32) float state2[8] = {};
    alignas(16) float gain[4];
    alignas(16) float gainStep[4];
    const float perFrame = 1.0f / static_cast<float>(count);
    for (int k = 0; k < 7; ++k) {
        for (int c = 0; c < 3; ++c) {
            const int i = 3 * k + c;
            coef[c][k] = s.current[i];
            coefStep[c][k] = (s.targets[i] - s.current[i]) * perFrame;
        }
        state1[k] = s.resonators[k].y1;
        state2[k] = s.resonators[k].y2;
    }
    for (int g = 0; g < 4; ++g) {
        gain[g] = s.current[kVoicingGain + g];
        gainStep[g] = (s.targets[kVoicingGain + g] - s.current[kVoicingGain + g]) * perFrame;
    }
    V a = V::load(coef[kCoefA]);
    V b = V::load(coef[kCoefB]);
    V c = V::load(coef[kCoefC]);
    const V da = V::load(coefStep[kCoefA]);
    const V db = V::load(coefStep[kCoefB]);
    const V dc = V::load(coefStep[kCoefC]);
    V y1 = V::load(state1);
    V y2 = V::load(state2);
    G gains = G::load(gain);
    const G gainSteps = G::load(gainStep);

    // Lanes 0 and 1 take the source, 2 to 6 the upper branch, idle lane 7
    // zero.
    alignas(32) static constexpr uint32_t kFirstTwo[8] = {~0u, ~0u, 0u, 0u, 0u, 0u, 0u, 0u};
    alignas(32) static constexpr uint32_t kSeven[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0u};
    const V firstTwo = V::mask(kFirstTwo);
    const V seven = V::mask(kSeven);

    float previous = s.prevSource;
    float noiseLevel = s.noiseState;
    uint32_t seed = s.noiseSeed;

    // The network of a frame up to its resonators' outputs, which it leaves
    // in row k of `rows`, and the bypass term in bypass[k].
    alignas(32) float rows[8][8] = {};
    alignas(32) float bypass[8] = {};
    alignas(32) float sources[2 * kSpeechChunk];
    auto network = [&](float* frame, int k, const float* noise) {
        // Stepping before use puts the block's last frame on the targets.
        a = a + da;
        b = b + db;
        c = c + dc;
        gains = gains + gainSteps;
        alignas(16) float g[4];
        gains.store(g);

        const float voiced = frame[0] * g[0];
        noiseLevel = 0.75f * noiseLevel + noise[0];
        const float v = voiced + (0.25f * noiseLevel) * g[1];
        noiseLevel = 0.75f * noiseLevel + noise[1];
        // The upper branch is the first difference of the voiced source plus
        // frication noise; its resonators alternate in sign.
        const float u = ((0.25f * noiseLevel) * g[2] + v) - previous;
        previous = v;

        const V in = seven & select(firstTwo, V::splat(v), V::splat(u));
        const V out = (c * y2 + b * y1) + a * in;
        y2 = y1;
        y1 = out;
        out.store(rows[k]);
        bypass[k] = u * g[3];
    };
    // The sums of eight frames' resonators side by side, one frame per lane,
    // in the network's order: the network's output w of each frame.
    alignas(32) float sums[8];
    auto sum = [&]() {
        V r[8] = {V::load(rows[0]), V::load(rows[1]), V::load(rows[2]), V::load(rows[3]),
                  V::load(rows[4]), V::load(rows[5]), V::load(rows[6]), V::load(rows[7])};
        transpose(r);
        V acc = r[1] + r[0];
        for (int k = 2; k < 7; ++k) acc = r[k] - acc;
        acc.store(sums);
    };
    OutputStages stages = OutputStages::of(s);
    // Eight frames at a time: the network of the next eight runs beside the
    // output stages of the eight before, whose sums it has formed, so that
    // the network's recurrences and those of the output stages overlap.
    // The output stages write only frames whose inputs the network has read.
    for (int first = 0; first < count; first += kSpeechChunk) {
        const int n = count - first < kSpeechChunk ? count - first : kSpeechChunk;
        seed = speechNoiseSources(seed, 2 * n, sources);
        float* const frames = buffer + 2 * first;
        const int batches = (n + 7) / 8;
        for (int m = 0; m < batches; ++m) {
            float* const next = frames + 16 * m;
            const float* const noise = sources + 16 * m;
            const int frameCount = n - 8 * m < 8 ? n - 8 * m : 8;
            for (int k = 0; k < 8; ++k) {
                if (m > 0) stages.run(next - 16 + 2 * k, bypass[k] - sums[k]);
                if (k < frameCount) network(next + 2 * k, k, noise + 2 * k);
            }
            sum();
        }
        float* const last = frames + 16 * (batches - 1);
        for (int k = 0; k < n - 8 * (batches - 1); ++k) stages.run(last + 2 * k, bypass[k] - sums[k]);
    }

    a.store(coef[kCoefA]);
    b.store(coef[kCoefB]);
    c.store(coef[kCoefC]);
    y1.store(state1);
    y2.store(state2);
    gains.store(gain);
    for (int k = 0; k < 7; ++k) {
        for (int cf = 0; cf < 3; ++cf) s.current[3 * k + cf] = coef[cf][k];
        s.resonators[k].y1 = state1[k];
        s.resonators[k].y2 = state2[k];
    }
    for (int g = 0; g < 4; ++g) s.current[kVoicingGain + g] = gain[g];
    stages.store(s);
    s.noiseSeed = seed;
    s.noiseState = noiseLevel;
    s.prevSource = previous;
}
#endif

// The table's entry of width W: the one-pass form where there are eight
// lanes, none below (SpeechSynth::render runs its four-lane form there).
template <int W>
constexpr SpeechRender speechRenderOf() {
#if NUVRAK_LANES_WIDEST >= 8
    if constexpr (W >= 8) return speechRenderEightLanes;
#endif
    return nullptr;
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
