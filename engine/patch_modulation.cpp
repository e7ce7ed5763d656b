#include "engine/patch_modulation.h"

#include <cstring>

#include "dsp/little_endian.h"
#include "engine/synth_engine.h"

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMaxParameterBits = 0x43000000u;  // 128.0f

// What a voice-pass entry reads. Envelope and LFO outputs are the ones left
// by the previous block step; the current block steps after this pass.
float voiceSourceValue(const Voice& voice, const ChannelControls& controls, uint8_t source) {
    if (source == kSourceVelocity) return voice.velocity;
    if (source <= kSourceLastController) return static_cast<float>(controls.controller[source - 1]);
    if (source < kSourceLfo1) return voice.env[source - kSourceEnvelope1].output;
    if (source < kSourceNote) return voice.lfo[source - kSourceLfo1].output;
    return static_cast<float>((voice.note - 48) * 2);
}

}  // namespace

const uint8_t* patchLookup(const uint8_t* patchBank, uint32_t program) {
    const uint8_t* entry = patchBank + 4 * program;
    return patchBank + readLittleEndian32(entry);
}

const uint8_t* channelPatch(const SynthEngine& engine, int channel) {
    return patchLookup(engine.patchBank, engine.controls[channel].program);
}

float clampParameter(float x) {
    const uint32_t bits = floatBits(x);
    if ((bits & kSignBit) != 0) return 0.0f;
    if (bits > kMaxParameterBits) return 128.0f;
    return x;
}

float applyModulation(float base, float value, uint8_t amount) {
    const float factor = static_cast<float>(static_cast<int32_t>(amount) - 64) * 0.0078125f * 2.0f;
    return clampParameter(base + value * factor);
}

namespace {

// Whether the Patch's voice bytes are those of the last pass; they become
// so.
bool takeVoiceBytes(const uint8_t* patch, VoicePass& pass) {
    static_assert(kVoiceParamCount > 48 && kVoiceParamCount <= 64);
    // Each block compared and stored in turn, every one of them: the blocks
    // do not overlap in pass.bytes.
    const auto sameBlock = [&](int from, int to) {
        const bool same = lanes::sameSixteenBytes(patch + from, pass.bytes + to);
        std::memcpy(pass.bytes + to, patch + from, 16);
        return same;
    };
    const bool first = sameBlock(0, 0);
    const bool second = sameBlock(16, 16);
    const bool third = sameBlock(32, 32);
    const bool last = sameBlock(kVoiceParamCount - 16, 48);
    return first && second && third && last;
}

// Whether the channel's controls and the Patch's channel bytes and
// modulation count are those of `last` (the layout of Channel::passBytes):
// the controls as one word, the bytes in two blocks that overlap.
bool sameChannelPassBytes(const ChannelControls& controls, const uint8_t* patch, const uint8_t* last) {
    static_assert(kChannelParamCount + 1 >= 16 && kChannelParamCount + 1 <= 32);
    constexpr int kBytes = kChannelParamCount + 1;
    constexpr int kControls = sizeof(ChannelControls);
    uint64_t now, before;
    std::memcpy(&now, &controls, sizeof now);
    std::memcpy(&before, last, sizeof before);
    const uint8_t* const bytes = patch + kFirstChannelParam;
    return now == before && lanes::sameSixteenBytes(bytes, last + kControls) &&
           lanes::sameSixteenBytes(bytes + kBytes - 16, last + kControls + kBytes - 16);
}

}  // namespace

// A pass that reads the Patch record and voice bytes of the voice's last
// set-up (the record fixes the modulation entries: a loaded bank's entries
// are never rewritten) rebuilds only the parameters the entries set, each
// from its byte again; the others are as that set-up had them.
void updateVoice(SynthEngine& engine, int v) {
    const int32_t c = engine.voiceChannel[v];
    if (c == kFreeVoice) return;
    const uint8_t* patch = channelPatch(engine, c);
    float* params = engine.voiceParams[v];
    Voice& voice = engine.voices[v];
    VoicePass& pass = engine.voicePasses[v];
    const bool samePatch = pass.patch == patch;
    pass.patch = patch;
    const bool sameBytes = takeVoiceBytes(patch, pass);
    const bool whole = voice.setupDone == 0 || !samePatch || !sameBytes;
    if (whole) parameterBytes(patch, params, kVoiceParamCount);

    const ChannelControls& controls = engine.controls[c];
    const int count = patch[kPatchModCount];
    uint64_t set = 0;  // parameters set by an entry so far
    for (int k = 0; k < count; ++k) {
        const ModEntry entry = patchModEntry(patch, k);
        if (entry.destination >= kFirstChannelParam) continue;
        const uint64_t bit = uint64_t{1} << entry.destination;
        float& param = params[entry.destination];
        if ((set & bit) == 0 && !whole) param = parameterByte(patch[entry.destination]);
        set |= bit;
        const float value = voiceSourceValue(voice, controls, entry.source);
        param = applyModulation(param, value, entry.amount);
    }
    voiceSetupFrom(voice, params, whole ? ~uint64_t{0} : set, engine.rates);
}

// Channels carry no velocity, envelopes, LFOs or note, so only controller
// sources (1..7) apply here; every other source is skipped. The pass reads
// the Patch's channel bytes, its modulation entries and the channel's
// controls alone; a loaded bank's entries are never rewritten (live edits
// change parameter bytes), so the same Patch record with the same channel
// bytes and controls rebuilds the same parameters and the pass is skipped.
void updateChannel(SynthEngine& engine, int c) {
    updateChannelFrom(engine, c, engine.controls[c]);
}

void updateChannelFrom(SynthEngine& engine, int c, const ChannelControls& controls) {
    static_assert(sizeof(ChannelControls) == 8);
    const uint8_t* patch = patchLookup(engine.patchBank, controls.program);
    Channel& channel = engine.channels[c];
    if (channel.passPatch == patch && sameChannelPassBytes(controls, patch, channel.passBytes)) return;
    channel.passPatch = patch;
    std::memcpy(channel.passBytes, &controls, sizeof(ChannelControls));
    std::memcpy(channel.passBytes + sizeof(ChannelControls), patch + kFirstChannelParam, kChannelParamCount + 1);

    float* params = engine.channelParams[c];
    parameterBytes(patch + kFirstChannelParam, params, kChannelParamCount);

    const int count = patch[kPatchModCount];
    for (int k = 0; k < count; ++k) {
        const ModEntry entry = patchModEntry(patch, k);
        if (entry.destination < kFirstChannelParam || entry.destination >= kPatchPolyphony) continue;
        if (entry.source == kSourceVelocity || entry.source > kSourceLastController) continue;
        const float value = static_cast<float>(controls.controller[entry.source - 1]);
        float& param = params[entry.destination - kFirstChannelParam];
        param = applyModulation(param, value, entry.amount);
    }
    channelSetup(engine.channels[c], params, engine.rates);
}
