#pragma once
// The plugin's host parameters: a channel selector, the 85 patch parameters
// of the patch the selected channel plays, and the 22 global values, with
// the song source's names, ranges and value names, and each byte as the
// quantity the engine makes of it (semitones, Hz, dB, %, ms, s, degrees)
// where there is one. Host values are the bytes themselves; the texts are
// for showing them (a plugin editor could use the same table).

#include <cstdint>
#include <span>
#include <string>

#include "tools/songtools/song_source_names.h"

constexpr uint32_t kChannelParameter = 0;       // MIDI channel 1..16
constexpr uint32_t kFirstPatchParameter = 1;    // patch bytes 0..84
constexpr uint32_t kFirstGlobalParameter = 86;  // global values 0..21
constexpr uint32_t kPluginParameterCount = 108;

struct PluginParameter {
    const char* name;  // as the song source writes it
    int minimum;
    int maximum;
    int neutral;
    std::span<const ValueName> values;  // a mode's values, each named
    bool measured;  // the byte maps to a quantity: parameterValueText gives it
    // Why a byte that is neither a mode nor measured shows as a number.
    const char* plainReason = nullptr;
};

// Allocates nothing: the audio thread may ask.
PluginParameter pluginParameter(uint32_t index);

// The name with "." as "_", for formats whose parameters need identifiers.
std::string parameterSymbol(uint32_t index);

// A host value as the parameter's byte: rounded to nearest, held to its
// range (a value that is not a number gives the minimum).
int parameterByte(uint32_t index, float value);

// What a byte of the parameter means: its value name for a mode, the
// quantity the engine derives from it at 44100 Hz (the engine's rate inside
// the plugin) with its unit, or the number itself (then plainReason says
// why).
std::string parameterValueText(uint32_t index, int byte);

// A distortion unit's A or B byte (distortion.a/b, channel.distortion.a/b)
// as the unit's mode (0..9, as distortion.mode) reads it: a level, a step,
// a sample rate, a cutoff, a bias, a resonance. Any other parameter as
// parameterValueText.
std::string distortionValueText(uint32_t index, int byte, int mode);
