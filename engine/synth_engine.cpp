#include "engine/synth_engine.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/float_mode.h"
#include "engine/midi_dispatch.h"
#include "engine/patch_modulation.h"

namespace {

// Middle C in Hz, a single-precision value. middleCStep = this * 2^31 / rate
// is key 60's phase step in words of 2^32 per cycle, so key 60 sounds one
// octave below middle C.
constexpr double kMiddleCHz = 261.6255798339844;
constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPi = 6.2831854820251465;  // 2 pi rounded to single precision
constexpr double kBoostCornerHz = 150.0;
// 128 frames per control block at 44100 Hz; other rates keep its duration.
constexpr double kReferenceRate = 44100.0;
constexpr double kReferenceBlock = 128.0;

constexpr uint32_t kOneBits = 0x3F800000;  // 1.0f

template <typename T>
void clearState(T& object) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(static_cast<void*>(&object), 0, sizeof object);
}

}  // namespace

RateConstants computeRateConstants(int32_t sampleRate) {
    const double rate = static_cast<double>(sampleRate);
    const double x = (1.0 / rate) * kTwoPi * kBoostCornerHz;
    RateConstants r;
    r.middleCStep = static_cast<float>(kMiddleCHz * kTwoPow31 / rate);
    r.rateScale = static_cast<float>(kReferenceRate / rate);
    r.boostSin = static_cast<float>(std::sin(x));
    r.boostCos = static_cast<float>(std::cos(x));
    r.blockSize = static_cast<int32_t>(std::lrint(rate * kReferenceBlock / kReferenceRate + 0.5));
    return r;
}

// The reset message runs init inside processMidi, where the engine computes
// in single precision. SSE has no precision control: the float operations
// below round every sum, product and quotient to single precision directly.
// The sine and cosine are taken of the single-precision angle and rounded
// once.
RateConstants computeRateConstantsSingle(int32_t sampleRate) {
    const float rate = static_cast<float>(sampleRate);
    const float x =
        (1.0f / rate) * static_cast<float>(kTwoPi) * static_cast<float>(kBoostCornerHz);
    RateConstants r;
    r.middleCStep = static_cast<float>(kMiddleCHz) * static_cast<float>(kTwoPow31) / rate;
    r.rateScale = static_cast<float>(kReferenceRate) / rate;
    r.boostSin = static_cast<float>(std::sin(static_cast<double>(x)));
    r.boostCos = static_cast<float>(std::cos(static_cast<double>(x)));
    r.blockSize = roundToInt(rate * static_cast<float>(kReferenceBlock) /
                                 static_cast<float>(kReferenceRate) +
                             0.5f);
    return r;
}

// The host's init runs in the engine's floating-point mode as well, so that
// its roundings do not depend on the caller's rounding mode.
void SynthEngine::init(const uint8_t* bank, int32_t rate) {
    FloatModeGuard guard;
    initialise(bank, rate, false);
}

void SynthEngine::reset() {
    initialise(patchBank, sampleRate, true);
}

void SynthEngine::initialise(const uint8_t* bank, int32_t rate, bool singlePrecision) {
    speech.setSampleRate(rate);

    // Everything but the delay lines, the work buffers and the rate constants.
    clearState(voiceParams);
    clearState(voices);
    clearState(channelParams);
    clearState(channels);
    clearState(controls);
    clearState(voiceChannel);
    clearState(voiceStamp);
    clearState(allocationStats);
    noteCounter = 0;
    runningStatus = 0;
    blockRemaining = 0;
    clearState(globals);
    clearState(reverb);
    clearState(globalDelay);
    clearState(masterCompressor);
    clearState(masterFilters);

    sampleRate = rate;
    rates = singlePrecision ? computeRateConstantsSingle(rate) : computeRateConstants(rate);
    patchBank = bank;

    for (int v = 0; v < kVoiceCount; ++v) {
        voiceInit(voices[v]);
        voiceChannel[v] = kFreeVoice;
    }
    for (int c = 0; c < kChannelCount; ++c) {
        controls[c].controller[6] = 127;
        channels[c].modDelay.attach(channelDelayLines[c][0], channelDelayLines[c][1],
                                    kChannelDelayLength - 1);
        channelInit(channels[c]);
    }
    reverb.init();
    globalDelay.attach(globalDelayLines[0], globalDelayLines[1], kGlobalDelayLength - 1);
    globalDelay.init();
    speech.init();
    masterCompressor.init();
}

void SynthEngine::voiceUsage(int32_t* out) const {
    for (int i = 0; i <= kChannelCount; ++i) out[i] = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] == kFreeVoice) continue;
        ++out[voiceChannel[v]];
        ++out[kChannelCount];
    }
}

void SynthEngine::programs(int32_t* out) const {
    for (int c = 0; c < kChannelCount; ++c) out[c] = controls[c].program;
}

int32_t SynthEngine::blockSize() const {
    return rates.blockSize;
}

void SynthEngine::processMidi(const uint8_t* stream) {
    FloatModeGuard guard;
    midiProcessStream(*this, stream);
}

void SynthEngine::setGlobalParams(const uint8_t* block) {
    FloatModeGuard guard;
    for (int i = 0; i < kGlobalParamCount; ++i) globals.value[i] = static_cast<float>(block[i]);
    reverb.setParameters(globals.value + 0, rates);
    globalDelay.setParameters(globals.value + 4, rates);
    masterCompressor.setParameters(globals.value + 13);
    // ((v + 1) / 128)^2: exact for whole v, (v + 1)^2 / 16384; 127 gives 1.0.
    const float lowCut = (globals.value[11] + 1.0f) * 0.0078125f;
    masterFilters.masterLowCutCoef = lowCut * lowCut;
    const float highCut = (globals.value[12] + 1.0f) * 0.0078125f;
    masterFilters.masterHighCutCoef = highCut * highCut;
}

void SynthEngine::render(float* out, int32_t count, float* outRight, int32_t add) {
    FloatModeGuard guard;
    int32_t owed = count;
    float* left = out;
    float* right = outRight;
    while (owed > 0) {
        if (blockRemaining == 0) startBlock();
        const int32_t n = owed < blockRemaining ? owed : blockRemaining;
        const float* frames = masterMix + 2 * (rates.blockSize - blockRemaining);
        owed -= n;
        blockRemaining -= n;
        if (right == nullptr) {
            std::memcpy(left, frames, sizeof(float) * 2 * static_cast<size_t>(n));
            left += 2 * n;
            continue;
        }
        if (add == 0) {
            for (int32_t k = 0; k < n; ++k) {
                left[k] = frames[2 * k];
                right[k] = frames[2 * k + 1];
            }
        } else {
            for (int32_t k = 0; k < n; ++k) {
                left[k] += frames[2 * k];
                right[k] += frames[2 * k + 1];
            }
        }
        left += n;
        right += n;
    }
}

void SynthEngine::startBlock() {
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] == kFreeVoice) continue;
        updateVoice(*this, v);
        voiceBlockStep(voices[v]);
        if (voices[v].env[0].stage == 0) voiceChannel[v] = kFreeVoice;
    }
    for (int c = 0; c < kChannelCount; ++c) updateChannel(*this, c);
    speech.step();
    blockRemaining = rates.blockSize;
    renderBlock(rates.blockSize);
}

void SynthEngine::renderBlock(int n) {
    const size_t mono = sizeof(float) * static_cast<size_t>(n);
    std::memset(masterMix, 0, 2 * mono);
    std::memset(reverbSend, 0, mono);
    std::memset(delaySend, 0, mono);

    uint32_t channelsWithVoices = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] != kFreeVoice) channelsWithVoices |= 1u << voiceChannel[v];
    }

    const VoiceBuffers voiceBuses{voiceBuffer, filterBuffer, channelBuffer};
    const ChannelBuses channelBuses{channelBuffer, reverbSend, delaySend, masterMix, envelopeBuffer};
    for (int c = 0; c < kChannelCount; ++c) {
        if ((channelsWithVoices & (1u << c)) == 0) continue;
        std::memset(channelBuffer, 0, 2 * mono);
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceChannel[v] == c) voiceRender(voices[v], n, voiceBuses);
        }
        if (c == kSpeechChannel) speech.render(channelBuffer, n);
        channelRender(channels[c], n, channelBuses);
    }

    reverb.render(reverbSend, masterMix, n);
    globalDelay.renderFromSend(delaySend, masterMix, n);
    masterFiltersRender(masterFilters, masterMix, n);
    masterCompressor.render(masterMix, n, envelopeBuffer);
}

// With silent input the filter memories decay towards 0 and would end on a
// subnormal value, kept for good; long before, once a memory is below
// 2^-112, its product with the smallest coefficient (2^-14) is subnormal on
// every sample, which costs the processor a slow assist each time. A memory
// below 2^-100 (some 600 dB under full scale) is set to 0 at the block's
// end.
inline float flushTinyMemory(float v) {
    return std::fabs(v) < 0x1p-100f ? 0.0f : v;
}

// A high-cut coefficient of exactly 1.0 would pass h unchanged, so that
// stage is skipped, tested once per block, and its memories stay as they are.
void masterFiltersRender(MasterFilters& filters, float* mix, int n) {
    const float lowCoef = filters.masterLowCutCoef;
    const float highCoef = filters.masterHighCutCoef;
    float sL = filters.lowCutLeft;
    float sR = filters.lowCutRight;
    float tL = filters.highCutLeft;
    float tR = filters.highCutRight;
    if (floatBits(highCoef) != kOneBits) {
        for (int i = 0; i < n; ++i) {
            const float hL = mix[2 * i] - sL;
            sL = sL + hL * lowCoef;
            tL = tL + (hL - tL) * highCoef;
            mix[2 * i] = tL;
            const float hR = mix[2 * i + 1] - sR;
            sR = sR + hR * lowCoef;
            tR = tR + (hR - tR) * highCoef;
            mix[2 * i + 1] = tR;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float hL = mix[2 * i] - sL;
            sL = sL + hL * lowCoef;
            mix[2 * i] = hL;
            const float hR = mix[2 * i + 1] - sR;
            sR = sR + hR * lowCoef;
            mix[2 * i + 1] = hR;
        }
    }
    filters.lowCutLeft = flushTinyMemory(sL);
    filters.lowCutRight = flushTinyMemory(sR);
    filters.highCutLeft = flushTinyMemory(tL);
    filters.highCutRight = flushTinyMemory(tR);
}
