/*
 * Picks one of four constant routine tables to match the vector width in use.
 */
#include "voice/voice_vectors.h"

#include "dsp/vector_width.h"

const VoiceVectors& voiceVectors() {
    // Static, because the function returns a reference that must outlive the call.
    static constexpr VoiceVectors kScalar = lanes::voiceVectorsOf<1>();
    static constexpr VoiceVectors kSse2 = lanes::voiceVectorsOf<4>();
    return vectorTable(kScalar, kSse2, kVoiceVectorsAvx2, kVoiceVectorsAvx512);
}
