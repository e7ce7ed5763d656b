#include "effects/effect_vectors.h"

#include "dsp/vector_width.h"

const EffectVectors& effectVectors() {
    static constexpr EffectVectors kScalar = lanes::effectVectorsOf<1>();
    static constexpr EffectVectors kSse2 = lanes::effectVectorsOf<4>();
    switch (vectorWidth()) {
        case 16: return kEffectVectorsAvx512;
        case 8: return kEffectVectorsAvx2;
        case 4: return kSse2;
        default: return kScalar;
    }
}
