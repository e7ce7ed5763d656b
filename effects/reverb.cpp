#include "effects/reverb.h"

namespace {

// Line lengths in samples, fixed whatever the sample rate, in the order of
// the index array: left combs 1..4, left allpasses 1..2, then the right side.
constexpr int32_t kLineLength[12] = {
    1309, 1635, 1811, 1926, 220, 74,
    1327, 1631, 1833, 1901, 205, 77,
};

constexpr int kLinesPerSide = 6;
constexpr int kCombsPerSide = 4;

// Start of each line inside the one buffer array.
struct LineOffsets {
    int32_t start[12];
};

constexpr LineOffsets lineOffsets() {
    LineOffsets o{};
    int32_t at = 0;
    for (int i = 0; i < 12; ++i) {
        o.start[i] = at;
        at += kLineLength[i];
    }
    return o;
}

constexpr LineOffsets kOffsets = lineOffsets();
static_assert(kOffsets.start[11] + kLineLength[11] == kReverbBufferFloats);

// Per-pass gains for a 60 dB decay in about 6 s, from the left line lengths
// at 44100 Hz (combs 1..4, then allpasses 1..2; the allpass pair only
// roughly). Bit patterns 3F7764FB 3F754BB4 3F742B2F 3F73705B 3F7E87D4
// 3F7F7FDC.
constexpr float kBaseGain[6] = {
    0.96638459f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f,
};

// Non-zero and below the smallest normal magnitude 2^-126.
inline uint32_t isSubnormal(float v) {
    return (floatBits(v) & 0x7FFFFFFFu) - 1u < 0x007FFFFFu ? 1u : 0u;
}

// One delay line of the network for the length of a block: its cells, its
// length and its read/write index, held in locals.
struct Line {
    float* cells;
    int32_t length;
    int32_t index;

    // The cell at the index: read first, then overwritten.
    float& cell() { return cells[index]; }

    // Advances the index by one sample, wrapping at the line's length.
    void advance() {
        if (++index == length) index = 0;
    }
};

// The block's loop-invariant parameters.
struct Gains {
    float combGain[4];
    float allpassGain[2];
    float dampCoef;
    float highPassCoef;
};

// One side's network with its gains and states in locals for a block; the
// buffer stores could otherwise alias them and force reloads per sample.
struct Side {
    Line comb[4];
    Line allpass[2];
    float combState[4];
    float highPass;

    // Combs 1 and 3 take the input with positive polarity, 2 and 4 with
    // negative: with one shared damping the direct paths cancel exactly, so
    // the first sound is the first echo. Returns the value added into this
    // side of the mix; sets underflow when a subnormal was written into the
    // network.
    inline float run(const Gains& p, float x, uint32_t& underflow) {
        float combSum = 0.0f;
        for (int k = 0; k < kCombsPerSide; ++k) {
            float& cell = comb[k].cell();
            float& s = combState[k];
            const float fed = p.combGain[k] * cell;
            const float v = (k & 1) == 0 ? fed + x : fed - x;
            s = s + (v - s) * p.dampCoef;
            cell = s;
            underflow |= isSubnormal(s);
            comb[k].advance();
            combSum = k == 0 ? s : combSum + s;
        }

        float y = combSum;
        for (int j = 0; j < 2; ++j) {
            float& cell = allpass[j].cell();
            const float g = p.allpassGain[j];
            const float t = cell;
            const float w = y + g * t;
            cell = w;
            underflow |= isSubnormal(w);
            y = t - g * w;
            allpass[j].advance();
        }

        highPass = highPass + (y - highPass) * p.highPassCoef;
        underflow |= isSubnormal(highPass);
        return y - highPass;
    }
};

Side loadSide(Reverb& r, int side) {
    Side s;
    const int first = side * kLinesPerSide;
    for (int k = 0; k < kCombsPerSide; ++k) {
        const int line = first + k;
        s.comb[k] = {r.buffers + kOffsets.start[line], kLineLength[line], r.index[line]};
        s.combState[k] = r.combState[side * kCombsPerSide + k];
    }
    for (int j = 0; j < 2; ++j) {
        const int line = first + kCombsPerSide + j;
        s.allpass[j] = {r.buffers + kOffsets.start[line], kLineLength[line], r.index[line]};
    }
    s.highPass = r.highPassState[side];
    return s;
}

void storeSide(Reverb& r, int side, const Side& s) {
    const int first = side * kLinesPerSide;
    for (int k = 0; k < kCombsPerSide; ++k) {
        r.index[first + k] = s.comb[k].index;
        r.combState[side * kCombsPerSide + k] = s.combState[k];
    }
    for (int j = 0; j < 2; ++j) r.index[first + kCombsPerSide + j] = s.allpass[j].index;
    r.highPassState[side] = s.highPass;
}

}  // namespace

void Reverb::init() {
    for (float& g : combGain) g = 0.0f;
    for (float& g : allpassGain) g = 0.0f;
    inputGain = 0.0f;
    dampCoef = 0.0f;
    highPassCoef = 0.0f;
    clearState();
}

void Reverb::clearState() {
    for (int32_t& i : index) i = 0;
    for (float& s : combState) s = 0.0f;
    for (float& s : highPassState) s = 0.0f;
    for (float& v : buffers) v = 0.0f;
}

// params: time, damping, low cut, volume on the 0..127 scale.
void Reverb::setParameters(const float* params, const RateConstants& rates) {
    const float time = params[0];
    const float damping = params[1];
    const float lowCut = params[2];
    const float volume = params[3];

    // Decay exponent: 1 at time 63 (the base gains, about 6 s), so the decay
    // lasts about 6 ((time + 1)/64)^2 s.
    const float ratio = 64.0f / (time + 1.0f);
    const float exponent = ratio * ratio * rates.rateScale;
    for (int k = 0; k < 4; ++k) combGain[k] = power(kBaseGain[k], exponent);
    for (int j = 0; j < 2; ++j) allpassGain[j] = power(kBaseGain[4 + j], exponent);

    dampCoef = damping / 128.0f * rates.rateScale;
    inputGain = volume / 128.0f;
    const float cut = lowCut / 128.0f;
    const float cutSquared = cut * cut;
    highPassCoef = cutSquared * cutSquared * rates.rateScale;
}

// The underflow guard tests every value written into the network (comb and
// allpass cells, damping and high-pass states) and into the mix against
// 2^-126 rather than reading the floating-point status flags: the test
// cannot be moved across the loop by the compiler, does not depend on other
// code clearing the flags, and sees exact subnormal results that raise no
// flag. The block's output
// stays in the mix; only the next block starts from silence.
void Reverb::render(const float* send, float* mix, int n) {
    const Gains p{{combGain[0], combGain[1], combGain[2], combGain[3]},
                  {allpassGain[0], allpassGain[1]},
                  dampCoef,
                  highPassCoef};
    const float volume = inputGain;
    Side left = loadSide(*this, 0);
    Side right = loadSide(*this, 1);
    uint32_t underflow = 0;
    for (int i = 0; i < n; ++i) {
        const float x = send[i] * volume;
        const float mixLeft = mix[2 * i] + left.run(p, x, underflow);
        const float mixRight = mix[2 * i + 1] + right.run(p, x, underflow);
        underflow |= isSubnormal(mixLeft) | isSubnormal(mixRight);
        mix[2 * i] = mixLeft;
        mix[2 * i + 1] = mixRight;
    }
    storeSide(*this, 0, left);
    storeSide(*this, 1, right);
    if (underflow) clearState();
}
