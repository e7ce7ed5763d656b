#include "engine/synth_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/float_mode.h"
#include "engine/midi_dispatch.h"
#include "engine/patch_modulation.h"
#include "engine/span_render.h"

namespace {

template <typename T>
void clearState(T& object) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(static_cast<void*>(&object), 0, sizeof object);
}

}  // namespace

// The host's init runs in the engine's floating-point mode as well, so that
// its roundings do not depend on the caller's rounding mode.
void SynthEngine::init(const uint8_t* bank, int32_t rate) {
    FloatModeGuard guard;
    initialise(bank, rate, false);
}

void SynthEngine::reset() {
    initialise(patchBank, sampleRate, true);
}

void SynthEngine::initialise(const uint8_t* bank, int32_t requestedRate, bool singlePrecision) {
    const int32_t rate = supportedSampleRate(requestedRate);
    speech.setSampleRate(rate);

    // Everything but the delay lines, the work buffers and the rate constants.
    // The voices are zeroed here rather than by voiceInit, which is also the
    // all-sound-off reset and must keep a voice's note, velocity, levels and
    // outputs for the modulation of its next note; the channel strips and
    // the global delay likewise hold set-up values that their inits leave to
    // the first set-up. The reverb, the master compressor and the master
    // filters set their whole records in their inits.
    clearState(voiceParams);
    clearState(voicePasses);
    clearState(voices);
    clearState(channelParams);
    clearState(channels);
    clearState(controls);
    clearState(voiceChannel);
    clearState(voiceStamp);
    clearState(allocation);
    noteCounter = 0;
    runningStatus = 0;
    blockRemaining = 0;
    blockOutput = masterMix;
    framesToEvent = 0;
    spanBlocks = 0;
    spanNext = 0;
    clearState(globals);
    clearState(globalDelay);
    masterFilters.init();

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

AllocationStats SynthEngine::allocationStats() const {
    return allocation;
}

void SynthEngine::clearAllocationStats() {
    allocation = {};
}

int32_t SynthEngine::blockSize() const {
    return rates.blockSize;
}

void SynthEngine::processMidi(const uint8_t* stream) {
    FloatModeGuard guard;
    framesToEvent = 0;
    midiProcessStream(*this, stream);
}

void SynthEngine::setGlobalParams(const uint8_t* block) {
    FloatModeGuard guard;
    framesToEvent = 0;
    for (int i = 0; i < kGlobalParamCount; ++i) globals.value[i] = parameterByte(block[i]);
    reverb.setParameters(globals.value + 0, rates);
    globalDelay.setParameters(globals.value + 4, rates);
    masterCompressor.setParameters(globals.value + 13);
    masterFilters.setParameters(globals.value + kGlobalMasterLowCut);
}

void SynthEngine::setTexts(const char* const* slots) {
    framesToEvent = 0;
    speech.setTexts(slots);
}

void SynthEngine::setFramesToEvent(uint32_t frames) {
    framesToEvent = frames;
}

void SynthEngine::render(float* out, int32_t count, float* outRight, int32_t add) {
    FloatModeGuard guard;
    // Nothing reaches the engine during this call either.
    if (count > 0 && framesToEvent < static_cast<uint32_t>(count)) framesToEvent = static_cast<uint32_t>(count);
    int32_t owed = count;
    float* left = out;
    float* right = outRight;
    while (owed > 0) {
        if (blockRemaining == 0) nextBlock();
        const int32_t n = owed < blockRemaining ? owed : blockRemaining;
        const float* frames = blockOutput + 2 * (rates.blockSize - blockRemaining);
        owed -= n;
        blockRemaining -= n;
        if (framesToEvent != kNoEventAhead) framesToEvent -= static_cast<uint32_t>(n);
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

// The next block from the span rendered ahead; with workers and none left,
// a new span of the blocks that start before the next event; otherwise the
// block on its own.
void SynthEngine::nextBlock() {
    const int n = rates.blockSize;
    if (spanNext == spanBlocks && spanBuffers != nullptr) {
        const uint32_t ahead = std::min<uint32_t>(framesToEvent, kSpanFrames);
        const int starting = static_cast<int>((ahead + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n));
        const int blocks = std::min({starting, kSpanFrames / n, kMaxSpanBlocks});
        renderAhead(*this, blocks);
        spanBlocks = blocks;
        spanNext = 0;
    }
    if (spanNext < spanBlocks) {
        blockOutput = spanOutput + 2 * n * spanNext;
        ++spanNext;
        blockRemaining = n;
        return;
    }
    startBlock();
}

namespace {

// The bodies of startVoiceBlock and mixAndMaster, inline in the block
// render, whose every block runs them.
inline bool stepVoice(SynthEngine& e, int v) {
    updateVoice(e, v);
    voiceBlockStep(e.voices[v]);
    if (e.voices[v].env[0].stage != 0) return true;
    e.voiceChannel[v] = kFreeVoice;
    return false;
}

// channels: count channel numbers in ascending order; strip(c) their frames.
template <typename StripOf>
inline void mixBlock(SynthEngine& e, const int* channels, int count, StripOf strip, float* mix, int n) {
    const size_t mono = sizeof(float) * static_cast<size_t>(n);
    std::memset(mix, 0, 2 * mono);
    std::memset(e.reverbSend, 0, mono);
    std::memset(e.delaySend, 0, mono);
    const ChannelBuses buses{nullptr, e.reverbSend, e.delaySend, mix, nullptr};
    for (int k = 0; k < count; ++k) {
        const int c = channels[k];
        channelMix(e.channels[c], strip(c), n, buses);
    }
    e.reverb.render(e.reverbSend, mix, n);
    e.globalDelay.renderFromSend(e.delaySend, mix, n);
    filterAndCompress(e.masterFilters, e.masterCompressor, mix, n, e.envelopeBuffer);
}

}  // namespace

bool startVoiceBlock(SynthEngine& e, int v) {
    return e.voiceChannel[v] != kFreeVoice && stepVoice(e, v);
}

void mixAndMaster(SynthEngine& e, uint32_t sounding, const float* const* strips, float* mix, int n) {
    int channels[kChannelCount];
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        if ((sounding & (1u << c)) != 0) channels[count++] = c;
    }
    mixBlock(e, channels, count, [&](int c) { return strips[c]; }, mix, n);
}

void SynthEngine::startBlock() {
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] != kFreeVoice) stepVoice(*this, v);
    }
    for (int c = 0; c < kChannelCount; ++c) updateChannel(*this, c);
    speech.step();
    blockRemaining = rates.blockSize;
    blockOutput = masterMix;
    renderBlock(rates.blockSize);
}

namespace {

// The jobs of one block on one thread: the sounding voices in groups of the
// lane width, then the sounding channels, their strips with the boosts
// that are on run together across strips.
static_assert(kVoiceCount <= 32);  // the voices of a channel as bits of one word
struct BlockJobs {
    SynthEngine* engine;
    int n;
    int groupWidth;
    int voiceCount;
    Voice* voices[kVoiceCount];
    float* signals[kVoiceCount];
    int channelCount;
    int channels[kChannelCount];
    uint32_t channelVoices[kChannelCount];  // bit v: voice v sounds on the channel
    Compressor* compressors[kChannelCount];  // of the channels, in channel order
    float* buffers[kChannelCount];           // their channels' buffers
    int boostCount;  // of the channels, those whose boost is on
    BoostEq* boosts[kChannelCount];
    float* boostBuffers[kChannelCount];
};

void renderVoiceGroup(BlockJobs& jobs, int group) {
    SynthEngine& e = *jobs.engine;
    const int first = group * jobs.groupWidth;
    const int count = std::min(jobs.groupWidth, jobs.voiceCount - first);
    voiceGroupRender(jobs.voices + first, jobs.signals + first, count, jobs.n, e.filterBuffers[0],
                     e.laneScratch[0]);
}

// The channel's voices added in voice order and the speech on its channel,
// into the channel's own buffer; the first voice (every channel here has
// one) stores into it instead of adding into cleared frames.
void renderChannel(BlockJobs& jobs, int k) {
    SynthEngine& e = *jobs.engine;
    const int c = jobs.channels[k];
    const int n = jobs.n;
    float* const buffer = e.channelBuffers[c];
    bool first = true;
    for (uint32_t voices = jobs.channelVoices[c]; voices != 0; voices &= voices - 1) {
        const int v = std::countr_zero(voices);
        voiceAddPanned(e.voices[v], e.voiceSignals[v], buffer, n, first);
        first = false;
    }
    if (c == kSpeechChannel) e.speech.render(buffer, n);
}

// The strips' compressors in groups (those that are off take no lane), the
// boosts that are on in groups, then every strip's effects. The units of a
// group are independent of each other, so each strip's values are those of
// its own strip run alone.
void renderStrips(SynthEngine& e, BlockJobs& jobs) {
    for (int k = 0; k < jobs.channelCount; ++k) {
        jobs.compressors[k] = &e.channels[jobs.channels[k]].compressor;
        jobs.buffers[k] = e.channelBuffers[jobs.channels[k]];
    }
    for (int first = 0; first < jobs.channelCount; first += kCompressorGroup) {
        const int count = std::min(kCompressorGroup, jobs.channelCount - first);
        compressorGroupRender(jobs.compressors + first, jobs.buffers + first, count, jobs.n,
                              e.compressorScratch);
    }
    jobs.boostCount = 0;
    for (int k = 0; k < jobs.channelCount; ++k) {
        const int c = jobs.channels[k];
        if (e.channels[c].boost.amount == 0) continue;
        jobs.boosts[jobs.boostCount] = &e.channels[c].boost;
        jobs.boostBuffers[jobs.boostCount] = e.channelBuffers[c];
        ++jobs.boostCount;
    }
    for (int first = 0; first < jobs.boostCount; first += kBoostGroup) {
        const int count = std::min(kBoostGroup, jobs.boostCount - first);
        boostGroupRender(jobs.boosts + first, jobs.boostBuffers + first, count, jobs.n);
    }
    for (int k = 0; k < jobs.channelCount; ++k) {
        const int c = jobs.channels[k];
        channelEffects(e.channels[c], e.channelBuffers[c], jobs.n);
    }
}

}  // namespace

// One block on the calling thread: the voices, the strips, then the master
// bus, the channels added into the buses in channel order.
void SynthEngine::renderBlock(int n) {
    BlockJobs jobs;
    jobs.engine = this;
    jobs.n = n;
    // As many voices at a time as the filters' lane groups, run side by
    // side, hold: all of them where the processor has AVX-512 or AVX2
    // (worker threads render spans instead, in single groups: more to share
    // out).
    jobs.groupWidth = voiceGroupCapacity();
    jobs.voiceCount = 0;
    jobs.channelCount = 0;
    uint32_t channelsWithVoices = 0;
    for (uint32_t& voices : jobs.channelVoices) voices = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] == kFreeVoice) continue;
        channelsWithVoices |= 1u << voiceChannel[v];
        jobs.channelVoices[voiceChannel[v]] |= 1u << v;
        jobs.voices[jobs.voiceCount] = &voices[v];
        jobs.signals[jobs.voiceCount] = voiceSignals[v];
        ++jobs.voiceCount;
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if ((channelsWithVoices & (1u << c)) != 0) jobs.channels[jobs.channelCount++] = c;
    }
    const int groups = (jobs.voiceCount + jobs.groupWidth - 1) / jobs.groupWidth;
    for (int g = 0; g < groups; ++g) renderVoiceGroup(jobs, g);
    for (int k = 0; k < jobs.channelCount; ++k) renderChannel(jobs, k);
    renderStrips(*this, jobs);
    mixBlock(*this, jobs.channels, jobs.channelCount, [&](int c) { return channelBuffers[c]; }, masterMix,
             n);
}
