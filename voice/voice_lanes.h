#pragma once
// The voices of one block rendered side by side: each voice's oscillators
// run on their own (the noise oscillators of two or more voices side by side
// in lanes, or in the filter run where its addition can move there), then
// the filters of up to sixteen voices run in the lanes of one
// vector (16 with AVX-512, 8 with AVX2, 4 with SSE2), several such groups
// side by side: each voice's two filters, its distortion unit where that is
// a filter, and its amplitude ramp. A voice whose distortion is on and not a
// filter runs its distortion and ramp on its own afterwards. The widths are
// those of voiceVectors(); the result of every voice is bit for bit that
// of voiceRender, whatever the width.

#include "voice/voice.h"

// Scratch for one group of voices.
struct VoiceLaneScratch {
    alignas(32) float unusedLane[kMaxBlockFrames];  // receives the lanes of no voice
};

// The most voices voiceGroupRender takes at once: lane groups of the
// filters' width, one voice per lane, whose filters run side by side: 32
// voices with AVX-512 or AVX2, 8 with SSE2 (one group on the 32-bit build,
// one voice at the scalar width).
int voiceGroupCapacity();

// Renders up to voiceGroupCapacity() voices (independent of each other) for
// n frames: signals[k] receives voice k's signal after its amplitude ramp,
// before the pan (see voiceAddPanned). second is filterBuffer's scratch for
// the width-1 path. Groups of different voices may render at the same time
// with scratch of their own.
void voiceGroupRender(Voice* const* voices, float* const* signals, int count, int n,
                      float* second, VoiceLaneScratch& scratch);
