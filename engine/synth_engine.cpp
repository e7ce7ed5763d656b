#include "engine/synth_engine.h"

#include <algorithm>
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
    framesDelivered = 0;
    blocksRendered = 0;
    queueAhead = kNoEventAhead;
    refused = false;
    if (spanBuffers != nullptr) spanBuffers->events.first = spanBuffers->events.count = spanBuffers->events.end = 0;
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

// A stream given at once comes after those given ahead, which are all due
// by the next block start.
void SynthEngine::processMidi(const uint8_t* stream) {
    FloatModeGuard guard;
    if (queueAhead != kNoEventAhead) {
        if (!queueAheadStream(*this, stream)) refused = true;
        return;
    }
    framesToEvent = 0;
    if (dispatchAhead != nullptr) dispatchAhead(*this, kAllQueued);
    midiProcessStream(*this, stream);
}

bool SynthEngine::queueEventsAt(uint32_t frames) {
    if (spanBuffers == nullptr) return false;
    queueAhead = frames;
    return true;
}

bool SynthEngine::takeRefusal() {
    const bool was = refused;
    refused = false;
    return was;
}

// The stream goes after the newest one in the ring of bytes, or at its
// start where the end has too little room; the bytes of the oldest stream
// are never reached (a full ring keeps one byte free).
bool SynthEngine::queueStream(const uint8_t* stream) {
    EventQueue& q = spanBuffers->events;
    uint32_t length = 0;
    for (;; ++length) {
        const uint8_t byte = stream[length];
        if (byte == kMidiStreamEnd) break;
        if (byte >= 0xF0) return false;
        if (length + 2 > kQueueBytes) return false;
    }
    ++length;
    if (q.count == kQueuedStreams) return false;
    uint32_t start = q.count == 0 ? 0 : q.end;
    if (q.count > 0) {
        const uint32_t oldest = q.streams[q.first].start;
        if (start >= oldest && start + length > kQueueBytes) start = 0;
        if (start <= oldest && start + length >= oldest) return false;
    }
    if (start + length > kQueueBytes) return false;
    std::memcpy(q.bytes + start, stream, length);
    const uint32_t n = static_cast<uint32_t>(rates.blockSize);
    const uint64_t frame = framesDelivered + queueAhead;
    q.streams[(q.first + q.count) % kQueuedStreams] = {(frame + n - 1) / n, start, length};
    ++q.count;
    q.end = start + length;
    return true;
}

void SynthEngine::setGlobalParams(const uint8_t* block) {
    FloatModeGuard guard;
    framesToEvent = 0;
    if (dispatchAhead != nullptr) dispatchAhead(*this, kAllQueued);
    for (int i = 0; i < kGlobalParamCount; ++i) globals.value[i] = parameterByte(block[i]);
    reverb.setParameters(globals.value + 0, rates);
    globalDelay.setParameters(globals.value + 4, rates);
    masterCompressor.setParameters(globals.value + 13);
    masterFilters.setParameters(globals.value + kGlobalMasterLowCut);
}

void SynthEngine::setTexts(const char* const* slots) {
    framesToEvent = 0;
    if (dispatchAhead != nullptr) dispatchAhead(*this, kAllQueued);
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
        framesDelivered += static_cast<uint64_t>(n);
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
// the streams due and a new span of the blocks that start before the next
// event not given ahead (those given ahead reach the engine inside the
// span); otherwise the block on its own.
void SynthEngine::nextBlock() {
    const int n = rates.blockSize;
    if (spanNext == spanBlocks && spanBuffers != nullptr) {
        dispatchAhead(*this, blocksRendered);
        const uint32_t ahead = std::min<uint32_t>(framesToEvent, kSpanFrames);
        const int starting = static_cast<int>((ahead + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n));
        const int blocks = std::min({starting, kSpanFrames / n, kMaxSpanBlocks});
        if (blocks > 0) {
            renderAhead(*this, blocks, spanOutput);
            blocksRendered += static_cast<uint64_t>(blocks);
        }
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

// The block on its own, on the calling thread: its start and its render
// are the scheduler's.
void SynthEngine::startBlock() {
    blockRemaining = rates.blockSize;
    blockOutput = masterMix;
    renderBlocks(*this, 1, masterMix);
    ++blocksRendered;
}

// Here with the engine, but through the pool's routines and renderAhead:
// only a program that makes a pool links the pool and the threaded render. The span buffers are the pool's, taken
// here, outside rendering.
void SynthEngine::setWorkers(WorkerPool* pool) {
    workers = pool;
    workerRoutines = pool != nullptr ? pool->routines() : WorkerPool::Routines{};
    renderAhead = pool != nullptr ? renderBlocksShared : nullptr;
    queueAheadStream = nullptr;
    dispatchAhead = nullptr;
    if (pool != nullptr) {
        queueAheadStream = [](SynthEngine& e, const uint8_t* stream) { return e.queueStream(stream); };
        dispatchAhead = dispatchQueued;
    }
    spanBuffers = pool != nullptr ? static_cast<SpanBuffers*>(workerRoutines.scratch(*pool, sizeof(SpanBuffers)))
                                  : nullptr;
    queueAhead = kNoEventAhead;
    if (spanBuffers != nullptr) {
        spanBuffers->events.first = spanBuffers->events.count = spanBuffers->events.end = 0;
        for (int8_t& chain : spanBuffers->channelChain) chain = kMaxRenderThreads;
        for (float& cost : spanBuffers->channelCost) cost = 1.0f;
        spanBuffers->unitNs = 0.0f;
    }
}
