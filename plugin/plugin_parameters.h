#pragma once
// The plugin's host parameters: a channel selector, the 85 patch parameters
// of the patch the selected channel plays, and the 22 global values, with
// the song source's names, ranges and value names.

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
    std::span<const ValueName> values;  // names of some values
};

// Allocates nothing: the audio thread may ask.
PluginParameter pluginParameter(uint32_t index);

// The name with "." as "_", for formats whose parameters need identifiers.
std::string parameterSymbol(uint32_t index);

// A host value as the parameter's byte: rounded to nearest, held to its
// range (a value that is not a number gives the minimum).
int parameterByte(uint32_t index, float value);
