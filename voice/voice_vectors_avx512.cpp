// The voice units' forms for AVX-512 (F, VL, DQ and BW): this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "voice/voice_vectors.h"

constinit const VoiceVectors kVoiceVectorsAvx512 = lanes::voiceVectorsOf<lanes::widestUpTo(16)>();
