#include "plugin/plugin_instrument.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/synth_engine.h"
#include "player/midi_stream.h"
#include "plugin/plugin_factory.h"

namespace {

constexpr int32_t kNoEdit = -1;
constexpr uint8_t kDataMask = 0x7F;

// Data bytes of a channel message, by the high nibble of its status.
int dataBytes(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 1;
        default: return 2;
    }
}

}  // namespace

PluginInstrument::PluginInstrument() : engine(std::make_unique<SynthEngine>()) {
    for (auto& edit : pendingEdit) edit.store(kNoEdit, std::memory_order_relaxed);
    for (auto& program : pendingProgram) program.store(kNoEdit, std::memory_order_relaxed);
    engineBuffer.assign(2 * kEngineSliceFrames, 0.0f);
    convertBuffer.assign(2 * kFifoFrames, 0.0f);
    fifo.assign(2 * kFifoFrames, 0.0f);
    loadBank(factoryBank().bank);
    startEngine();
}

PluginInstrument::~PluginInstrument() {
    delete pending.exchange(nullptr);
    retireOld();
    delete live;
    if (resampler != nullptr) src_delete(resampler);
}

// ---------------------------------------------------------------- banks

bool PluginInstrument::loadBankSource(std::string_view source, std::vector<SourceError>& errors) {
    auto bank = readBankSource(source, errors);
    if (!bank) return false;
    loadBank(std::move(bank));
    return true;
}

void PluginInstrument::loadBank(std::unique_ptr<PluginBank> bank) {
    if (!bank) return;
    retireOld();
    controlPatches = bank->patches;
    controlTexts = bank->texts;
    for (uint32_t p = 0; p < bank->patchCount; ++p) {
        const uint8_t* bytes = bank->patchBytes(p);
        for (int i = 0; i < kPatchParamCount; ++i)
            patchMirror[p][i].store(bytes[i], std::memory_order_relaxed);
    }
    for (int i = 0; i < kGlobalParamCount; ++i)
        globalMirror[i].store(bank->global[size_t(i)], std::memory_order_relaxed);
    patchCountMirror.store(bank->patchCount, std::memory_order_relaxed);
    if (!active) {
        // Nobody renders: the bank takes over at once and the engine meets
        // it at the next activation.
        delete pending.exchange(nullptr);
        delete live;
        live = bank.release();
        return;
    }
    // A bank the audio thread has not taken yet is replaced.
    delete pending.exchange(bank.release(), std::memory_order_acq_rel);
    retireOld();
}

void PluginInstrument::retireOld() {
    for (auto& slot : retired) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

std::string PluginInstrument::bankSource() const {
    std::vector<PatchDescription> patches = controlPatches;
    for (size_t p = 0; p < patches.size(); ++p)
        for (int i = 0; i < kPatchParamCount; ++i)
            patches[p].params[size_t(i)] = patchMirror[p][i].load(std::memory_order_relaxed);
    std::array<uint8_t, kGlobalParamCount> global;
    for (int i = 0; i < kGlobalParamCount; ++i)
        global[size_t(i)] = globalMirror[i].load(std::memory_order_relaxed);
    return writeBankSource(patches, global, controlTexts);
}

// ---------------------------------------------------------------- parameters

void PluginInstrument::setParameter(uint32_t index, float value) {
    if (index >= kPluginParameterCount) return;
    const int byte = parameterByte(index, value);
    if (index == kChannelParameter) {
        selectedChannel.store(uint32_t(byte - 1), std::memory_order_relaxed);
        return;
    }
    pendingEdit[index].store(byte, std::memory_order_relaxed);
    editsPending.store(true, std::memory_order_release);
}

float PluginInstrument::parameter(uint32_t index) const {
    if (index == kChannelParameter)
        return float(selectedChannel.load(std::memory_order_relaxed) + 1);
    if (index >= kFirstGlobalParameter && index < kPluginParameterCount)
        return float(globalMirror[index - kFirstGlobalParameter].load(std::memory_order_relaxed));
    if (index < kFirstPatchParameter || index >= kFirstGlobalParameter) return 0.0f;
    const uint32_t program =
        programMirror[selectedChannel.load(std::memory_order_relaxed)].load(std::memory_order_relaxed);
    if (program >= patchCountMirror.load(std::memory_order_relaxed)) return 0.0f;
    return float(patchMirror[program][index - kFirstPatchParameter].load(std::memory_order_relaxed));
}

// Patch edits go to the patch the selected channel plays at this moment;
// global edits re-derive the master bus from the whole block.
void PluginInstrument::applyEdits() {
    if (!editsPending.exchange(false, std::memory_order_acquire)) return;
    bool globalChanged = false;
    const uint32_t channel = selectedChannel.load(std::memory_order_relaxed);
    const uint32_t program = programMirror[channel].load(std::memory_order_relaxed);
    for (uint32_t index = kFirstPatchParameter; index < kPluginParameterCount; ++index) {
        const int32_t byte = pendingEdit[index].exchange(kNoEdit, std::memory_order_relaxed);
        if (byte == kNoEdit) continue;
        const uint8_t value = uint8_t(byte);
        if (index >= kFirstGlobalParameter) {
            const uint32_t i = index - kFirstGlobalParameter;
            live->globalBytes()[i] = value;
            live->global[i] = value;
            globalMirror[i].store(value, std::memory_order_relaxed);
            globalChanged = true;
        } else if (program < live->patchCount) {
            const uint32_t i = index - kFirstPatchParameter;
            live->patchBytes(program)[i] = value;
            patchMirror[program][i].store(value, std::memory_order_relaxed);
        }
    }
    if (globalChanged) engine->setGlobalParams(live->globalBytes());
}

// ---------------------------------------------------------------- activation

// The player's reset: init with the bank at 44100 Hz, the global block, the
// texts.
void PluginInstrument::startEngine() {
    engine->init(live->parsed.patchData, kEngineRate);
    followingTransport = false;
    engine->setGlobalParams(live->globalBytes());
    engine->setTexts(live->parsed.textSlots);
    publishPrograms();
}

void PluginInstrument::activate(double rate) {
    // The programs the channels play (chosen by the host or by program
    // changes) carry over into the new start.
    uint8_t programs[16];
    for (int c = 0; c < 16; ++c) programs[c] = programMirror[c].load(std::memory_order_relaxed);
    takeHandOvers();
    startEngine();
    for (uint32_t c = 0; c < 16; ++c) {
        if (programs[c] == 0 || programs[c] >= live->patchCount) continue;
        const uint8_t message[2] = {uint8_t(kProgramChange | c), programs[c]};
        sendToEngine(message, 2);
    }
    publishPrograms();

    hostFrames = 0;
    engineFrames = 0;
    hostRateWhole = uint64_t(std::max(1L, std::lrint(rate)));
    resampling = hostRateWhole != uint64_t(kEngineRate);
    latencyFrames = 0;
    if (resampling) {
        // Host frames per step such that a step never needs more engine
        // frames than the buffer holds.
        sliceFrames = uint32_t(std::clamp((kEngineSliceFrames - 1) * rate / kEngineRate, 1.0, 128.0));
        if (resampler == nullptr) {
            int error = 0;
            resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        }
        latencyFrames = measureLatency();
    }
    active = true;
}

void PluginInstrument::deactivate() {
    active = false;
    takeHandOvers();
}

// Takes a bank or edits that arrived while the audio thread was not running.
void PluginInstrument::takeHandOvers() {
    PluginBank* bank = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (bank != nullptr) {
        delete live;
        live = bank;
    }
    retireOld();
    applyEdits();
}

// The resampler hands out its output some frames after the input that makes
// it: the fifo starts with that many silent frames, so that every host
// buffer is filled at once. The count is found by running silence through
// the resampler one host frame at a time, the finest steps the host can
// ask for, and taking the largest shortfall.
uint32_t PluginInstrument::measureLatency() {
    src_reset(resampler);
    std::fill(engineBuffer.begin(), engineBuffer.end(), 0.0f);
    const double ratio = double(hostRateWhole) / kEngineRate;
    uint64_t produced = 0;
    uint64_t shortfall = 0;
    uint64_t engineDone = 0;
    constexpr uint64_t kTrialFrames = 8192;
    for (uint64_t h = 1; h <= kTrialFrames; ++h) {
        const uint64_t engineTarget = h * kEngineRate / hostRateWhole;
        SRC_DATA data{};
        data.data_in = engineBuffer.data();
        data.input_frames = long(engineTarget - engineDone);
        data.data_out = convertBuffer.data();
        data.output_frames = long(kFifoFrames);
        data.src_ratio = ratio;
        src_process(resampler, &data);
        engineDone = engineTarget;
        produced += uint64_t(data.output_frames_gen);
        if (h > produced) shortfall = std::max(shortfall, h - produced);
    }
    src_reset(resampler);
    fifoRead = 0;
    fifoCount = uint32_t(shortfall);
    std::fill(fifo.begin(), fifo.end(), 0.0f);
    return uint32_t(shortfall);
}

// ---------------------------------------------------------------- audio thread

void PluginInstrument::beginBuffer(float* left, float* right, uint32_t frames) {
    outLeft = left;
    outRight = right;
    bufferFrames = frames;
    position = 0;
    if (pending.load(std::memory_order_acquire) != nullptr) {
        // Only this thread fills the slots and only the control side empties
        // them, so a slot seen empty stays empty until it is filled here. The
        // old bank waits there for the control side to free it.
        for (auto& slot : retired) {
            if (slot.load(std::memory_order_acquire) != nullptr) continue;
            PluginBank* bank = pending.exchange(nullptr, std::memory_order_acq_rel);
            if (bank == nullptr) break;
            slot.store(live, std::memory_order_release);
            live = bank;
            startEngine();
            break;
        }
    }
    followTransport();
    applyEdits();
    applyProgramChoices();
}

// When the host's transport starts, or the engine starts while it rolls,
// the engine frames that put its next block start where the timeline's
// blocks start. The timeline frame is the one this buffer's first frame is
// heard at: the host runs an instrument with latency that many frames ahead
// of the timeline. Jumps of a rolling transport (a loop) are not followed:
// a host that gives no position, or a stale one, while rolling would
// otherwise lose frames in every buffer.
void PluginInstrument::followTransport() {
    if (!transportRolling) {
        followingTransport = false;
        return;
    }
    if (followingTransport) return;
    followingTransport = true;
    // A block's worth of seconds (block * rate host frames) is a whole
    // number of blocks of the engine: the timeline frame counts modulo that,
    // which keeps frames before the timeline's start and far into it exact.
    const int64_t block = engine->blockSize();
    const int64_t period = block * int64_t(hostRateWhole);
    const int64_t heard = transportFrame % period + int64_t(latencyFrames) % period;
    const uint64_t within = uint64_t((heard % period + period) % period);
    // Its engine frame's place in a block, and the engine's place now.
    const uint64_t wanted = within * kEngineRate / hostRateWhole % uint64_t(block);
    const uint64_t now = engine->framesDelivered % uint64_t(block);
    const int32_t ahead = int32_t((wanted + uint64_t(block) - now) % uint64_t(block));
    if (ahead > 0) engine->render(engineBuffer.data(), ahead, nullptr, 0);
}

void PluginInstrument::selectProgram(uint32_t program) {
    const uint32_t channel = selectedChannel.load(std::memory_order_relaxed);
    if (!active) {
        // Nobody renders: the engine takes it at once.
        if (program < live->patchCount) {
            const uint8_t message[2] = {uint8_t(kProgramChange | channel), uint8_t(program)};
            sendToEngine(message, 2);
            publishPrograms();
        }
        return;
    }
    pendingProgram[channel].store(int32_t(program), std::memory_order_relaxed);
    programsPending.store(true, std::memory_order_release);
}

void PluginInstrument::applyProgramChoices() {
    if (!programsPending.exchange(false, std::memory_order_acquire)) return;
    for (uint32_t c = 0; c < 16; ++c) {
        const int32_t program = pendingProgram[c].exchange(kNoEdit, std::memory_order_relaxed);
        if (program == kNoEdit || uint32_t(program) >= live->patchCount) continue;
        const uint8_t message[2] = {uint8_t(kProgramChange | c), uint8_t(program)};
        sendToEngine(message, 2);
    }
    publishPrograms();
}

void PluginInstrument::midiAt(uint32_t frame, const uint8_t* bytes, uint32_t size) {
    advanceTo(std::min(frame, bufferFrames));
    if (size == 0) return;
    const uint8_t status = bytes[0];
    if (status == kSystemReset) {
        // The engine's reset leaves the master bus silent until the global
        // block comes again; the player never sends one. Here it restarts
        // the engine with the bank, as at activation.
        startEngine();
        return;
    }
    // Running status, system messages and incomplete messages from the
    // host are passed over: the engine would read them as a different
    // message.
    if (status < 0x80 || status >= 0xF0) return;
    const int count = dataBytes(status);
    if (size < uint32_t(1 + count)) return;
    uint8_t message[3] = {status, uint8_t(bytes[1] & kDataMask), 0};
    if (count == 2) message[2] = uint8_t(bytes[2] & kDataMask);
    // A program without a patch in the bank would make the engine read
    // beyond it.
    if ((status & 0xF0) == kProgramChange && message[1] >= live->patchCount) return;
    if (dropRepeats && repeatsHostValue(message)) return;
    sendToEngine(message, uint32_t(1 + count));
}

bool PluginInstrument::repeatsHostValue(const uint8_t* message) {
    constexpr int kFirstChannelMode = 120, kPressure = 128, kBend = 129;
    constexpr int kLastClearedController = 7;
    int16_t* values = hostValues[message[0] & 0x0F];
    int index = 0;
    int16_t value = 0;
    switch (message[0] & 0xF0) {
        case kController:
            if (message[1] >= kFirstChannelMode) return false;
            index = message[1];
            value = message[2];
            break;
        case 0xD0:
            index = kPressure;
            value = message[1];
            break;
        case kPitchBend:
            index = kBend;
            value = int16_t(message[1] | message[2] << 7);
            break;
        case kProgramChange:
            for (int c = 1; c <= kLastClearedController; ++c) values[c] = kUnknownValue;
            return false;
        default: return false;
    }
    if (values[index] == value) return true;
    values[index] = value;
    return false;
}

void PluginInstrument::sendToEngine(const uint8_t* message, uint32_t size) {
    uint8_t stream[4];
    std::memcpy(stream, message, size);
    stream[size] = kStreamEnd;
    engine->processMidi(stream);
}

void PluginInstrument::endBuffer() {
    advanceTo(bufferFrames);
    publishPrograms();
}

void PluginInstrument::publishPrograms() {
    int32_t programs[16];
    engine->programs(programs);
    for (int c = 0; c < 16; ++c) programMirror[c].store(uint8_t(programs[c]), std::memory_order_relaxed);
}

void PluginInstrument::advanceTo(uint32_t frame) {
    if (frame <= position) return;
    if (!resampling) {
        engine->render(outLeft + position, int32_t(frame - position), outRight + position, 0);
        position = frame;
        return;
    }
    while (position < frame) {
        const uint32_t n = std::min(frame - position, sliceFrames);
        renderResampled(n);
        position += n;
    }
}

// n host frames: the engine frames that fall into them, through the
// resampler into the fifo, then n frames out of the fifo.
void PluginInstrument::renderResampled(uint32_t n) {
    hostFrames += n;
    const uint64_t engineTarget = hostFrames * kEngineRate / hostRateWhole;
    const int32_t count = int32_t(engineTarget - engineFrames);
    engineFrames = engineTarget;
    if (count > 0) engine->render(engineBuffer.data(), count, nullptr, 0);

    SRC_DATA data{};
    data.data_in = engineBuffer.data();
    data.input_frames = count;
    data.data_out = convertBuffer.data();
    data.output_frames = long(kFifoFrames - fifoCount);
    data.src_ratio = double(hostRateWhole) / kEngineRate;
    src_process(resampler, &data);
    for (long i = 0; i < data.output_frames_gen; ++i) {
        const uint32_t at = (fifoRead + fifoCount) % kFifoFrames;
        fifo[2 * at] = convertBuffer[2 * size_t(i)];
        fifo[2 * at + 1] = convertBuffer[2 * size_t(i) + 1];
        ++fifoCount;
    }
    for (uint32_t i = 0; i < n; ++i) {
        float l = 0.0f, r = 0.0f;
        if (fifoCount > 0) {
            l = fifo[2 * fifoRead];
            r = fifo[2 * fifoRead + 1];
            fifoRead = (fifoRead + 1) % kFifoFrames;
            --fifoCount;
        }
        outLeft[position + i] = l;
        outRight[position + i] = r;
    }
}

void PluginInstrument::voiceUsage(int32_t* out) const {
    if (engine == nullptr) {
        std::fill(out, out + 17, 0);
        return;
    }
    engine->voiceUsage(out);
}
