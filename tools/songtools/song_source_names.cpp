/*
 * Maps the words of a song source to the bytes they stand for, through constant tables and linear
 * searches that ignore case. In the two parameter tables an entry's position is its byte offset in
 * the patch or global block, so reordering entries changes which byte a name sets. In the value
 * tables the number is written beside each word and position carries no meaning. The tables stay
 * private to the unnamed namespace and are reached through the spans, and every search compares
 * names with sameName.
 */
#include "tools/songtools/song_source_names.h"

namespace {

constexpr ValueName kOscModes[] = {{"off", 0},  {"triangle", 1}, {"pulse", 2},
                                   {"sine", 3}, {"noise", 4},    {"fm", 5}};
constexpr ValueName kFilterModes[] = {{"bypass", 0}, {"lowpass", 1}, {"bandpass", 2},
                                      {"highpass", 3}, {"notch", 4}, {"peak", 5}};
constexpr ValueName kRoutings[] = {{"single", 0}, {"serial", 1}, {"parallel", 2}};
// Some words recur in other tables with another number: "lowpass" is 5 here but 1 in kFilterModes,
// and "peak" is 9 here, 5 there and 1 in kCompressorModes. A word therefore has to be looked up in
// the table of its own parameter.
constexpr ValueName kDistortionModes[] = {
    {"off", 0},     {"overdrive", 1}, {"clip", 2},     {"crush", 3}, {"reduce", 4},
    {"lowpass", 5}, {"bandpass", 6},  {"highpass", 7}, {"notch", 8}, {"peak", 9}};
constexpr ValueName kLfoWaves[] = {
    {"saw", 0}, {"triangle", 1}, {"square", 2}, {"sine", 3}, {"samplehold", 4}};
constexpr ValueName kPolarities[] = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}};
constexpr ValueName kSwitch[] = {{"off", 0}, {"on", 1}};
constexpr ValueName kCompressorModes[] = {{"off", 0}, {"peak", 1}, {"rms", 2}};
constexpr ValueName kStereo[] = {{"linked", 0}, {"independent", 1}};

// Patch bytes 0..84 in order.
constexpr ParameterName kPatchParameters[kPatchParamCount] = {
    {"pan", 64},
    {"transpose", 64},
    {"osc1.mode", 0, kOscModes},
    {"osc1.ring", 0, kSwitch},
    {"osc1.transpose", 64},
    {"osc1.detune", 64},
    {"osc1.colour", 64},
    {"osc1.level", 0},
    {"osc2.mode", 0, kOscModes},
    {"osc2.ring", 0, kSwitch},
    {"osc2.transpose", 64},
    {"osc2.detune", 64},
    {"osc2.colour", 64},
    {"osc2.level", 0},
    {"osc3.mode", 0, kOscModes},
    {"osc3.ring", 0, kSwitch},
    {"osc3.transpose", 64},
    {"osc3.detune", 64},
    {"osc3.colour", 64},
    {"osc3.level", 0},
    {"filter1.mode", 0, kFilterModes},
    {"filter1.cutoff", 127},
    {"filter1.resonance", 0},
    {"filter2.mode", 0, kFilterModes},
    {"filter2.cutoff", 127},
    {"filter2.resonance", 0},
    {"filter.routing", 0, kRoutings},
    {"filter.balance", 64},
    {"distortion.mode", 0, kDistortionModes, ValueCheck::distortionMode},
    {"distortion.drive", 32},
    {"distortion.a", 127},
    {"distortion.b", 64},
    {"env1.attack", 0},
    {"env1.decay", 0},
    {"env1.sustain", 127},
    {"env1.sustainTime", 64},
    {"env1.release", 0},
    {"env1.gain", 127},
    {"env2.attack", 0},
    {"env2.decay", 0},
    {"env2.sustain", 127},
    {"env2.sustainTime", 64},
    {"env2.release", 0},
    {"env2.gain", 127},
    {"lfo1.wave", 0, kLfoWaves, ValueCheck::lfoWave},
    {"lfo1.keySync", 0, kSwitch},
    {"lfo1.oneShot", 0, kSwitch},
    {"lfo1.rate", 64},
    {"lfo1.startPhase", 0},
    {"lfo1.polarity", 0, kPolarities},
    {"lfo1.amount", 0},
    {"lfo2.wave", 0, kLfoWaves, ValueCheck::lfoWave},
    {"lfo2.keySync", 0, kSwitch},
    {"lfo2.oneShot", 0, kSwitch},
    {"lfo2.rate", 64},
    {"lfo2.startPhase", 0},
    {"lfo2.polarity", 0, kPolarities},
    {"lfo2.amount", 0},
    {"osc.keySync", 0, kSwitch},
    {"channel.gain", 100},
    {"channel.reverb", 0},
    {"channel.delay", 0},
    {"channel.effectOrder", 0},
    {"channel.boost", 0},
    {"channel.distortion.mode", 0, kDistortionModes, ValueCheck::distortionMode},
    {"channel.distortion.drive", 32},
    {"channel.distortion.a", 127},
    {"channel.distortion.b", 64},
    {"modDelay.amount", 64},
    {"modDelay.feedback", 64},
    {"modDelay.timeLeft", 0},
    {"modDelay.timeRight", 0},
    {"modDelay.rate", 0},
    {"modDelay.depth", 0},
    {"modDelay.phase", 64},
    {"compressor.mode", 0, kCompressorModes},
    {"compressor.stereo", 0, kStereo},
    {"compressor.autoGain", 0, kSwitch},
    {"compressor.lookahead", 0},
    {"compressor.threshold", 0},
    {"compressor.ratio", 0},
    {"compressor.attack", 0},
    {"compressor.release", 0},
    {"compressor.outputGain", 64},
    {"polyphony", 8, {}, ValueCheck::polyphony},
};

// Global block bytes 0..21 in order. Neutral: reverb silent, delay off,
// master filters open, master compressor off.
constexpr ParameterName kGlobalParameters[kGlobalParamCount] = {
    {"reverbTime", 0},     {"reverbDamping", 0},   {"reverbLowCut", 0},
    {"reverbVolume", 0},   {"delayAmount", 64},    {"delayFeedback", 64},
    {"delayTimeLeft", 0},  {"delayTimeRight", 0},  {"delayModRate", 0},
    {"delayModDepth", 0},  {"delayModPhase", 64},  {"masterLowCut", 0},
    {"masterHighCut", 127}, {"compMode", 0, kCompressorModes},
    {"compStereo", 0, kStereo}, {"compAutoGain", 0, kSwitch},
    {"compLookahead", 0},  {"compThreshold", 0},   {"compRatio", 0},
    {"compAttack", 0},     {"compRelease", 0},     {"compOutputGain", 64},
};

// Modulation sources by name; 12 (and above) is the key.
constexpr ValueName kSources[] = {{"velocity", 0}, {"cc1", 1},  {"cc2", 2},  {"cc3", 3},
                                  {"cc4", 4},      {"cc5", 5},  {"cc6", 6},  {"cc7", 7},
                                  {"env1", 8},     {"env2", 9}, {"lfo1", 10}, {"lfo2", 11},
                                  {"key", 12}};

// The first kBlockStatements entries must be the statements that open a block, so a new block
// statement goes before "ticksPerQuarter" and the constant grows with it.
constexpr const char* kStatements[] = {"global", "patch", "pattern", "channel", "ticksPerQuarter",
                                       "meter", "length", "tempo", "text", "title", "marker"};
constexpr const char* kEvents[] = {"note", "on", "off", "program", "cc", "ramp", "bend", "hits", "play"};

}  // namespace

const std::span<const char* const> kStatementNames{kStatements};
const std::span<const char* const> kEventNames{kEvents};
// The table's size is fixed at kPatchParamCount: too many entries fail to compile, but too few
// leave entries with a null name, which findName must not compare. Change the count and the table
// together.
const std::span<const ParameterName> kPatchParameterNames{kPatchParameters};
const std::span<const ParameterName> kGlobalParameterNames{kGlobalParameters};
const std::span<const ValueName> kModulationSourceNames{kSources};

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    // Equal lengths let one index serve both views, and keep a prefix such as "osc1" from matching
    // "osc1.mode".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // 'A' (65) becomes 'a' (97). Without the range test a digit would shift too, '1' (49)
        // turning into 'Q' (81).
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The first match wins, so names within a table must be unique. "OSC1.Level" gives 7 in the patch
// table.
int findName(std::span<const ParameterName> table, std::string_view name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (sameName(table[i].name, name)) return int(i);
    // 0 is a valid index ("pan"), so callers have to test for a negative result before using it as
    // an offset.
    return -1;
}

// The result is optional because 0 is a real value, as in "off": test whether it holds something,
// not whether it is nonzero. A parameter without named values has an empty span and gives nothing
// for any word.
std::optional<uint8_t> findValueName(std::span<const ValueName> names, std::string_view word) {
    for (const ValueName& v : names)
        if (sameName(v.name, word)) return v.value;
    return std::nullopt;
}

int patchParameterIndex(std::string_view name) {
    return findName(kPatchParameterNames, name);
}

// The two blocks name similar settings differently: "compMode" gives 13 here and -1 from
// patchParameterIndex, which knows "compressor.mode".
int globalParameterIndex(std::string_view name) {
    return findName(kGlobalParameterNames, name);
}
