// The effects' forms for AVX2: this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "effects/effect_vectors.h"

constinit const EffectVectors kEffectVectorsAvx2 = lanes::effectVectorsOf<lanes::widestUpTo(8)>();
