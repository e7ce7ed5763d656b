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

#include "dsp/rate_constants.h"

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

// The compressors of up to kCompressorGroup strips at once, each in place
// on its own interleaved stereo buffer of n frames: the serial recurrences
// of the detectors and of the smoothed gains run with the two sides of two
// units in one SSE2 vector and up to four vectors stepping together, so
// that their latencies overlap. Every output value and every state is the
// one render gives, for any mix of detectors, sides and lookaheads. Units
// that are off (mode bit value 4 set) are skipped as render skips them and
// take no lanes, so a caller may pass every strip's unit.
constexpr int kCompressorGroup = 8;

// Fixed-size working rows of a group, kept by the caller: per unit, and
// for a lane pair without a unit, three interleaved rows of a block one
// after the other (the detector's levels, its squares, the gains).
struct CompressorGroupScratch {
    alignas(16) float rows[kCompressorGroup + 1][6 * kMaxBlockFrames];
};

void compressorGroupRender(Compressor* const* units, float* const* buffers, int count, int n,
                           CompressorGroupScratch& scratch);

// The master bus's filters (MasterFilters::render), then the compressor
// (Compressor::render) on their output, in one pass whose every output
// value and state is theirs: the filters step frame by frame while the
// detector steps the frames filtered just before.
struct MasterFilters;
void filterAndCompress(MasterFilters& filters, Compressor& c, float* buf, int n, float* envelopeBuffer);
