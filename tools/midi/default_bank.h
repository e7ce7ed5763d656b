#pragma once
// The sound bank a MIDI file plays with when no patch source is given: one
// patch per General MIDI program family (eight programs each), five drum
// patches for the key groups of the General MIDI drum channel, and a speech
// source for channel 16. The bank is written in the song-source syntax,
// each patch taken `from` a starter sound (sounds/), and compiled by the
// song compiler like any patch source.
//
// Every patch transposes by an octave (the synthesiser plays key 69 at
// 220 Hz), takes its channel gain from controller 7 (the level the import
// makes of the file's volume and expression), its pan from controller 5
// (the file's pan), its loudness and brightness from the velocity, and,
// where a musician expects it, a vibrato from controller 1 (the modulation
// wheel). Its level is set against a General MIDI reference renderer
// (fluidsynth with the FluidR3 sound font; scripts/gm_tune.py sets it,
// scripts/gm_balance.sh measures the balance): the family's patch at the
// level of the family's loudest program, each program by its gain below
// that, each drum key by its velocity scale within its group.

#include <algorithm>
#include <cstdint>
#include <string_view>

// The bank as song source: patches 0..21 and the global block.
std::string_view defaultBankSource();

// What the import sends the default bank's patches on the engine's
// controllers, which they route to their channel gain and pan. A General
// MIDI file's volume (controller 7) and expression (controller 11) act as
// attenuations of 40 log10(value / 127) dB each, so the amplitude goes with
// the square of each; the engine's channel gain is linear in its controller,
// so the import sends their product on the curve instead:
// round(127 (volume / 127)^2 (expression / 127)^2). The pan (controller 10)
// goes on controller 5 as it is, 64 in the centre; the file's own
// controller 5 (portamento time, which the bank does not play) is dropped.
constexpr uint8_t kLevelController = 7;
constexpr uint8_t kPanController = 5;
constexpr uint8_t kDefaultVolume = 100;      // a General MIDI channel's volume before any controller 7
constexpr uint8_t kDefaultExpression = 127;  // and its expression before any controller 11
constexpr uint8_t kCentrePan = 64;

// The level of a General MIDI program against the loudest of its family's
// (1024 for that one), which the import multiplies into the level.
constexpr uint16_t kUnityGain = 1024;
uint16_t programGain(uint8_t program);

// The level sent on kLevelController for a volume and an expression (0..127)
// and a program's gain.
constexpr uint8_t generalMidiLevel(uint8_t volume, uint8_t expression, uint16_t gain = kUnityGain) {
    constexpr uint64_t kFull = uint64_t(127) * 127 * 127 * 127 * kUnityGain;
    uint64_t product = uint64_t(volume) * volume * expression * expression * 127 * gain;
    return uint8_t(std::min<uint64_t>(127, (product + kFull / 2) / kFull));
}

// Patches 0..15 are the program families; these follow them.
enum DrumGroup : uint8_t { kick, snare, hat, tom, cymbal };
constexpr int kDrumGroups = 5;
constexpr uint8_t kFirstDrumPatch = 16;  // kick; snare, hat, tom, cymbal follow
constexpr uint8_t kSpeechPatch = 21;
constexpr uint8_t kDefaultBankPatches = 22;

// The patch of a General MIDI program (0..127): its family.
constexpr uint8_t familyPatch(uint8_t program) {
    return uint8_t((program & 0x7F) / 8);
}

// Where a key of the General MIDI drum channel goes: its group, and the key
// played on that group's patch (the drum patches read the key as pitch and,
// for hats and cymbals, as ring length: an open hat is played higher than a
// closed one).
constexpr uint8_t kUnscaledVelocity = 128;
struct DrumKey {
    DrumGroup group;
    uint8_t key;
    uint8_t velocityScale;  // in 1/128: the velocity played is min(127, velocity x scale / 128), at least 1
};
DrumKey drumKey(uint8_t midiKey);

const char* drumGroupName(DrumGroup group);
