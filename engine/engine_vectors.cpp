/*
 * Selects the routine table for the vector width in use, through which channelMix calls.
 */
#include "engine/engine_vectors.h"

#include "dsp/vector_width.h"

const EngineVectors& engineVectors() {
    // Static, since the reference returned may be to one of these tables.
    static constexpr EngineVectors kScalar = lanes::engineVectorsOf<1>();
    static constexpr EngineVectors kSse2 = lanes::engineVectorsOf<4>();
    return vectorTable(kScalar, kSse2, kEngineVectorsAvx2, kEngineVectorsAvx512);
}
