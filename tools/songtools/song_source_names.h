#pragma once
// The names a song source gives to patch parameters, global block values,
// their named values and the modulation sources, with the neutral value each
// parameter takes when a source does not set it. Names ignore case.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dsp/patch_layout.h"

struct ValueName {
    const char* name;
    uint8_t value;
};

// Values a parameter accepts beyond 0..127 being a byte.
enum class ValueCheck : uint8_t { none, distortionMode, lfoWave, polyphony };

struct ParameterName {
    const char* name;
    uint8_t neutral;  // value when the source does not set it
    std::span<const ValueName> values = {};
    ValueCheck check = ValueCheck::none;
};

// Patch bytes 0..84 and global block bytes 0..21, in order.
extern const std::span<const ParameterName> kPatchParameterNames;
extern const std::span<const ParameterName> kGlobalParameterNames;
// Modulation sources by name; 12 (and above) is the key.
extern const std::span<const ValueName> kModulationSourceNames;
// The statements of a source's top level, the four that open a block
// first, and the events of channels and patterns.
extern const std::span<const char* const> kStatementNames;
constexpr size_t kBlockStatements = 4;
extern const std::span<const char* const> kEventNames;

// Compares ASCII names without regard to case.
bool sameName(std::string_view a, std::string_view b);

// Index of `name` in `table`, or -1.
int findName(std::span<const ParameterName> table, std::string_view name);
std::optional<uint8_t> findValueName(std::span<const ValueName> names, std::string_view word);

// Index of a patch parameter (0..kPatchParamCount - 1) by name, or -1.
int patchParameterIndex(std::string_view name);
// Index of a global block value (0..kGlobalParamCount - 1) by name, or -1.
int globalParameterIndex(std::string_view name);
