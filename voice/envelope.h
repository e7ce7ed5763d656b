#pragma once
// Envelope generator, advanced once per engine block (one tick).
// Stages: 0 off, 1 attack, 2 decay, 3 sustain, 4 release. Levels run 0..128;
// the off threshold is 2^-13.
//
// Parameters (six floats, normally 0..127): attack (step pow2(7 - 0.09375 A)
// per tick), decay (factor 1 - 2^(-11 D/128) per tick), sustain level (S,
// unscaled), sustain time (factor pow2((T - 64) * 0.0019375) per tick, 64
// holds), release (as decay), gain (G/128, scale of the output).

#include <cstdint>

struct Envelope {
    float output;        // level * gain, written at the end of every tick
    int32_t stage;
    float level;         // 0..128
    float attackStep;    // added per tick during attack
    float decayFactor;   // multiplies the level per tick during decay
    float sustainLevel;  // level at which decay ends
    float sustainFactor; // multiplies the level per tick during sustain
    float releaseFactor; // multiplies the level per tick during release
    float gain;
};

void envReset(Envelope& env);
void envSetup(Envelope& env, const float* p);
void envTick(Envelope& env, int32_t gate);
