#include "voice/voice_vectors.h"

#include "dsp/vector_width.h"

const VoiceVectors& voiceVectors() {
    static constexpr VoiceVectors kScalar = lanes::voiceVectorsOf<1>();
    static constexpr VoiceVectors kSse2 = lanes::voiceVectorsOf<4>();
    switch (vectorWidth()) {
        case 16: return kVoiceVectorsAvx512;
        case 8: return kVoiceVectorsAvx2;
        case 4: return kSse2;
        default: return kScalar;
    }
}
