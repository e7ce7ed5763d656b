#include "engine/engine_vectors.h"

#include "dsp/vector_width.h"

const EngineVectors& engineVectors() {
    static constexpr EngineVectors kScalar = lanes::engineVectorsOf<1>();
    static constexpr EngineVectors kSse2 = lanes::engineVectorsOf<4>();
    switch (vectorWidth()) {
        case 16: return kEngineVectorsAvx512;
        case 8: return kEngineVectorsAvx2;
        case 4: return kSse2;
        default: return kScalar;
    }
}
