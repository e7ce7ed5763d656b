#pragma once
// Low-frequency oscillator, advanced once per engine block (one tick). Its
// output is a modulation source; it never touches audio.
//
// Parameters (seven floats, normally 0..127): wave (low 3 bits: 0 rising
// saw, 1 triangle, 2 square, 3 sine, 4 sample and hold), key sync, one-shot,
// rate (increment round(expCurve10(p/128) * 2^30) per tick), start phase
// (p/128 of a cycle), polarity (1 negative, 2 bipolar, else positive),
// amount (peak value, unscaled).

#include <cstdint>

struct Lfo {
    float output;        // wave * scale + offset, written every tick
    int32_t wave;
    int32_t keySync;
    int32_t oneShot;
    uint32_t increment;  // phase step per tick
    uint32_t phase;      // 2^32 per cycle
    uint32_t startPhase;
    float scale;
    float offset;
    uint32_t randomState;
    uint32_t prevPhase;  // phase seen by sample and hold at the previous tick
};

void lfoReset(Lfo& lfo);
void lfoSetup(Lfo& lfo, const float* p);
void lfoNoteOn(Lfo& lfo);
void lfoTick(Lfo& lfo);
