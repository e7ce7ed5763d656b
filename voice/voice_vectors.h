#pragma once
// The voice units' vector routines for one instruction set, as one table of
// each unit's own (from its lanes header). voice_vectors_<set>.cpp fills the
// table of each instruction set the build has beyond SSE2, compiled for it
// alone; voiceVectors() gives that of the width in use (dsp/vector_width.h).

#include "voice/distortion_lanes.h"
#include "voice/noise_lanes.h"
#include "voice/oscillator_lanes.h"
#include "voice/pan_lanes.h"
#include "voice/state_variable_filter_lanes.h"

struct VoiceVectors {
    // The lanes of the voices' filter run, one voice per lane (1: each
    // voice renders on its own, the scalar path).
    int filterWidth;
    lanes::FilterRowsForms filterRows;
    lanes::NoiseRowsRoutines noiseRows;
    lanes::OscillatorLaneRoutines oscillator;
    lanes::DistortionLaneRoutines distortion;
    lanes::PanLaneRoutines pan;
};

const VoiceVectors& voiceVectors();

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The table of width W (1, 4, 8 or 16). At the scalar width the units that
// have no one-lane form run their four-lane ones, which give the same bits.
template <int W>
constexpr VoiceVectors voiceVectorsOf() {
    constexpr int over = W == 1 ? 4 : W;
    return {W,
            [] {
                if constexpr (W == 1) {
                    return FilterRowsForms{};
                } else {
                    return filterRowsForms<W>();
                }
            }(),
            noiseRowsRoutines<over>(),
            oscillatorLaneRoutines<W>(),
            distortionLaneRoutines<over>(),
            panLaneRoutines<over>()};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The tables of the instruction sets beyond SSE2, each of the widest forms
// its file is compiled for up to its width.
extern const VoiceVectors kVoiceVectorsAvx2;
extern const VoiceVectors kVoiceVectorsAvx512;
