#pragma once
// The engine's vector routines for one instruction set, as one table of
// each unit's own (from its lanes header). engine_vectors_<set>.cpp fills
// the table of each instruction set the build has beyond SSE2, compiled for
// it alone; engineVectors() gives that of the width in use
// (dsp/vector_width.h).

#include "engine/channel_mix_lanes.h"

struct EngineVectors {
    lanes::ChannelMixLaneRoutines channelMix;
};

const EngineVectors& engineVectors();

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The table of width W (1, 4, 8 or 16). At the scalar width the mix runs
// its four-lane form, which gives the same bits.
template <int W>
constexpr EngineVectors engineVectorsOf() {
    return {channelMixLaneRoutines<W == 1 ? 4 : W>()};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The tables of the instruction sets beyond SSE2, each of the widest forms
// its file is compiled for up to its width.
extern const EngineVectors kEngineVectorsAvx2;
extern const EngineVectors kEngineVectorsAvx512;
