// The engine's forms for AVX2: this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "engine/engine_vectors.h"

constinit const EngineVectors kEngineVectorsAvx2 = lanes::engineVectorsOf<lanes::widestUpTo(8)>();
