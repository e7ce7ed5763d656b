#include "voice/lfo.h"

#include "dsp/dsp_math.h"

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kPhaseWordsPerHalf = 2147483648.0f;
constexpr uint32_t kTopBit = 0x80000000u;
constexpr uint32_t kFrozenPhase = 0xFFFFFFFFu;
constexpr float kHighSquare = 0.99999988079071044921875f;  // 1 - 2^-23, the top of phaseFraction

// Every wave gives w in [0, 1) from the current phase.
using WaveRoutine = float (*)(Lfo&);

float sawtoothWave(Lfo& lfo) {
    return phaseFraction(lfo.phase);
}

// Doubling the phase runs the first half cycle up over [0, 1); in the
// second half the complement runs the same words back down.
float triangleWave(Lfo& lfo) {
    uint32_t u = lfo.phase << 1;
    if ((lfo.phase & kTopBit) != 0) u = ~u;
    return phaseFraction(u);
}

float squareWave(Lfo& lfo) {
    return (lfo.phase & kTopBit) != 0 ? kHighSquare : 0.0f;
}

float sineWave(Lfo& lfo) {
    return 0.5f + 0.5f * fastSin(6.28318548f * phaseFraction(lfo.phase));
}

// A new value is drawn on the first tick after the phase wraps (the phase
// seen is below the one seen at the previous tick).
float sampleAndHoldWave(Lfo& lfo) {
    if (lfo.phase < lfo.prevPhase) lfo.randomState = nextRandom(lfo.randomState);
    lfo.prevPhase = lfo.phase;
    return phaseFraction(lfo.randomState);
}

// Wave numbers 5..7 select no shape: the output rests at the offset.
float noWave(Lfo&) {
    return 0.0f;
}

constexpr WaveRoutine kWaves[8] = {sawtoothWave, triangleWave, squareWave, sineWave,
                                   sampleAndHoldWave, noWave, noWave, noWave};

}  // namespace

void lfoReset(Lfo& lfo) {
    lfo.phase = 0;
    lfo.prevPhase = 0;
    lfo.randomState = cycleCounterSeed();
}

void lfoSetup(Lfo& lfo, const float* p) {
    lfo.wave = roundToInt(p[0]);
    lfo.keySync = roundToInt(p[1]);
    lfo.oneShot = roundToInt(p[2]);
    // 2^20..2^30 phase words per tick: 0.084 Hz at rate 0, 81.6 Hz at 127
    // with 128-frame ticks at 44.1 kHz.
    lfo.increment = roundToWord(expCurve10(p[3] * kInv128) * kPhaseWordsPerHalf * 0.5f);
    // Rounded in units of 2 phase words so that 128 (2^31 units) wraps to 0.
    lfo.startPhase = roundToWord(p[4] * kInv128 * kPhaseWordsPerHalf) * 2u;
    const int32_t polarity = roundToInt(p[5]);
    const float amount = p[6];
    if (polarity == 1) {
        lfo.scale = -amount;
        lfo.offset = 0.0f;
    } else if (polarity == 2) {
        lfo.scale = amount;
        lfo.offset = -amount * 0.5f;
    } else {
        lfo.scale = amount;
        lfo.offset = 0.0f;
    }
}

void lfoNoteOn(Lfo& lfo) {
    if (lfo.keySync == 0) return;
    lfo.phase = lfo.startPhase;
    // Above any phase, so that sample and hold draws at the next tick.
    lfo.prevPhase = kFrozenPhase;
}

void lfoTick(Lfo& lfo) {
    const float w = kWaves[lfo.wave & 7](lfo);
    lfo.output = w * lfo.scale + lfo.offset;
    const uint32_t next = lfo.phase + lfo.increment;
    const bool wrapped = next < lfo.phase;
    // A one-shot LFO parks on the last word of the cycle; every later step
    // carries again, so it stays there until a key-synced note-on.
    lfo.phase = (wrapped && lfo.oneShot != 0) ? kFrozenPhase : next;
}
