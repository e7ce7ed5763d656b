#pragma once
// The effects' vector routines for one instruction set, as one table of
// each unit's own (from its lanes header). effect_vectors_<set>.cpp fills
// the table of each instruction set the build has beyond SSE2, compiled for
// it alone; effectVectors() gives that of the width in use
// (dsp/vector_width.h).

#include "effects/compressor_lanes.h"
#include "effects/mod_delay_lanes.h"
#include "effects/reverb_lanes.h"

struct EffectVectors {
    ReverbLaneRoutines reverb;
    ModDelayLaneRoutines modDelay;
    CompressorOverTime compressor;
};

const EffectVectors& effectVectors();

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The table of width W (1, 4, 8 or 16). At the scalar width the compressor
// runs its four-lane routines, which give the same bits.
template <int W>
constexpr EffectVectors effectVectorsOf() {
    return {{reverbRender<W>},
            {modDelayRenderInPlace<W>, modDelayRenderFromSend<W>},
            kCompressorOverTime<W == 1 ? 4 : W>};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The tables of the instruction sets beyond SSE2, each of the widest forms
// its file is compiled for up to its width.
extern const EffectVectors kEffectVectorsAvx2;
extern const EffectVectors kEffectVectorsAvx512;
