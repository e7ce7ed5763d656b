// The engine's forms for AVX-512 (F, VL, DQ and BW): this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "engine/engine_vectors.h"

constinit const EngineVectors kEngineVectorsAvx512 = lanes::engineVectorsOf<lanes::widestUpTo(16)>();
