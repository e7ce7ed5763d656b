#pragma once
// Rendering ahead on worker threads: a span of blocks with no event inside
// it, rendered as a pipeline. Between two events each voice's blocks depend
// on that voice alone, each strip's on its channel's voices (and channel
// 15's on the speech), and the master bus on the strips; so every voice
// group runs all its blocks, every strip follows its channel's voice groups
// block by block, and the master bus follows the strips, adding them in
// channel order exactly as the block render does. The output is that of the
// block render, bit for bit, on any number of threads.
//
// Only an engine given a pool (setWorkers) reaches this unit, so the player
// links none of it.

#include <cstdint>

struct SynthEngine;

// Renders `blocks` blocks (1..kMaxSpanBlocks, at most kSpanFrames frames)
// into the engine's spanOutput, with its pool and span buffers.
void renderSpan(SynthEngine& engine, int blocks);

// Shared with the block render (defined with it).
// A voice's part of a block start: its parameters, its envelope and LFO
// step, and its release when its amplitude envelope has ended. It reads only
// the voice itself, its channel's controls and the patch bank. Returns
// whether the voice sounds in the block.
bool startVoiceBlock(SynthEngine& engine, int voice);
// The strips that sound (bit c: channel c, its n frames at strips[c]) added
// into the buses in channel order, then the master bus; mix receives the
// block's n output frames.
void mixAndMaster(SynthEngine& engine, uint32_t sounding, const float* const* strips, float* mix,
                  int n);
