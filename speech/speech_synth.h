#pragma once
// Formant speech on the last MIDI channel. The text reader (step, once per
// engine block) walks a phonetic text into timed speech frames; render filters
// channel 15's own voices through seven two-pole resonators, a bypass path,
// two high-passes and an output resonator, in place.

#include <cstdint>

struct ResonatorCoefs {
    float a;
    float b;
    float c;
};

struct Resonator {
    ResonatorCoefs* coefs;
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
    ResonatorCoefs outputCoefs;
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
};
