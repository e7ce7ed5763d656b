// The speech network's form for AVX2: this file alone is compiled for it,
// and its table is used only where the processor has it.

#include "speech/speech_vectors.h"

constinit const SpeechVectors kSpeechVectorsAvx2 = {lanes::speechRenderOf<lanes::widestUpTo(8)>()};
