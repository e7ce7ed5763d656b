#pragma once
// The voices of one block rendered side by side: each voice's oscillators
// run on their own (the noise oscillators of two or more voices side by side
// in lanes), then the filter pairs of up to eight voices run in the
// lanes of one vector (8 with AVX2, 4 with SSE2), then the amplitude ramps
// of the voices whose distortion unit is off in the same lanes, and each
// other voice's distortion unit and ramp on its own. The width is
// laneWidth(); the result of every voice is bit for bit that of
// voiceRender, whatever the width.

#include "voice/voice.h"

// Scratch for one group of voices.
struct VoiceLaneScratch {
    alignas(32) float unusedLane[kMaxBlockFrames];  // receives the lanes of no voice
};

// Renders up to laneWidth() voices (independent of each other) for n
// frames: signals[k] receives voice k's signal after its amplitude ramp,
// before the pan (see voiceAddPanned). second is filterBuffer's scratch for
// the width-1 path. Groups of different voices may render at the same time
// with scratch of their own.
void voiceGroupRender(Voice* const* voices, float* const* signals, int count, int n,
                      float* second, VoiceLaneScratch& scratch);
