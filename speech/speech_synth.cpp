#include "speech/speech_synth.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"
#include "dsp/vector_width.h"
#include "speech/frame_table.h"
#include "speech/phoneme_table.h"
#include "speech/speech_lanes.h"
#include "speech/speech_vectors.h"

namespace {

const char emptyText[] = "";

// Controller 4 below this value selects a text slot; from it on it sets the
// speed (value - 63 blocks per duration unit).
constexpr uint32_t kFirstSpeedValue = 63;

// Lane masks of the resonators' second input vector and of the first one's
// source lanes (see render).
alignas(16) constexpr uint32_t kFirstTwoLanes[4] = {~0u, ~0u, 0u, 0u};
alignas(16) constexpr uint32_t kSevenLanes[4] = {~0u, ~0u, ~0u, 0u};

// Where each resonator takes its frequency, bandwidth and level from: a frame
// parameter, or a fixed value in Hz where the parameter index is -1.
struct ResonatorSource {
    int frequencyParam;
    float fixedFrequency;
    int bandwidthParam;
    float fixedBandwidth;
    int levelParam;
};

constexpr ResonatorSource kResonatorSources[7] = {
    {FrameParam::FN, 0.0f, -1, 100.0f, FrameParam::nasalLevel},
    {FrameParam::F1, 0.0f, FrameParam::B1, 0.0f, FrameParam::level1},
    {FrameParam::F2, 0.0f, FrameParam::B2, 0.0f, FrameParam::level2},
    {FrameParam::F3, 0.0f, FrameParam::B3, 0.0f, FrameParam::level3},
    {-1, 3200.0f, -1, 200.0f, FrameParam::level4},
    {-1, 4000.0f, -1, 500.0f, FrameParam::level56},
    {-1, 6000.0f, -1, 800.0f, FrameParam::level56},
};


const char* textOrEmpty(const char* text) {
    return text ? text : emptyText;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---------------------------------------------------------------------------
// Text reader

void SpeechSynth::setTexts(const char* const* slots) {
    for (int i = 0; i < kSpeechSlots; ++i) speechSlots[i] = slots[i];
    textStart = cursor = textOrEmpty(speechSlots[0]);
}

void SpeechSynth::control(uint32_t controller, uint32_t value) {
    if (controller == 4) {
        if (value < kFirstSpeedValue) {
            reset();
            textStart = cursor = textOrEmpty(speechSlots[value]);
        } else {
            speed = static_cast<int32_t>(value - kFirstSpeedValue);
        }
    } else if (controller == 5) {
        // Half an octave down at 0, 63/128 of an octave up at 127.
        const float octaves = static_cast<float>(static_cast<int32_t>(value) - 64) / 128.0f;
        formantScale = pow2(octaves);
    }
}

void SpeechSynth::noteOn() {
    waitNoteOn = 0;
}

void SpeechSynth::noteOff() {
    waitNoteOff = 0;
}

namespace {

// Reads the token at the cursor into phoneme, multiplier and element 0.
// Returns false when the token is a wait, which stops the reader.
bool readToken(SpeechSynth& s) {
    if (*s.cursor == 0) {
        s.multiplier = 1;
        s.blocksLeft = 1;
        s.phoneme = kSilentRow;
        s.element = 0;
        s.cursor = s.textStart;
        // A text that is empty or opens with a wait speaks one silent element
        // between its end and its start: a wait then follows some sound, and
        // an empty text cannot go round within one block.
        const char c = *s.cursor;
        if (c == 0 || c == '!' || c == '_') return true;
    } else if (*s.cursor == '!' || *s.cursor == '_') {
        if (*s.cursor == '!')
            s.waitNoteOn = 1;
        else
            s.waitNoteOff = 1;
        s.cursor += 1;
        s.blocksLeft = 0;
        s.stepsLeft = 0;
        return false;
    }

    // Accumulated in unsigned words: an absurdly long digit run wraps instead
    // of overflowing.
    uint32_t count = 0;
    while (isDigit(*s.cursor)) {
        count = count * 10u + static_cast<uint32_t>(*s.cursor - '0');
        s.cursor += 1;
    }
    s.multiplier = count == 0 ? 1 : static_cast<int32_t>(count);
    int nameLength = 0;
    s.phoneme = findPhoneme(s.cursor, nameLength);
    if (s.phoneme != kSilentRow)
        s.cursor += nameLength;
    else if (*s.cursor != 0)
        s.cursor += 1;
    s.element = 0;
    return true;
}

// Starts element `element` of row `phoneme`: multiplier x duration units
// (at least one) of unitBlocks blocks each.
void startElement(SpeechSynth& s, int32_t unitBlocks) {
    s.prevFrame = s.curFrame;
    s.curFrame = phonemeTable[s.phoneme].frames[s.element];
    const int32_t units = roundToInt(frameTable[s.curFrame][FrameParam::duration]);
    s.stepsLeft = static_cast<int32_t>(static_cast<uint32_t>(s.multiplier) *
                                       static_cast<uint32_t>(units));
    if (s.stepsLeft == 0) s.stepsLeft = 1;
    // Element length in blocks; 64-bit so that no product overflows.
    const int64_t elementBlocks = static_cast<int64_t>(s.stepsLeft) * unitBlocks;
    s.stepSize = 1.0f / static_cast<float>(elementBlocks);
    s.stepsLeft -= 1;
}

}  // namespace

void SpeechSynth::step() {
    if (waitNoteOff || waitNoteOn) return;

    // Speed 0 (controller 4, value 63) gives one duration unit per block,
    // which is the timing of speed 1; reading it as speed 1 throughout keeps
    // the blend position finite.
    const int32_t unitBlocks = speed > 0 ? speed : 1;

    if (blocksLeft <= 0) {
        blocksLeft = unitBlocks;
        if (stepsLeft > 0) {
            stepsLeft -= 1;
        } else {
            element += 1;
            const bool rowGoesOn = element < kRowElements &&
                                   phonemeTable[phoneme].frames[element] != kNoFrame;
            if (!rowGoesOn && !readToken(*this)) return;
            startElement(*this, unitBlocks);
        }
    }

    blocksLeft -= 1;
    // Blocks still to come in this element, over its length: (n - 1) / n at
    // its first block down to 0 at its last.
    const int64_t remaining = static_cast<int64_t>(stepsLeft) * unitBlocks + blocksLeft;
    const float t = static_cast<float>(remaining) * stepSize;
    if (frameTable[prevFrame][FrameParam::blendClass] == frameTable[curFrame][FrameParam::blendClass])
        computeTargets(curFrame, prevFrame, t, targets);
    else
        computeTargets(curFrame, curFrame, t, targets);
}

// ---------------------------------------------------------------------------
// Formant network

void SpeechSynth::setSampleRate(int32_t rate) {
    // Pi to more than single precision; each factor is rounded once to float.
    constexpr double pi = 3.14159265358979323846;
    const double r = static_cast<double>(static_cast<uint32_t>(rate));
    frequencyFactor = static_cast<float>(2.0 * pi / r);
    bandwidthFactor = static_cast<float>(-pi / r);
}

void SpeechSynth::init() {
    reset();
    formantScale = 1.0f;
    speed = 3;
    textStart = cursor = textOrEmpty(speechSlots[0]);
    prevSource = 0.0f;
    // 12 kHz, 4 kHz wide, gain 2 at 0 Hz: with its input subtracted it passes
    // the low frequencies at unity and lifts the highest ones.
    resonatorSetup(outputCoefs, 12000.0f, 4000.0f, 2.0f);
}

void SpeechSynth::reset() {
    // The text pointers are left on the empty text rather than null; every
    // caller chooses a text right after.
    textStart = cursor = emptyText;
    multiplier = 0;
    phoneme = 0;
    stepsLeft = 0;
    blocksLeft = 0;
    stepSize = 0.0f;
    waitNoteOn = 0;
    waitNoteOff = 0;

    std::memset(current, 0, sizeof current);
    std::memset(targets, 0, sizeof targets);
    for (int k = 0; k < 7; ++k) {
        resonators[k].coefs = &current[3 * k];
        resonators[k].y1 = 0.0f;
        resonators[k].y2 = 0.0f;
    }
    outputResonator.coefs = outputCoefs;
    outputResonator.y1 = 0.0f;
    outputResonator.y2 = 0.0f;
    prevSource = 0.0f;
    noiseSeed = 0;
    noiseState = 0.0f;
    highPass1 = 0.0f;
    highPass2 = 0.0f;

    computeTargets(kSilentFrame, kSilentFrame, 0.0f, current);
    computeTargets(kSilentFrame, kSilentFrame, 0.0f, targets);
    prevFrame = curFrame = kSilentFrame;
    // Past the last element of any row: the next step reads a token.
    element = kRowElements;
}

void SpeechSynth::computeTargets(int32_t frameA, int32_t frameB, float t, float* out) const {
    const SpeechFrame& a = frameTable[frameA];
    const SpeechFrame& b = frameTable[frameB];
    // Levels are blended before the exponential, so loudness moves evenly in
    // level units.
    auto lerp = [&](int p) { return a[p] + (b[p] - a[p]) * t; };

    for (int k = 0; k < 7; ++k) {
        const ResonatorSource& s = kResonatorSources[k];
        const float frequency = s.frequencyParam >= 0 ? lerp(s.frequencyParam) : s.fixedFrequency;
        const float bandwidth = s.bandwidthParam >= 0 ? lerp(s.bandwidthParam) : s.fixedBandwidth;
        const float gain = levelToGain(lerp(s.levelParam));
        resonatorSetup(&out[3 * k], frequency * formantScale,
                       bandwidth, gain);
    }
    out[kVoicingGain] = levelToGain(lerp(FrameParam::voicingLevel));
    out[kAspirationGain] = levelToGain(lerp(FrameParam::aspirationLevel));
    out[kFricationGain] = levelToGain(lerp(FrameParam::fricationLevel));
    out[kBypassGain] = levelToGain(lerp(FrameParam::bypassLevel));
}

// The pole radius and the cosine stay in double (computed without the C
// library, whose last bits differ between platforms); B and C are rounded once
// when stored, and A is formed from the stored B and C so that the gain at
// 0 Hz, A / (1 - B - C), is the requested gain.
void SpeechSynth::resonatorSetup(float* coefs, float frequency, float bandwidth,
                                 float gain) const {
    const double r = portableExp(static_cast<double>(bandwidthFactor) * static_cast<double>(bandwidth));
    const float c = static_cast<float>(-(r * r));
    const float b = static_cast<float>(
        2.0 * r * portableCos(static_cast<double>(frequencyFactor) * static_cast<double>(frequency)));
    coefs[kCoefA] = (1.0f - b - c) * gain;
    coefs[kCoefB] = b;
    coefs[kCoefC] = c;
}

float SpeechSynth::noise() {
    noiseSeed = nextRandom(noiseSeed);
    const float n = signedNoise(noiseSeed);
    noiseState = 0.75f * noiseState + n;
    return 0.25f * noiseState;
}

// The block runs on locals, stored back at its end: the filter values
// (padded to whole vectors, their steps added four at a time), the
// resonator and high-pass states and the noise generator. The network's
// resonators take their coefficients from the filter values, the output
// resonator from its own triple.
void SpeechSynth::render(float* buffer, int count) {
    if (count <= 0) return;
#if NUVRAK_VECTOR_WIDEST > 4
    // With eight lanes the network runs in one pass (speech_lanes.h); the
    // 32-bit build has this form alone.
    if (const lanes::SpeechRender laned = speechVectors().render) {
        laned(*this, buffer, count);
        return;
    }
#endif

    // The seven resonators run side by side, resonator k in lane k of two
    // four-lane vectors (lane 7 idle), so each coefficient is kept across
    // the resonators: a[k] is resonator k's A. Every lane steps and filters
    // exactly as the resonator does on its own.
    using V = lanes::Lanes<4>;
    alignas(16) float coef[3][8] = {};
    alignas(16) float coefStep[3][8] = {};
    alignas(16) float gain[4];
    alignas(16) float gainStep[4];
    alignas(16) float state1[8] = {};
    alignas(16) float state2[8] = {};
    const float perFrame = 1.0f / static_cast<float>(count);
    for (int k = 0; k < 7; ++k) {
        for (int c = 0; c < 3; ++c) {
            const int i = 3 * k + c;
            coef[c][k] = current[i];
            coefStep[c][k] = (targets[i] - current[i]) * perFrame;
        }
        state1[k] = resonators[k].y1;
        state2[k] = resonators[k].y2;
    }
    for (int g = 0; g < 4; ++g) {
        gain[g] = current[kVoicingGain + g];
        gainStep[g] = (targets[kVoicingGain + g] - current[kVoicingGain + g]) * perFrame;
    }
    V a[2], b[2], c[2], da[2], db[2], dc[2], y1[2], y2[2];
    for (int h = 0; h < 2; ++h) {
        a[h] = V::load(coef[kCoefA] + 4 * h);
        b[h] = V::load(coef[kCoefB] + 4 * h);
        c[h] = V::load(coef[kCoefC] + 4 * h);
        da[h] = V::load(coefStep[kCoefA] + 4 * h);
        db[h] = V::load(coefStep[kCoefB] + 4 * h);
        dc[h] = V::load(coefStep[kCoefC] + 4 * h);
        y1[h] = V::load(state1 + 4 * h);
        y2[h] = V::load(state2 + 4 * h);
    }
    V gains = V::load(gain);
    const V gainSteps = V::load(gainStep);

    uint32_t seed = noiseSeed;
    float noiseLevel = noiseState;
    auto draw = [&]() {
        seed = nextRandom(seed);
        noiseLevel = 0.75f * noiseLevel + signedNoise(seed);
        return 0.25f * noiseLevel;
    };
    float previous = prevSource;
    // The resonators' inputs formed in registers: lanes 0 and 1 take the
    // source, 2 to 6 the upper branch, idle lane 7 zero. (Built in memory,
    // a vector load of four scalar stores waits for them to retire.)
    const V firstTwo = V::mask(kFirstTwoLanes);
    const V sevenLanes = V::mask(kSevenLanes);

    // Two passes over the block, each a chain of its own: the resonator
    // network up to its sum, which writes the sum into the left samples it
    // has read, then the high-passes and the output resonator. Every value
    // takes the same operations in the same order as in one pass; apart,
    // each pass keeps its states in registers.
    for (int j = 0; j < count; ++j) {
        // Stepping before use puts the block's last frame on the targets.
        for (int h = 0; h < 2; ++h) {
            a[h] = a[h] + da[h];
            b[h] = b[h] + db[h];
            c[h] = c[h] + dc[h];
        }
        gains = gains + gainSteps;
        alignas(16) float g[4];
        gains.store(g);

        const float x = buffer[2 * j];
        const float voiced = x * g[0];
        const float v = voiced + draw() * g[1];
        // The upper branch is the first difference of the voiced source plus
        // frication noise; its resonators alternate in sign.
        const float u = (draw() * g[2] + v) - previous;
        previous = v;

        const V upper = V::splat(u);
        const V in[2] = {select(firstTwo, V::splat(v), upper), sevenLanes & upper};
        alignas(16) float y[8];
        for (int h = 0; h < 2; ++h) {
            const V out = (c[h] * y2[h] + b[h] * y1[h]) + a[h] * in[h];
            y2[h] = y1[h];
            y1[h] = out;
            out.store(y + 4 * h);
        }
        float acc = y[1] + y[0];
        for (int k = 2; k < 7; ++k) acc = y[k] - acc;

        buffer[2 * j] = u * g[3] - acc;
    }

    lanes::OutputStages stages = lanes::OutputStages::of(*this);
    for (int j = 0; j < count; ++j) stages.run(buffer + 2 * j, buffer[2 * j]);
    stages.store(*this);

    for (int h = 0; h < 2; ++h) {
        a[h].store(coef[kCoefA] + 4 * h);
        b[h].store(coef[kCoefB] + 4 * h);
        c[h].store(coef[kCoefC] + 4 * h);
        y1[h].store(state1 + 4 * h);
        y2[h].store(state2 + 4 * h);
    }
    gains.store(gain);
    for (int k = 0; k < 7; ++k) {
        for (int cf = 0; cf < 3; ++cf) current[3 * k + cf] = coef[cf][k];
        resonators[k].y1 = state1[k];
        resonators[k].y2 = state2[k];
    }
    for (int g = 0; g < 4; ++g) current[kVoicingGain + g] = gain[g];
    noiseSeed = seed;
    noiseState = noiseLevel;
    prevSource = previous;
}
