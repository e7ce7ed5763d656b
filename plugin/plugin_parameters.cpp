#include "plugin/plugin_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>

#include "engine/channel_strip.h"
#include "engine/synth_engine.h"
#include "tools/songtools/byte_readings.h"

namespace {

// How the engine reads a byte p (0..127); the conversions are the engine's,
// at its rate of 44100 Hz with blocks of 128 frames.
enum class Measure : uint8_t {
    none,
    pan,          // c = p/128 of the way from left to right, 64 the middle
    semitones,    // p - 64
    cents,        // (p - 64)/128 semitones
    gainDb,       // gain p/128
    percent,      // p/128
    cutoffHz,     // filter coefficient 2^(10 (p/128 - 1)), the filter run at twice the rate
    lfoRateHz,    // phase step 2^(10 (p/128 - 1)) * 2^30 per block of 2^32 per cycle
    degrees,      // p/128 of a cycle
    driveDb,      // input gain 2^((p - 32)/16)
    channelDb,    // gain p/128 * 0.6
    voices,       // polyphony limit
    reverbSeconds,   // decay of about 6 ((p + 1)/64)^2 s
    signedPercent,   // (p - 64)/64; 64 off
    // The figures below are the engine's set-ups' own (byte_readings).
    delayMs,         // master delay: 248 p samples
    delayDepthMs,    // nearest(p/128 * 1023) samples
    modRateHz,       // the sweep's phase step per sample
    stripDelayMs,    // a strip's modulated delay: 8 p samples
    phaseDegrees,    // the right tap's sweep against the left, (p - 64)/128 of a cycle
    lookaheadMs,     // nearest(p * 44.1) samples
    thresholdDb,     // compression above 8 * 2^(10 (p/128 - 1))
    ratio,           // reduction above the knee, told as the ratio at 12 dB above it
    attackMs,        // time constant of the compressor gain's fall
    releaseMs,       // time constant of its rise
    outputGainDb,    // 2^((p - 64)/16)
    balance,         // the parallel filters' gains
    sustainTime,     // 64 holds; below, the time until the held note ends; above, it grows back
    boostDb,         // low shelf gain at 0 Hz, 0 off
    dampingHz,       // the low-pass in the reverb's loops
    reverbLowCutHz,  // high-pass on the reverb's output, 0 none
    lowCutHz,        // master one-pole high-pass
    highCutHz,       // master one-pole low-pass, 127 off
    attackTime,      // the level rises by 2^(7 - 0.09375 p) per block, to 128
    fallTime,        // the level is multiplied by 1 - 2^(-11 p/128) per block, 128 down to 2^-13
};

struct Reading {
    const char* name;
    Measure measure;
};

constexpr Reading kReadings[] = {
    {"pan", Measure::pan},
    {"transpose", Measure::semitones},
    {"osc1.transpose", Measure::semitones},      {"osc2.transpose", Measure::semitones},
    {"osc3.transpose", Measure::semitones},      {"osc1.detune", Measure::cents},
    {"osc2.detune", Measure::cents},             {"osc3.detune", Measure::cents},
    {"osc1.colour", Measure::percent},           {"osc2.colour", Measure::percent},
    {"osc3.colour", Measure::percent},           {"osc1.level", Measure::gainDb},
    {"osc2.level", Measure::gainDb},             {"osc3.level", Measure::gainDb},
    {"filter1.cutoff", Measure::cutoffHz},       {"filter2.cutoff", Measure::cutoffHz},
    {"filter1.resonance", Measure::percent},     {"filter2.resonance", Measure::percent},
    {"distortion.drive", Measure::driveDb},      {"channel.distortion.drive", Measure::driveDb},
    {"env1.sustain", Measure::percent},          {"env2.sustain", Measure::percent},
    {"env1.attack", Measure::attackTime},        {"env2.attack", Measure::attackTime},
    {"env1.decay", Measure::fallTime},           {"env2.decay", Measure::fallTime},
    {"env1.release", Measure::fallTime},         {"env2.release", Measure::fallTime},
    {"env1.gain", Measure::percent},             {"env2.gain", Measure::percent},
    {"lfo1.rate", Measure::lfoRateHz},           {"lfo2.rate", Measure::lfoRateHz},
    {"lfo1.startPhase", Measure::degrees},       {"lfo2.startPhase", Measure::degrees},
    {"channel.gain", Measure::channelDb},        {"channel.reverb", Measure::channelDb},
    {"channel.delay", Measure::channelDb},       {"polyphony", Measure::voices},
    {"reverbTime", Measure::reverbSeconds},      {"reverbVolume", Measure::percent},
    {"delayAmount", Measure::signedPercent},     {"delayFeedback", Measure::signedPercent},
    {"delayTimeLeft", Measure::delayMs},         {"delayTimeRight", Measure::delayMs},
    {"delayModRate", Measure::modRateHz},        {"delayModDepth", Measure::delayDepthMs},
    {"compLookahead", Measure::lookaheadMs},     {"compThreshold", Measure::thresholdDb},
    {"compOutputGain", Measure::outputGainDb},   {"compRatio", Measure::ratio},
    {"compAttack", Measure::attackMs},           {"compRelease", Measure::releaseMs},
    {"compressor.lookahead", Measure::lookaheadMs}, {"compressor.threshold", Measure::thresholdDb},
    {"compressor.outputGain", Measure::outputGainDb}, {"compressor.ratio", Measure::ratio},
    {"compressor.attack", Measure::attackMs},    {"compressor.release", Measure::releaseMs},
    {"modDelay.amount", Measure::signedPercent}, {"modDelay.feedback", Measure::signedPercent},
    {"modDelay.timeLeft", Measure::stripDelayMs}, {"modDelay.timeRight", Measure::stripDelayMs},
    {"modDelay.rate", Measure::modRateHz},       {"modDelay.depth", Measure::delayDepthMs},
    {"modDelay.phase", Measure::phaseDegrees},   {"delayModPhase", Measure::phaseDegrees},
    {"filter.balance", Measure::balance},        {"channel.boost", Measure::boostDb},
    {"env1.sustainTime", Measure::sustainTime},  {"env2.sustainTime", Measure::sustainTime},
    {"reverbDamping", Measure::dampingHz},       {"reverbLowCut", Measure::reverbLowCutHz},
    {"masterLowCut", Measure::lowCutHz},         {"masterHighCut", Measure::highCutHz},
};

// Bytes shown as plain numbers, and why.
struct Plain {
    const char* name;
    const char* reason;
};

constexpr const char* kDistortionReason =
    "its meaning follows the distortion mode (a level, a coarseness, a sample rate, a cutoff; bias or bits "
    "flipped): distortionValueText reads it with the mode";

constexpr Plain kPlainBytes[] = {
    {"lfo1.amount", "a peak in the units of whatever parameter a mod line routes the LFO to"},
    {"lfo2.amount", "a peak in the units of whatever parameter a mod line routes the LFO to"},
    {"distortion.a", kDistortionReason},
    {"distortion.b", kDistortionReason},
    {"channel.distortion.a", kDistortionReason},
    {"channel.distortion.b", kDistortionReason},
};

constexpr const char* kChannelReason = "a MIDI channel number, readable as it stands";

const char* plainReasonOf(const char* name) {
    for (const Plain& p : kPlainBytes)
        if (std::string_view(p.name) == name) return p.reason;
    return nullptr;
}

// Modes the song source writes as numbers.
constexpr ValueName kEffectOrders[] = {{"distortion first", 0}, {"delay first", 1}};

constexpr double kRate = 44100.0;
constexpr double kBlockFrames = 128.0;

Measure measureOf(const char* name) {
    for (const Reading& r : kReadings)
        if (std::string_view(r.name) == name) return r.measure;
    return Measure::none;
}

std::string format(const char* pattern, double value) {
    char text[48];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string decibels(double gain) {
    if (gain <= 0.0) return "-inf dB";
    return format("%+.1f dB", 20.0 * std::log10(gain));
}

std::string hertz(double hz) {
    if (hz >= 1000.0) return format("%.2f kHz", hz / 1000.0);
    if (hz >= 10.0) return format("%.1f Hz", hz);
    if (hz < 0.001) return format("%.2g Hz", hz);
    return format("%.3f Hz", hz);
}

std::string seconds(double s) {
    return s < 1.0 ? format("%.1f ms", s * 1000.0) : format("%.2f s", s);
}

// A number of engine blocks as a time.
std::string blockTime(double blocks) {
    return seconds(blocks * kBlockFrames / kRate);
}

// Short times to a hundredth of a millisecond, from a second on in seconds.
std::string milliseconds(double s) {
    return s < 1.0 ? format("%.2f ms", s * 1000.0) : format("%.2f s", s);
}

// The ratio of decibels in over decibels out at 12 dB above the knee, once
// the gain has settled.
std::string ratioText(double ratio) {
    const double out = 20.0 * std::log10(compressedLevel(4.0, ratio));
    return format("%.1f:1", 20.0 * std::log10(4.0) / out);
}

std::string measured(Measure measure, int p) {
    const double x = p / 128.0;
    const double curve = std::exp2(10.0 * (x - 1.0));
    switch (measure) {
        case Measure::pan:
            if (p == 64) return "centre";
            return format(p < 64 ? "%.0f %% left" : "%.0f %% right", std::fabs(p - 64) / 64.0 * 100.0);
        case Measure::semitones: return format("%+.0f semitones", p - 64);
        case Measure::cents: return format("%+.2f cents", (p - 64) / 128.0 * 100.0);
        case Measure::gainDb: return decibels(x);
        case Measure::percent: return format("%.1f %%", x * 100.0);
        case Measure::cutoffHz: return hertz(2.0 * kRate / std::numbers::pi * std::asin(curve / 2.0));
        case Measure::lfoRateHz: return hertz(curve * 0.25 * kRate / kBlockFrames);
        case Measure::degrees: return format("%.1f degrees", x * 360.0);
        case Measure::driveDb: return decibels(std::exp2((p - 32) / 16.0));
        case Measure::channelDb: return decibels(x * 0.6);
        case Measure::voices: return format(p == 1 ? "%.0f voice" : "%.0f voices", p);
        case Measure::reverbSeconds: return format("%.2f s", 6.0 * ((p + 1) / 64.0) * ((p + 1) / 64.0));
        case Measure::signedPercent:
            return p == 64 ? std::string("off") : format("%+.1f %%", (p - 64) / 64.0 * 100.0);
        case Measure::delayMs:
            return format("%.1f ms", delayReading(p, kGlobalDelayLength).timeSeconds * 1000.0);
        case Measure::stripDelayMs: return milliseconds(delayReading(p, kChannelDelayLength).timeSeconds);
        case Measure::delayDepthMs: return milliseconds(delayReading(p, kGlobalDelayLength).depthSeconds);
        case Measure::modRateHz: return hertz(delayReading(p, kGlobalDelayLength).rateHz);
        case Measure::phaseDegrees:
            return p == 64 ? std::string("in step") : format("%+.1f degrees", (p - 64) / 128.0 * 360.0);
        case Measure::lookaheadMs: return milliseconds(compressorReading(p).lookaheadSeconds);
        case Measure::thresholdDb: return decibels(compressorReading(p).knee);
        case Measure::ratio: return p == 0 ? std::string("1:1 (none)") : ratioText(compressorReading(p).ratio);
        case Measure::attackMs:
        case Measure::releaseMs: {
            const CompressorReading unit = compressorReading(p);
            const double s = measure == Measure::attackMs ? unit.attackSeconds : unit.releaseSeconds;
            return s == 0.0 ? std::string("instant") : milliseconds(s);
        }
        case Measure::outputGainDb: return decibels(compressorReading(p).outputGain);
        case Measure::balance: {
            // Only the filter on the far side of the centre fades.
            const FilterBalance mix = filterBalance(p);
            if (mix.filter1 == 1.0 && mix.filter2 == 1.0) return "both at 100 %";
            return mix.filter1 < 1.0 ? format("filter 1 at %.0f %%", mix.filter1 * 100.0)
                                     : format("filter 2 at %.0f %%", mix.filter2 * 100.0);
        }
        case Measure::sustainTime:
            if (p == 64) return "holds";
            if (p > 64) return "grows back";
            return seconds(sustainFadeSeconds(p));  // until the held note ends
        case Measure::boostDb: return p == 0 ? std::string("off") : decibels(boostGain(p));
        case Measure::dampingHz: return p == 0 ? std::string("closed") : hertz(reverbDampingHertz(p));
        case Measure::reverbLowCutHz: return p == 0 ? std::string("none") : hertz(reverbLowCutHertz(p));
        case Measure::lowCutHz: return hertz(masterCutHertz(p));
        case Measure::highCutHz: return p == 127 ? std::string("off") : hertz(masterCutHertz(p));
        case Measure::attackTime: return blockTime(std::ceil(128.0 / std::exp2(7.0 - 0.09375 * p)));
        case Measure::fallTime: {
            const double factor = 1.0 - std::exp2(-11.0 * p / 128.0);
            if (factor <= 0.0) return blockTime(1.0);
            return blockTime(std::ceil(std::log(std::exp2(-13.0) / 128.0) / std::log(factor)));
        }
        case Measure::none: break;
    }
    return std::to_string(p);
}

// The range the song compiler accepts for a parameter, narrowed to the
// named values for a mode (the engine reads other bytes as one of them).
PluginParameter fromName(const ParameterName& name) {
    PluginParameter p{name.name, 0, 127, name.neutral, name.values, measureOf(name.name) != Measure::none,
                      plainReasonOf(name.name)};
    if (std::string_view(name.name) == "channel.effectOrder") p.values = kEffectOrders;
    if (!p.values.empty()) {
        p.minimum = p.values.front().value;
        p.maximum = p.values.front().value;
        for (const ValueName& v : p.values) {
            p.minimum = std::min<int>(p.minimum, v.value);
            p.maximum = std::max<int>(p.maximum, v.value);
        }
    }
    if (name.check == ValueCheck::polyphony) p.minimum = 1;
    return p;
}

}  // namespace

PluginParameter pluginParameter(uint32_t index) {
    if (index == kChannelParameter) return {"channel", 1, 16, 1, {}, false, kChannelReason};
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

std::string parameterValueText(uint32_t index, int byte) {
    const PluginParameter p = pluginParameter(index);
    for (const ValueName& v : p.values)
        if (v.value == byte) return v.name;
    if (index == kChannelParameter) return std::to_string(byte);
    const ParameterName& name = index < kFirstGlobalParameter ? kPatchParameterNames[index - kFirstPatchParameter]
                                                              : kGlobalParameterNames[index - kFirstGlobalParameter];
    return measured(measureOf(name.name), byte);
}

std::string distortionValueText(uint32_t index, int byte, int mode) {
    const std::string_view name = pluginParameter(index).name;
    const bool a = name == "distortion.a" || name == "channel.distortion.a";
    const bool b = name == "distortion.b" || name == "channel.distortion.b";
    if (!a && !b) return parameterValueText(index, byte);
    switch (mode) {
        case 1:  // overdrive: a full-scale input comes out at A/128; B biases by (B - 64)/64 of full scale
        case 2:  // clip
            if (a) return "level " + decibels(byte / 128.0);
            return byte == 64 ? std::string("no bias") : "bias " + measured(Measure::signedPercent, byte);
        case 3:  // crush: steps of A x 256 + 1 in 32768, B shifted left by 9 flips those bits
            if (a) return "step " + std::to_string(crushStep(byte)) + " of 32768";
            if (byte == 0) return "no bits flipped";
            {
                char text[32];
                std::snprintf(text, sizeof text, "flips mask 0x%04X", unsigned(byte) << 9);
                return text;
            }
        case 4:  // reduce: A sets how often a new input sample is taken; B is not read
            if (a) return hertz(reduceHertz(byte)) + " samples";
            return "unused";
        case 5: case 6: case 7: case 8: case 9:  // a third filter: A its cutoff, B its resonance
            return measured(a ? Measure::cutoffHz : Measure::percent, byte);
        default: return "unused";
    }
}
