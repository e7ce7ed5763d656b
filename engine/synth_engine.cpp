#include "engine/synth_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/float_mode.h"
#include "engine/midi_dispatch.h"
#include "engine/patch_modulation.h"
#include "voice/lane_width.h"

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
    midiProcessStream(*this, stream);
}

void SynthEngine::setGlobalParams(const uint8_t* block) {
    FloatModeGuard guard;
    for (int i = 0; i < kGlobalParamCount; ++i) globals.value[i] = parameterByte(block[i]);
    reverb.setParameters(globals.value + 0, rates);
    globalDelay.setParameters(globals.value + 4, rates);
    masterCompressor.setParameters(globals.value + 13);
    masterFilters.setParameters(globals.value + kGlobalMasterLowCut);
}

void SynthEngine::setTexts(const char* const* slots) {
    speech.setTexts(slots);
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

namespace {

// The jobs of one block: the sounding voices in groups of the lane width,
// then the sounding channels. Each task writes only its own voices'
// signals or its own channel's buffer and state.
struct BlockJobs {
    SynthEngine* engine;
    int n;
    int groupWidth;
    int voiceCount;
    Voice* voices[kVoiceCount];
    float* signals[kVoiceCount];
    int channelCount;
    int channels[kChannelCount];
    // On one thread the boosts run together across strips, between the
    // compressors and the effects; on worker threads each strip's task runs
    // its whole strip, since two more hand-overs per block cost more there
    // than the boosts' lanes save. Both give the same bits.
    bool boostsTogether;
    int boostCount;  // of the channels, those whose boost is on
    BoostEq* boosts[kChannelCount];
    float* boostBuffers[kChannelCount];
};

void renderVoiceGroup(void* context, int task, int worker) {
    BlockJobs& jobs = *static_cast<BlockJobs*>(context);
    SynthEngine& e = *jobs.engine;
    const int first = task * jobs.groupWidth;
    const int count = std::min(jobs.groupWidth, jobs.voiceCount - first);
    voiceGroupRender(jobs.voices + first, jobs.signals + first, count, jobs.n,
                     e.filterBuffers[worker], e.laneScratch[worker]);
}

// The channel's voices added in voice order, the speech on its channel,
// then the strip's effects on the channel's own buffer.
void renderChannel(void* context, int task, int worker) {
    BlockJobs& jobs = *static_cast<BlockJobs*>(context);
    SynthEngine& e = *jobs.engine;
    const int c = jobs.channels[task];
    const int n = jobs.n;
    float* const buffer = e.channelBuffers[c];
    std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    for (int v = 0; v < kVoiceCount; ++v) {
        if (e.voiceChannel[v] == c) voiceAddPanned(e.voices[v], e.voiceSignals[v], buffer, n);
    }
    if (c == kSpeechChannel) e.speech.render(buffer, n);
    if (jobs.boostsTogether) {
        channelCompress(e.channels[c], buffer, n, e.envelopeBuffers[worker]);
    } else {
        channelProcess(e.channels[c], buffer, n, e.envelopeBuffers[worker]);
    }
}

// The boosts that are on, kBoostGroup strips to a task.
void renderBoostGroup(void* context, int task, int) {
    BlockJobs& jobs = *static_cast<BlockJobs*>(context);
    const int first = task * kBoostGroup;
    const int count = std::min(kBoostGroup, jobs.boostCount - first);
    boostGroupRender(jobs.boosts + first, jobs.boostBuffers + first, count, jobs.n);
}

void renderChannelEffects(void* context, int task, int) {
    BlockJobs& jobs = *static_cast<BlockJobs*>(context);
    SynthEngine& e = *jobs.engine;
    const int c = jobs.channels[task];
    channelEffects(e.channels[c], e.channelBuffers[c], jobs.n);
}

void runJob(const SynthEngine& e, WorkerPool::Task task, BlockJobs& jobs, int count) {
    if (e.workers != nullptr) {
        e.runOnWorkers(e.workers, task, &jobs, count);
    } else {
        for (int t = 0; t < count; ++t) task(&jobs, t, 0);
    }
}

// One thread: the boosts that are on in groups, then every strip's effects.
void renderStripsAfterCompressors(SynthEngine& e, BlockJobs& jobs) {
    jobs.boostCount = 0;
    for (int k = 0; k < jobs.channelCount; ++k) {
        const int c = jobs.channels[k];
        if (e.channels[c].boost.amount == 0) continue;
        jobs.boosts[jobs.boostCount] = &e.channels[c].boost;
        jobs.boostBuffers[jobs.boostCount] = e.channelBuffers[c];
        ++jobs.boostCount;
    }
    const int groups = (jobs.boostCount + kBoostGroup - 1) / kBoostGroup;
    for (int g = 0; g < groups; ++g) renderBoostGroup(&jobs, g, 0);
    for (int k = 0; k < jobs.channelCount; ++k) renderChannelEffects(&jobs, k, 0);
}

}  // namespace

// Voices and channel strips render as independent tasks, on worker threads
// where there are any; the channels are then added into the buses in
// channel order, so the sums are formed in one fixed order.
void SynthEngine::renderBlock(int n) {
    const size_t mono = sizeof(float) * static_cast<size_t>(n);
    std::memset(masterMix, 0, 2 * mono);
    std::memset(reverbSend, 0, mono);
    std::memset(delaySend, 0, mono);

    BlockJobs jobs;
    jobs.engine = this;
    jobs.n = n;
    // One thread takes two lane groups at a time, whose filters run side by
    // side; worker threads share single groups out among themselves.
    jobs.groupWidth = workers != nullptr ? laneWidth() : voiceGroupCapacity();
    jobs.voiceCount = 0;
    jobs.channelCount = 0;
    uint32_t channelsWithVoices = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceChannel[v] == kFreeVoice) continue;
        channelsWithVoices |= 1u << voiceChannel[v];
        jobs.voices[jobs.voiceCount] = &voices[v];
        jobs.signals[jobs.voiceCount] = voiceSignals[v];
        ++jobs.voiceCount;
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if ((channelsWithVoices & (1u << c)) != 0) jobs.channels[jobs.channelCount++] = c;
    }
    const int groups = (jobs.voiceCount + jobs.groupWidth - 1) / jobs.groupWidth;
    runJob(*this, renderVoiceGroup, jobs, groups);
    jobs.boostsTogether = workers == nullptr;
    runJob(*this, renderChannel, jobs, jobs.channelCount);
    if (jobs.boostsTogether) renderStripsAfterCompressors(*this, jobs);

    const ChannelBuses buses{nullptr, reverbSend, delaySend, masterMix, nullptr};
    for (int k = 0; k < jobs.channelCount; ++k) {
        const int c = jobs.channels[k];
        channelMix(channels[c], channelBuffers[c], n, buses);
    }

    reverb.render(reverbSend, masterMix, n);
    globalDelay.renderFromSend(delaySend, masterMix, n);
    masterFilters.render(masterMix, n);
    masterCompressor.render(masterMix, n, envelopeBuffer);
}
