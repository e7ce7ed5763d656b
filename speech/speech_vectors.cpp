/*
 * Selects the speech render table by vector width.
 */
#include "speech/speech_vectors.h"

#include "dsp/vector_width.h"

const SpeechVectors& speechVectors() {
    // Static, because the returned reference may point here.
    static constexpr SpeechVectors kNone = {nullptr};
    return vectorTable(kNone, kNone, kSpeechVectorsAvx2, kSpeechVectorsAvx512);
}
