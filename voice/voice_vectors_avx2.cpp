// The voice units' forms for AVX2: this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "voice/voice_vectors.h"

constinit const VoiceVectors kVoiceVectorsAvx2 = lanes::voiceVectorsOf<lanes::widestUpTo(8)>();
