// The speech network's form for AVX-512 (F, VL, DQ and BW): this file alone
// is compiled for it, and its table is used only where the processor has it.
// It runs the eight-lane form, with the registers AVX-512 adds.

#include "speech/speech_vectors.h"

constinit const SpeechVectors kSpeechVectorsAvx512 = {lanes::speechRenderOf<lanes::widestUpTo(16)>()};
