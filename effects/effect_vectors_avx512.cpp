// The effects' forms for AVX-512 (F, VL, DQ and BW): this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "effects/effect_vectors.h"

constinit const EffectVectors kEffectVectorsAvx512 = lanes::effectVectorsOf<lanes::widestUpTo(16)>();
