#include "voice/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/lanes.h"

#include "voice/voice_vectors.h"

namespace {

constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;

void setOscillatorKeys(Voice& voice, float key) {
    for (Oscillator& osc : voice.osc) osc.note = key;
}

}  // namespace

void voiceInit(Voice& voice) {
    for (Oscillator& osc : voice.osc) oscReset(osc);
    for (Envelope& env : voice.env) envReset(env);
    for (StateVariableFilter& filter : voice.filter) svfReset(filter);
    for (Lfo& lfo : voice.lfo) lfoReset(lfo);
    distortionReset(voice.distortion);
    voice.setupDone = 0;
}

namespace {

static_assert(kVoiceParamCount >= 4 && kVoiceParamCount <= 64);

// Bit i set: parameter i of p differs in its bits from last[i], of the
// parameters whose bits are set in candidates (the others are known to be
// the same); p is copied into last on the way. All of them four at a time,
// the last four at the end (a block that may overlap the one before: its
// shared parameters were compared there already); a few one by one.
uint64_t takeChangedParams(const float* p, float* last, uint64_t candidates) {
    uint64_t changed = 0;
    if (candidates == ~uint64_t{0}) {
        const auto block = [&](int i) {
            const uint32_t same = lanes::sameBitsOfFour(p + i, last + i);
            changed |= static_cast<uint64_t>(same ^ 0xFu) << i;
            std::memcpy(last + i, p + i, 4 * sizeof(float));
        };
        int i = 0;
#pragma GCC unroll 16
        for (; i + 4 <= kVoiceParamCount; i += 4) block(i);
        if (i < kVoiceParamCount) block(kVoiceParamCount - 4);
        return changed;
    }
    while (candidates != 0) {
        const int i = std::countr_zero(candidates);
        candidates &= candidates - 1;
        uint32_t now, before;
        std::memcpy(&now, p + i, sizeof now);
        std::memcpy(&before, last + i, sizeof before);
        if (now != before) changed |= uint64_t{1} << i;
        last[i] = p[i];
    }
    return changed;
}

constexpr uint64_t paramBits(int first, int count) {
    return ((uint64_t{1} << count) - 1) << first;
}

}  // namespace

// A unit's set-up is a function of its parameters alone (the oscillators'
// of the key as well), and so are the voice's own fields, so the parts
// whose inputs are bit for bit those of the last set-up keep what they hold.
void voiceSetup(Voice& voice, const float* p, const RateConstants& rates) {
    voiceSetupFrom(voice, p, ~uint64_t{0}, rates);
}

void voiceSetupFrom(Voice& voice, const float* p, uint64_t candidates, const RateConstants& rates) {
    const float transpose = p[kVoiceTranspose] - 64.0f;
    const float key = transpose + static_cast<float>(voice.note);
    const bool first = voice.setupDone == 0;
    uint64_t changed = ~uint64_t{0};
    if (!first) changed = takeChangedParams(p, voice.setupParams, candidates);
    uint32_t keyBits, lastKeyBits;
    std::memcpy(&keyBits, &key, sizeof key);
    std::memcpy(&lastKeyBits, &voice.setupKey, sizeof key);
    const bool keySame = !first && keyBits == lastKeyBits;
    if (changed == 0 && keySame) return;

    if ((changed & paramBits(kVoiceTranspose, 1)) != 0) voice.transpose = transpose;
    if (!keySame) setOscillatorKeys(voice, key);

    if ((changed & paramBits(kVoicePan, 1)) != 0) {
        const float towardsRight = p[kVoicePan] * 0.0078125f;
        voice.panLeft = std::sqrt(1.0f - towardsRight);
        voice.panRight = std::sqrt(towardsRight);
    }

    constexpr uint64_t kRoutingBits = paramBits(kVoiceFilterRouting, 1) | paramBits(kVoiceFilterBalance, 1) |
                                      paramBits(kVoiceOscKeySync, 1);
    if ((changed & kRoutingBits) != 0) {
        voice.filterRouting = roundToInt(p[kVoiceFilterRouting]);
        voice.oscKeySync = roundToInt(p[kVoiceOscKeySync]);
        // Balance 64 passes both filters at unit gain; moving away from the
        // centre fades only the filter on the far side.
        const float balance = p[kVoiceFilterBalance];
        const float b = (balance - 64.0f) * 0.015625f;
        if (roundToInt(balance - 64.0f) >= 0) {
            voice.filterMix1 = 1.0f - b;
            voice.filterMix2 = 1.0f;
        } else {
            voice.filterMix1 = 1.0f;
            voice.filterMix2 = 1.0f + b;
        }
    }

    // Unrolled, so that each unit's parameter bits are a constant.
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        if (!keySame || (changed & paramBits(kVoiceOscParams[k], kOscParamCount)) != 0)
            oscSetup(voice.osc[k], p + kVoiceOscParams[k], rates);
    }
#pragma GCC unroll 3
    for (int k = 0; k < 2; ++k) {
        if ((changed & paramBits(kVoiceEnvParams[k], kEnvParamCount)) != 0)
            envSetup(voice.env[k], p + kVoiceEnvParams[k]);
    }
#pragma GCC unroll 3
    for (int k = 0; k < 2; ++k) {
        if ((changed & paramBits(kVoiceFilterParams[k], kFilterParamCount)) != 0)
            svfSetup(voice.filter[k], p + kVoiceFilterParams[k], rates);
    }
#pragma GCC unroll 3
    for (int k = 0; k < 2; ++k) {
        if ((changed & paramBits(kVoiceLfoParams[k], kLfoParamCount)) != 0)
            lfoSetup(voice.lfo[k], p + kVoiceLfoParams[k]);
    }
    if ((changed & paramBits(kVoiceDistortionParams, kDistortionParamCount)) != 0)
        distortionSetup(voice.distortion, p + kVoiceDistortionParams, rates);
    if (first) std::memcpy(voice.setupParams, p, sizeof voice.setupParams);
    voice.setupKey = key;
    voice.setupDone = 1;
}

// A reused voice is not silenced: the envelopes attack from their current
// levels and the amplitude ramp carries on from where it stands.
void voiceNoteOn(Voice& voice, int32_t note, int32_t velocity, const RateConstants& rates) {
    voice.note = note;
    setOscillatorKeys(voice, static_cast<float>(note) + voice.transpose);
    voice.velocity = static_cast<float>(velocity);
    voice.gate = 1;
    voice.env[0].stage = 1;
    voice.env[1].stage = 1;
    if (voice.oscKeySync != 0) {
        for (Oscillator& osc : voice.osc) osc.phase = 0;
    }
    for (Oscillator& osc : voice.osc) oscSetFrequency(osc, rates);
    voice.setupKey = voice.osc[0].note;  // the oscillators now follow the new key
    for (Lfo& lfo : voice.lfo) lfoNoteOn(lfo);
}

void voiceRelease(Voice& voice) {
    voice.gate = 0;
}

// The ramp covers 1/128 of the distance to envelope 1's new output per
// frame, so a 128-frame block lands on it exactly; output 0..128 maps to an
// amplitude of 0..1.
void voiceBlockStep(Voice& voice) {
    envTick(voice.env[0], voice.gate);
    envTick(voice.env[1], voice.gate);
    lfoTick(voice.lfo[0]);
    lfoTick(voice.lfo[1]);
    voice.amplitudeStep = (voice.env[0].output * 0.0078125f - voice.amplitude) * 0.0078125f;
}

// The paired routines run both filters in one loop, with the arithmetic of
// filter 2 into second and filter 1 in place (parallel), or filter 1 then
// filter 2 in place (serial).
void filterRoute(Voice& voice, float* buffer, float* second, int n) {
    const int32_t routing = voice.filterRouting & 0xFF;
    if (routing == kRouteSingle) {
        svfRender(voice.filter[0], buffer, buffer, n);
    } else if (routing == kRouteParallel) {
        svfRenderParallel(voice.filter[0], voice.filter[1], buffer, buffer, second, n);
        const float mix1 = voice.filterMix1;
        const float mix2 = voice.filterMix2;
        for (int i = 0; i < n; ++i) buffer[i] = mix1 * buffer[i] + mix2 * second[i];
    } else {
        svfRenderSerial(voice.filter[0], voice.filter[1], buffer, buffer, n);
    }
}

void voiceOscillators(Voice& voice, float* signal, int n) {
    oscRender(voice.osc[0], signal, n, true);
    oscRender(voice.osc[1], signal, n);
    oscRender(voice.osc[2], signal, n);
}

namespace {

// The first frame uses the amplitude reached at the end of the previous
// block; the step is added after each frame. The ramps of four voices go
// side by side: each is a chain of additions whose latency, not its work,
// bounds one voice alone, so four chains go at once, each voice's
// operations in its own order. Fewer voices fill the other places with a
// ramp of 0 over a spare row. The 32-bit build, whose player has a size to
// keep, ramps one voice at a time.
#if defined(__i386__)
constexpr int kRampsAtOnce = 1;
#else
constexpr int kRampsAtOnce = 4;
#endif

void rampVoices(Voice* const* voices, float* const* signals, int count, int n) {
    alignas(16) float spare[kMaxBlockFrames];
    if (count < kRampsAtOnce) std::memset(spare, 0, sizeof(float) * static_cast<size_t>(n));
    float amplitude[kRampsAtOnce] = {};
    float step[kRampsAtOnce] = {};
    float* row[kRampsAtOnce];
    for (int k = 0; k < kRampsAtOnce; ++k) {
        row[k] = k < count ? signals[k] : spare;
        if (k < count) {
            amplitude[k] = voices[k]->amplitude;
            step[k] = voices[k]->amplitudeStep;
        }
    }
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < kRampsAtOnce; ++k) {
            row[k][i] = row[k][i] * amplitude[k];
            amplitude[k] += step[k];
        }
    }
    for (int k = 0; k < count; ++k) voices[k]->amplitude = amplitude[k];
}

}  // namespace

void voiceFinish(Voice& voice, float* signal, int n) {
    Voice* const voices[1] = {&voice};
    voiceFinishGroup(voices, &signal, 1, n);
}

void voiceFinishGroup(Voice* const* voices, float* const* signals, int count, int n) {
    for (int k = 0; k < count; ++k) {
        distortionRenderMono(voices[k]->distortion, signals[k], signals[k], n);
    }
    for (int first = 0; first < count; first += kRampsAtOnce) {
        rampVoices(voices + first, signals + first, std::min(kRampsAtOnce, count - first), n);
    }
}

// The frames of the width in use at a time (four at the scalar width).
void voiceAddPanned(const Voice& voice, const float* signal, float* channelBuffer, int n, bool store) {
    voiceVectors().pan.panned[store](signal, channelBuffer, n, voice.panLeft, voice.panRight);
}

void voiceRender(Voice& voice, int n, const VoiceBuffers& buffers) {
    float* const signal = buffers.voiceBuffer;
    voiceOscillators(voice, signal, n);
    filterRoute(voice, signal, buffers.filterBuffer, n);
    voiceFinish(voice, signal, n);
    voiceAddPanned(voice, signal, buffers.channelBuffer, n, false);
}
