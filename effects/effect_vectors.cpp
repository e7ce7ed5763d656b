/*
 * Picks one of four constant routine tables by the vector width in use.
 */
#include "effects/effect_vectors.h"

#include "dsp/vector_width.h"

const EffectVectors& effectVectors() {
    // Static because the returned reference can outlive the call.
    static constexpr EffectVectors kScalar = lanes::effectVectorsOf<1>();
    static constexpr EffectVectors kSse2 = lanes::effectVectorsOf<4>();
    return vectorTable(kScalar, kSse2, kEffectVectorsAvx2, kEffectVectorsAvx512);
}
