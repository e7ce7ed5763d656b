#pragma once
// Compressor on an interleaved stereo block, in place: a peak or RMS
// detector (linked or independent sides) over the undelayed input, a
// lookahead line, and a smoothed gain per side.
//
// Parameters (nine floats on the 0..127 scale, in this order): mode (0 off,
// 1 peak, 2 RMS), stereo (0 linked, 1 independent), auto gain, lookahead
// (nearest(v * 44.1) samples), threshold (T = 2^(10 (v/128 - 1)); compression
// above 8 T), ratio (v/128), attack (2^(-12 v/128)), release (2^(-16 v/128)),
// output gain (2^((v - 64)/16), times 8 T unless auto gain is on).

#include <cstdint>

constexpr int kLookaheadFrames = 5700;
constexpr int kRmsEntries = 8192;

struct Compressor {
    int32_t mode;           // bit value 4 = off; low 2 bits select the detector
    int32_t lastMode;
    float inputScale;       // 1 / (8 T)
    float ratio;
    float outputGain;
    float attackCoef;
    float releaseCoef;
    int32_t lookaheadLength;  // L: the line uses cells 0..L
    int32_t lookaheadIndex;
    float gain[2];
    float peak[2];
    int32_t rmsIndex;
    float rmsSum[2];
    float lookaheadLine[kLookaheadFrames * 2];  // interleaved left/right
    float rmsRing[kRmsEntries * 2];

    void init();
    void setParameters(const float* params);
    // envelopeBuffer: scratch of at least n interleaved pairs, shared by all units.
    void render(float* buf, int n, float* envelopeBuffer);
};
