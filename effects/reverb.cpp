#include "effects/reverb.h"

#include "dsp/lanes.h"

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

using lanes::Lanes;
using lanes::overTime;

constexpr int kCombCount = 8;  // left combs 1..4, right combs 1..4

// Index of line k of the side's lines (combs 0..3, allpasses 4..5).
constexpr int lineOf(int side, int k) {
    return side * kLinesPerSide + k;
}

// Walks n samples along a delay line from `index` in runs that do not wrap:
// run(at, first, end) handles samples first..end-1, whose cells are
// at, at + 1, ...; index ends advanced by n, wrapped at the line's length.
// A run holds at most `length` samples, so its cells are all different.
template <class Run>
inline void alongLine(int32_t length, int32_t& index, int n, Run&& run) {
    int i = 0;
    while (i < n) {
        const int count = n - i < length - index ? n - i : length - index;
        run(index, i, i + count);
        i += count;
        index += count;
        if (index == length) index = 0;
    }
}

// A block's work, one row of samples per stage. Rows start on 16 bytes.
struct Scratch {
    alignas(16) float x[kMaxBlockFrames];                  // the send times the volume
    alignas(16) float comb[kCombCount][kMaxBlockFrames];   // comb inputs, then states
    alignas(16) float y[2][kMaxBlockFrames];               // per side: comb sum, then allpass out
    alignas(16) float highPass[2][kMaxBlockFrames];        // per side: the high-pass state
};

// Each comb's input over the block: its gain times the cell written one
// line length ago, plus the input (combs 1 and 3) or minus it (2 and 4).
// No cell read here is written within the block, since a block is shorter
// than every comb.
void combInputs(const Reverb& r, Scratch& w, int n) {
    for (int c = 0; c < kCombCount; ++c) {
        const int line = lineOf(c / kCombsPerSide, c % kCombsPerSide);
        const float* cells = r.buffers + kOffsets.start[line];
        const float gain = r.combGain[c % kCombsPerSide];
        const bool plus = (c & 1) == 0;
        int32_t index = r.index[line];
        alongLine(kLineLength[line], index, n, [&](int32_t at, int first, int end) {
            overTime(first, end, [&]<int W>(int i) {
                using L = Lanes<W>;
                const L fed = L::splat(gain) * L::loadUnaligned(cells + at + (i - first));
                const L x = L::loadUnaligned(w.x + i);
                (plus ? fed + x : fed - x).storeUnaligned(w.comb[c] + i);
            });
        });
    }
}

// The combs' one-pole low-passes, s = s + (v - s) d, run side by side in
// the lanes of two vectors (the left combs, the right combs), four samples
// at a time between two transposes; each row then holds its comb's states.
void combDamping(Reverb& r, Scratch& w, int n) {
    using L = Lanes<4>;
    const L damp = L::splat(r.dampCoef);
    for (int side = 0; side < 2; ++side) {
        float* rows[kCombsPerSide];
        for (int k = 0; k < kCombsPerSide; ++k) rows[k] = w.comb[side * kCombsPerSide + k];
        L s = L::loadUnaligned(r.combState + side * kCombsPerSide);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            L t[4] = {L::load(rows[0] + i), L::load(rows[1] + i), L::load(rows[2] + i),
                      L::load(rows[3] + i)};
            lanes::transpose(t);
            for (L& v : t) {
                s = s + (v - s) * damp;
                v = s;
            }
            lanes::transpose(t);
            for (int k = 0; k < kCombsPerSide; ++k) t[k].store(rows[k] + i);
        }
        for (; i < n; ++i) {
            alignas(16) float v[kCombsPerSide];
            for (int k = 0; k < kCombsPerSide; ++k) v[k] = rows[k][i];
            s = s + (L::load(v) - s) * damp;
            s.store(v);
            for (int k = 0; k < kCombsPerSide; ++k) rows[k][i] = v[k];
        }
        s.storeUnaligned(r.combState + side * kCombsPerSide);
    }
}

// The combs' states go into their lines; the side's comb sum is formed in
// comb order. Returns whether a subnormal state was written.
bool combWrite(Reverb& r, Scratch& w, int n) {
    bool underflow = false;
    for (int c = 0; c < kCombCount; ++c) {
        const int line = lineOf(c / kCombsPerSide, c % kCombsPerSide);
        float* const cells = r.buffers + kOffsets.start[line];
        const float* const states = w.comb[c];
        alongLine(kLineLength[line], r.index[line], n, [&](int32_t at, int first, int end) {
            overTime(first, end, [&]<int W>(int i) {
                using L = Lanes<W>;
                const L s = L::loadUnaligned(states + i);
                s.storeUnaligned(cells + at + (i - first));
                underflow |= lanes::anySet(lanes::subnormalMask(s));
            });
        });
    }
    for (int side = 0; side < 2; ++side) {
        const float* rows[kCombsPerSide];
        for (int k = 0; k < kCombsPerSide; ++k) rows[k] = w.comb[side * kCombsPerSide + k];
        float* const sum = w.y[side];
        overTime(0, n, [&]<int W>(int i) {
            using L = Lanes<W>;
            (((L::load(rows[0] + i) + L::load(rows[1] + i)) + L::load(rows[2] + i)) +
             L::load(rows[3] + i))
                .store(sum + i);
        });
    }
    return underflow;
}

// The two allpasses of each side in series, over the block: a cell is read
// one line length after it was written, so a run that does not wrap reads
// no cell it writes, and runs follow each other in order. Returns whether
// a subnormal was written.
bool allpasses(Reverb& r, Scratch& w, int n) {
    bool underflow = false;
    for (int side = 0; side < 2; ++side) {
        float* const y = w.y[side];
        for (int j = 0; j < 2; ++j) {
            const int line = lineOf(side, kCombsPerSide + j);
            float* const cells = r.buffers + kOffsets.start[line];
            const float gain = r.allpassGain[j];
            alongLine(kLineLength[line], r.index[line], n, [&](int32_t at, int first, int end) {
                overTime(first, end, [&]<int W>(int i) {
                    using L = Lanes<W>;
                    const L g = L::splat(gain);
                    float* const cell = cells + at + (i - first);
                    const L t = L::loadUnaligned(cell);
                    const L v = L::loadUnaligned(y + i) + g * t;
                    v.storeUnaligned(cell);
                    underflow |= lanes::anySet(lanes::subnormalMask(v));
                    (t - g * v).storeUnaligned(y + i);
                });
            });
        }
    }
    return underflow;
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
// flag. The block's output stays in the mix; only the next block starts
// from silence.
//
// The network runs stage by stage over the whole block, each stage four
// samples at a time where its samples do not depend on each other; every
// value is formed by the same operations in the same order as one sample
// at a time through the whole network would form it.
void Reverb::render(const float* send, float* mix, int n) {
    Scratch w;
    const float volume = inputGain;
    overTime(0, n, [&]<int W>(int i) {
        using L = Lanes<W>;
        (L::loadUnaligned(send + i) * L::splat(volume)).store(w.x + i);
    });
    combInputs(*this, w, n);
    combDamping(*this, w, n);
    bool underflow = combWrite(*this, w, n);
    underflow |= allpasses(*this, w, n);

    // The two high-pass states, one sample at a time.
    float left = highPassState[0];
    float right = highPassState[1];
    const float coef = highPassCoef;
    for (int i = 0; i < n; ++i) {
        left = left + (w.y[0][i] - left) * coef;
        right = right + (w.y[1][i] - right) * coef;
        w.highPass[0][i] = left;
        w.highPass[1][i] = right;
    }
    highPassState[0] = left;
    highPassState[1] = right;

    overTime(0, n, [&]<int W>(int i) {
        using L = Lanes<W>;
        const L stateLeft = L::load(w.highPass[0] + i);
        const L stateRight = L::load(w.highPass[1] + i);
        underflow |= lanes::anySet(lanes::subnormalMask(stateLeft) | lanes::subnormalMask(stateRight));
        float* const frames = mix + 2 * i;
        lanes::addInterleaved(frames, L::load(w.y[0] + i) - stateLeft,
                              L::load(w.y[1] + i) - stateRight);
        underflow |= lanes::anySet(lanes::subnormalMask(L::loadUnaligned(frames)) |
                                   lanes::subnormalMask(L::loadUnaligned(frames + W)));
    });
    if (underflow) clearState();
}
