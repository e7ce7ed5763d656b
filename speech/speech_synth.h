#pragma once
// Formant speech on the last MIDI channel. The text reader (step, once per
// engine block) walks a phonetic text into timed speech frames; render filters
// channel 15's own voices through seven two-pole resonators, a bypass path,
// two high-passes and an output resonator, in place.
//
// Controls (channel 15): controller 4 with 0..62 selects a text slot and
// restarts it from silence, with 63..127 sets the speed to value - 63 engine
// blocks per duration unit (3 after init); controller 5 scales every
// resonator frequency by 2^((value - 64) / 128), 0.71 to 1.41. A note-on ends
// a "!" wait in the text, a note-off a "_" wait.

#include <cstdint>

// A resonator's coefficients are three consecutive floats, A, B and C: the
// seven of the network live among the interpolated filter values, the output
// resonator's in a triple of its own.
constexpr int kCoefA = 0;
constexpr int kCoefB = 1;
constexpr int kCoefC = 2;

struct Resonator {
    const float* coefs;  // A, B, C
    float y1;
    float y2;
};

constexpr int kSpeechSlots = 64;
constexpr int kFilterValues = 25;

struct SpeechSynth {
    // Text state.
    const char* speechSlots[kSpeechSlots];
    const char* textStart;
    const char* cursor;
    int32_t multiplier;
    int32_t phoneme;
    int32_t element;
    int32_t stepsLeft;
    int32_t blocksLeft;
    float stepSize;
    int32_t prevFrame;
    int32_t curFrame;
    int32_t waitNoteOn;
    int32_t waitNoteOff;
    int32_t speed;          // engine blocks per duration unit
    float formantScale;

    // Signal state: 7 resonator triples then voicing, aspiration, frication
    // and bypass gains.
    float current[kFilterValues];
    float targets[kFilterValues];
    Resonator resonators[7];
    float prevSource;
    uint32_t noiseSeed;
    float noiseState;
    float highPass1;
    float highPass2;
    Resonator outputResonator;
    float outputCoefs[3];
    float frequencyFactor;  // 2 pi / rate
    float bandwidthFactor;  // -pi / rate

    void setSampleRate(int32_t rate);
    void init();
    void reset();
    void setTexts(const char* const* slots);
    void control(uint32_t controller, uint32_t value);
    void noteOn();
    void noteOff();
    void step();
    void render(float* buffer, int count);

    // The 25 filter values (seven A, B, C triples, then the voicing,
    // aspiration, frication and bypass gains) for position t between two
    // speech frames: frame A at t = 0, frame B at t = 1.
    void computeTargets(int32_t frameA, int32_t frameB, float t, float* out) const;
    // A two-pole resonator at frequency and bandwidth (Hz) whose gain at
    // 0 Hz is exactly gain.
    // coefs receives A, B and C.
    void resonatorSetup(float* coefs, float frequency, float bandwidth, float gain) const;
    // One draw of low-passed white noise, within (-1, 1).
    float noise();
};

inline float resonatorTick(Resonator& r, float x) {
    const float y = (r.coefs[kCoefC] * r.y2 + r.coefs[kCoefB] * r.y1) + r.coefs[kCoefA] * x;
    r.y2 = r.y1;
    r.y1 = y;
    return y;
}
