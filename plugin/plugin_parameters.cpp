/*
 * Looks a host index up in the song source's name tables and holds host values to the range found
 * there, which setParameter relies on before it queues a byte.
 */
#include "plugin/plugin_parameters.h"

#include <algorithm>
#include <cmath>

namespace {

// The range the song compiler accepts for a parameter.
PluginParameter fromName(const ParameterName& name) {
    PluginParameter p{name.name, 0, 127, name.neutral, name.values};
    switch (name.check) {
        case ValueCheck::distortionMode: p.maximum = 9; break;
        case ValueCheck::lfoWave: p.maximum = 4; break;
        case ValueCheck::polyphony: p.minimum = 1; break;
        case ValueCheck::none: break;
    }
    return p;
}

}  // namespace

// Index 86, for example, reads global name 0. Nothing here checks the upper end, so callers must
// stay below kPluginParameterCount.
PluginParameter pluginParameter(uint32_t index) {
    if (index == kChannelParameter) return {"channel", 1, 16, 1, {}};
    if (index < kFirstGlobalParameter)
        return fromName(kPatchParameterNames[index - kFirstPatchParameter]);
    return fromName(kGlobalParameterNames[index - kFirstGlobalParameter]);
}

std::string parameterSymbol(uint32_t index) {
    std::string symbol = pluginParameter(index).name;
    std::replace(symbol.begin(), symbol.end(), '.', '_');
    return symbol;
}

int parameterByte(uint32_t index, float value) {
    const PluginParameter p = pluginParameter(index);
    // NaN would pass through clamp unchanged and has no integer value. Under the default rounding
    // mode ties go to even: 2.5 gives 2.
    if (std::isnan(value)) return p.minimum;
    return int(std::nearbyint(std::clamp(value, float(p.minimum), float(p.maximum))));
}
