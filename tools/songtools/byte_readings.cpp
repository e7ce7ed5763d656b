#include "tools/songtools/byte_readings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "dsp/patch_layout.h"
#include "dsp/rate_constants.h"
#include "effects/boost_eq.h"
#include "effects/compressor.h"
#include "effects/mod_delay.h"
#include "tools/songtools/song_source_names.h"
#include "voice/distortion.h"
#include "voice/envelope.h"
#include "voice/voice.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
const RateConstants kRates{};  // the 44100 Hz values

}  // namespace

double svfHertz(double f, double rate) {
    return std::asin(std::min(1.0, f / 2)) * rate / kPi;
}

double onePoleHertz(double c) {
    return c >= 1 ? kRate / 2 : std::min(kRate / 2, -std::log(1 - c) * kRate / (2 * kPi));
}

double smoothingSeconds(double c) {
    return c >= 1 ? 0 : -1 / std::log(1 - c) / kRate;
}

CompressorReading compressorReading(int byte) {
    // The unit holds some 100 kB of lines: set up once on the heap for the
    // 128 bytes, kept for callers that ask often (an editor redrawing).
    static const std::array<CompressorReading, 128> readings = [] {
        std::array<CompressorReading, 128> table{};
        const auto unit = std::make_unique<Compressor>();
        unit->init();
        for (int b = 0; b < 128; ++b) {
            const float v = float(b);
            const float p[9] = {1.0f, 0.0f, 0.0f, v, v, v, v, v, v};
            unit->setParameters(p);
            table[size_t(b)] = {unit->lookaheadLength / kRate,
                                1 / double(unit->inputScale),
                                unit->ratio,
                                smoothingSeconds(unit->attackCoef),
                                smoothingSeconds(unit->releaseCoef),
                                double(unit->outputGain) * unit->inputScale};
        }
        return table;
    }();
    return readings[size_t(std::clamp(byte, 0, 127))];
}

double compressedLevel(double above, double ratio) {
    return above / (1 + (above - 1) * ratio);
}

DelayReading delayReading(int byte, int length) {
    // The set-up reads only the line's length, not its cells.
    ModDelay delay{};
    delay.attach(nullptr, nullptr, length - 1);
    const float p[7] = {64.0f, 64.0f, float(byte), float(byte), float(byte), float(byte), 64.0f};
    delay.setParameters(p, kRates);
    return {delay.delayLeft / kRate, double(delay.lfoIncrement) / 4294967296.0 * kRate, delay.depth / kRate};
}

FilterBalance filterBalance(int byte) {
    // A voice set up once per byte, as the compressor above.
    static const std::array<FilterBalance, 128> mixes = [] {
        std::array<FilterBalance, 128> table{};
        const auto voice = std::make_unique<Voice>();
        float p[kPatchParamCount];
        for (int i = 0; i < kPatchParamCount; ++i) p[i] = float(kPatchParameterNames[size_t(i)].neutral);
        p[kVoiceFilterRouting] = 2.0f;  // parallel
        for (int b = 0; b < 128; ++b) {
            voiceInit(*voice);
            p[kVoiceFilterBalance] = float(b);
            voiceSetup(*voice, p, kRates);
            table[size_t(b)] = {voice->filterMix1, voice->filterMix2};
        }
        return table;
    }();
    return mixes[size_t(std::clamp(byte, 0, 127))];
}

double reduceHertz(int byte) {
    Distortion unit{};
    const float p[4] = {4.0f, 32.0f, float(byte), 0.0f};
    distortionSetup(unit, p, kRates);
    return double(unit.holdIncrement) / 4294967296.0 * kRate;
}

int crushStep(int byte) {
    Distortion unit{};
    const float p[4] = {3.0f, 32.0f, float(byte), 0.0f};
    distortionSetup(unit, p, kRates);
    return unit.crushStep;
}

double boostGain(int byte) {
    BoostEq eq{};
    eq.init();
    eq.setParameters(float(byte), kRates);
    // The shelf's gain at 0 Hz: the sum of the numerator over that of the
    // denominator (a0 = 1).
    return eq.amount == 0 ? 1.0 : (eq.b0 + eq.b1 + eq.b2) / (1.0 + eq.a1 + eq.a2);
}

// The reverb's and the master filters' set-ups, as they compute their
// coefficients (their units hold seconds of lines, too large to make here).
double reverbDecaySeconds(int byte) {
    return 6 * std::pow((byte + 1) / 64.0, 2);
}

double reverbDampingHertz(int byte) {
    return onePoleHertz(float(byte) / 128.0f);
}

double reverbLowCutHertz(int byte) {
    return byte == 0 ? 0 : onePoleHertz(std::pow(byte / 128.0, 4));
}

double masterCutHertz(int byte) {
    const float coef = ((float(byte) + 1.0f) * 0.0078125f) * ((float(byte) + 1.0f) * 0.0078125f);
    return onePoleHertz(coef);
}

double sustainFadeSeconds(int byte) {
    constexpr long kLongest = 100000000;  // blocks: 80 hours
    const float p[6] = {0, 0, 127, float(byte), 0, 127};
    Envelope env{};
    envReset(env);
    envSetup(env, p);
    envTick(env, 1);  // at the peak after an instant attack
    for (long n = 1; n <= kLongest; ++n) {
        envTick(env, 1);
        if (env.stage == 0) return double(n) * (128.0 / kRate);
    }
    return -1;
}
