#pragma once
// The speech frames of the formant synthesiser: 69 frames of 19 parameters.
// Per frame: the formant frequencies F1, F2, F3 and the nasal frequency FN
// (Hz, 190..3200), the bandwidths B1, B2, B3 (Hz, 40..300), eleven levels
// (-19..64 in the table; 70 is unity gain and every 6 doubles the gain, so
// -16 is about -86 dB), the element length in duration units (0..16; one unit
// is `speed` engine blocks) and a blend class (frames of equal class are
// cross-faded by the text reader).
//
// The table is kept in a compact store: one multiplier per parameter and
// 1311 signed byte deltas in parameter-major order (all 69 frames of F1, then
// all of B1, ...), summed by one running total that never restarts; a value is
// the running total after its byte times its parameter's multiplier. The store
// is decoded at compile time.

#include <array>
#include <cstdint>

constexpr int kFrameCount = 69;
constexpr int kSilentFrame = 18;

// Parameter indices within a speech frame.
struct FrameParam {
    enum : int {
        F1, B1, F2, B2, F3, B3, FN,
        voicingLevel, aspirationLevel, fricationLevel, bypassLevel,
        level1, level2, level3, level4, nasalLevel, level56,
        duration, blendClass,
        count
    };
};

constexpr int kFrameParams = FrameParam::count;
constexpr int kFrameDeltas = kFrameCount * kFrameParams;

using SpeechFrame = std::array<float, kFrameParams>;
using FrameTable = std::array<SpeechFrame, kFrameCount>;

extern const uint8_t frameMultipliers[kFrameParams];
extern const int8_t frameDeltas[kFrameDeltas];
extern const FrameTable frameTable;

// Linear gain of a level: 2^((level - 70) / 6), the division by 6 done as a
// multiplication by the double 0.16666666666666666.
float levelToGain(float level);
