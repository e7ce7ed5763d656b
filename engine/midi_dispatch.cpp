#include "engine/midi_dispatch.h"

#include <algorithm>

#include "engine/patch_modulation.h"
#include "engine/synth_engine.h"

namespace {

constexpr uint8_t kStatusFlag = 0x80;
constexpr uint8_t kSystemReset = 0xFF;

constexpr int kAllSoundOff = 120;
constexpr int kFirstAllNotesOff = 123;
constexpr int kLastAllNotesOff = 127;
constexpr int kFirstStoredController = 1;
constexpr int kLastStoredController = 7;

bool isStatus(uint8_t byte) {
    return (byte & kStatusFlag) != 0;
}

// Takes `count` data bytes at pos into data. A status byte among them (the
// terminator included) cuts the message short: pos is left on that status
// byte, so that it is dispatched next, and false is returned.
bool takeData(const uint8_t*& pos, int count, uint8_t* data) {
    for (int k = 0; k < count; ++k) {
        if (isStatus(pos[k])) {
            pos += k;
            return false;
        }
        data[k] = pos[k];
    }
    pos += count;
    return true;
}

template <typename Predicate>
int oldestVoice(const SynthEngine& engine, Predicate accept) {
    int best = -1;
    uint32_t bestStamp = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (!accept(v)) continue;
        if (best < 0 || engine.voiceStamp[v] < bestStamp) {
            best = v;
            bestStamp = engine.voiceStamp[v];
        }
    }
    return best;
}

// Handlers of the eight status kinds, indexed by the high nibble - 8. Each
// consumes its data bytes at pos and returns the position after them.
using StatusHandler = const uint8_t* (*)(SynthEngine&, int channel, const uint8_t* pos);

const uint8_t* handleNoteOff(SynthEngine& engine, int channel, const uint8_t* pos) {
    uint8_t data[2];
    if (takeData(pos, 2, data)) midiNoteOff(engine, channel, data[0]);
    return pos;
}

const uint8_t* handleNoteOn(SynthEngine& engine, int channel, const uint8_t* pos) {
    uint8_t data[2];
    if (takeData(pos, 2, data)) midiNoteOn(engine, channel, data[0], data[1]);
    return pos;
}

const uint8_t* handleController(SynthEngine& engine, int channel, const uint8_t* pos) {
    uint8_t data[2];
    if (takeData(pos, 2, data)) midiController(engine, channel, data[0], data[1]);
    return pos;
}

const uint8_t* handleProgramChange(SynthEngine& engine, int channel, const uint8_t* pos) {
    uint8_t data[1];
    if (takeData(pos, 1, data)) midiProgramChange(engine, channel, data[0]);
    return pos;
}

// Polyphonic pressure and pitch bend: two data bytes, no effect.
const uint8_t* handleIgnoredPair(SynthEngine&, int, const uint8_t* pos) {
    uint8_t data[2];
    takeData(pos, 2, data);
    return pos;
}

// Channel pressure: one data byte, no effect.
const uint8_t* handleIgnoredSingle(SynthEngine&, int, const uint8_t* pos) {
    uint8_t data[1];
    takeData(pos, 1, data);
    return pos;
}

// System statuses carry no data bytes; any that follow are not part of a
// message and are passed over up to the next status byte. Only 0xFF acts.
const uint8_t* handleSystem(SynthEngine& engine, int channel, const uint8_t* pos) {
    if (channel == (kSystemReset & 0x0F)) engine.reset();
    while (!isStatus(*pos)) ++pos;
    return pos;
}

constexpr StatusHandler kStatusHandlers[8] = {
    handleNoteOff,       handleNoteOn,         handleIgnoredPair, handleController,
    handleProgramChange, handleIgnoredSingle, handleIgnoredPair, handleSystem,
};

}  // namespace

void midiProcessStream(SynthEngine& engine, const uint8_t* pos) {
    for (;;) {
        const uint8_t byte = *pos;
        if (isStatus(byte)) {
            if (byte == kMidiStreamEnd) return;
            engine.runningStatus = byte;
            ++pos;
        }
        const uint32_t status = engine.runningStatus;
        if (status < kStatusFlag) return;
        pos = kStatusHandlers[(status >> 4) & 7](engine, static_cast<int>(status & 0x0F), pos);
    }
}

void midiNoteOff(SynthEngine& engine, int channel, int note) {
    if (channel == kSpeechChannel) engine.speech.noteOff();
    for (int v = 0; v < kVoiceCount; ++v) {
        const Voice& voice = engine.voices[v];
        if (engine.voiceChannel[v] == channel && voice.note == note && voice.gate != 0) {
            voiceRelease(engine.voices[v]);
            return;
        }
    }
}

int chooseVoice(const SynthEngine& engine, int channel, int polyphonyLimit) {
    int onChannel = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (engine.voiceChannel[v] == channel) ++onChannel;
    }
    const auto released = [&](int v) { return engine.voices[v].gate == 0; };
    if (onChannel >= polyphonyLimit) {
        const auto mine = [&](int v) { return engine.voiceChannel[v] == channel; };
        const int v = oldestVoice(engine, [&](int u) { return mine(u) && released(u); });
        return v >= 0 ? v : oldestVoice(engine, mine);
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        if (engine.voiceChannel[v] == kFreeVoice) return v;
    }
    const int v = oldestVoice(engine, released);
    return v >= 0 ? v : oldestVoice(engine, [](int) { return true; });
}

namespace {

// Bookkeeping of one allocation of voice v to channel, before it is assigned.
void countAllocation(SynthEngine& engine, int v, int channel, int polyphonyLimit) {
    AllocationStats& stats = engine.allocation;
    int32_t assigned = 0, onChannel = 0;
    for (int u = 0; u < kVoiceCount; ++u) {
        if (engine.voiceChannel[u] != kFreeVoice) ++assigned;
        if (engine.voiceChannel[u] == channel) ++onChannel;
    }
    if (engine.voiceChannel[v] == kFreeVoice) {
        ++assigned;
    } else {
        const bool held = engine.voices[v].gate != 0;
        const bool atLimit = onChannel >= polyphonyLimit;
        ++(held ? (atLimit ? stats.stolenHeldAtLimit : stats.stolenHeldPoolFull)
                : (atLimit ? stats.stolenReleasedAtLimit : stats.stolenReleasedPoolFull));
    }
    stats.peakVoices = std::max(stats.peakVoices, assigned);
}

}  // namespace

void midiNoteOn(SynthEngine& engine, int channel, int note, int velocity) {
    if (velocity == 0) {
        midiNoteOff(engine, channel, note);
        return;
    }
    if (channel == kSpeechChannel) engine.speech.noteOn();
    const uint8_t* patch = channelPatch(engine, channel);
    const int v = chooseVoice(engine, channel, patch[kPatchPolyphony]);
    if (v < 0) return;
    countAllocation(engine, v, channel, patch[kPatchPolyphony]);
    engine.voiceChannel[v] = channel;
    engine.voiceStamp[v] = engine.noteCounter;
    ++engine.noteCounter;
    // The parameters are built while the voice still holds its previous
    // note, velocity and envelope and LFO outputs; the next block start
    // evaluates them again with the new note.
    updateVoice(engine, v);
    voiceNoteOn(engine.voices[v], note, velocity, engine.rates);
}

void midiController(SynthEngine& engine, int channel, int number, int value) {
    if (number >= kFirstStoredController && number <= kLastStoredController) {
        engine.controls[channel].controller[number - 1] = static_cast<uint8_t>(value);
        if (channel == kSpeechChannel) {
            engine.speech.control(static_cast<uint32_t>(number), static_cast<uint32_t>(value));
        }
        return;
    }
    if (number == kAllSoundOff) {
        for (int v = 0; v < kVoiceCount; ++v) {
            if (engine.voiceChannel[v] != channel) continue;
            voiceInit(engine.voices[v]);
            engine.voiceChannel[v] = kFreeVoice;
        }
        return;
    }
    if (number >= kFirstAllNotesOff && number <= kLastAllNotesOff) {
        if (channel == kSpeechChannel) engine.speech.noteOff();
        for (int v = 0; v < kVoiceCount; ++v) {
            if (engine.voiceChannel[v] == channel) voiceRelease(engine.voices[v]);
        }
    }
}

// A program change frees the channel's voices without resetting or
// releasing them: they simply stop being rendered from the next block.
void midiProgramChange(SynthEngine& engine, int channel, int program) {
    ChannelControls& controls = engine.controls[channel];
    const uint8_t selected = static_cast<uint8_t>(program & 0x7F);
    if (selected != controls.program) {
        controls.program = selected;
        for (int v = 0; v < kVoiceCount; ++v) {
            if (engine.voiceChannel[v] == channel) engine.voiceChannel[v] = kFreeVoice;
        }
    }
    for (int k = kFirstStoredController; k < kLastStoredController; ++k) {
        controls.controller[k - 1] = 0;
    }
}
