#pragma once
// The speech network's vector routines for one instruction set.
// speech_vectors_<set>.cpp fills the table of each instruction set the build
// has beyond SSE2, compiled for it alone; speechVectors() gives that of the
// width in use (dsp/vector_width.h).

#include "speech/speech_lanes.h"

struct SpeechVectors {
    // The block's render, or null where the four-lane form runs.
    lanes::SpeechRender render;
};

const SpeechVectors& speechVectors();

// The tables of the instruction sets beyond SSE2, each of the widest forms
// its file is compiled for up to its width.
extern const SpeechVectors kSpeechVectorsAvx2;
extern const SpeechVectors kSpeechVectorsAvx512;
