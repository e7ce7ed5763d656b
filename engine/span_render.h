#pragma once
// The engine's one block scheduler, for the block render on the calling
// thread and for rendering ahead on worker threads alike.
//
// The order it keeps: at each block start the voices take their parameter
// pass and their envelope and LFO step (voices whose amplitude envelope has
// ended are freed), the channels their set-up and the speech its step; then
// each sounding voice renders, each channel with sounding voices adds them
// in voice order into its own buffer (channel 15 the speech after them) and
// runs its strip, and the master bus adds the strips in channel order and
// runs reverb, global delay, master filters and compressor. Events reach
// the engine only between blocks, never inside a run of blocks.
//
// Inside a run of blocks each voice depends on itself alone, each strip on
// its channel's voices (channel 15's on the speech too) and the master bus
// on the strips. So the work is cut into chains, each running its blocks
// in order: voice chains (shares of the sounding voices, a channel's
// voices whole in one share or in pieces of consecutive voices), strip
// chains and the master chain. On one thread the chains run block after
// block in that order. With worker threads a run may also cross events
// given ahead (SynthEngine::queueEventsAt): the threads of the voice chains
// meet at each such event's block, where it reaches the engine and the
// voices are shared out again (each channel staying on its thread while
// the shares stay even, reckoned by the work its voices were measured to
// take), while the strips and the master bus run behind them on a thread
// or two of their own, set up from the controls of each block, so the
// voices of later blocks render while the strips and the master bus of
// earlier ones do. Each chain's state is touched by one thread at a time,
// handed on by a flag, and which thread renders a voice never changes its
// values, so the output is the same bits on any number of threads.

#include <cstdint>

struct SynthEngine;

// Renders `blocks` blocks (1..kMaxSpanBlocks; more than one only with the
// engine's span buffers, at most kSpanFrames frames) into out, 2 *
// blockSize() floats a block, interleaved, on the calling thread, block by
// block.
void renderBlocks(SynthEngine& engine, int blocks, float* out);
// The same with the engine's workers (setWorkers) and span buffers, the
// threads sharing the chains where there are more than one; only an engine
// given workers reaches it (through SynthEngine::renderAhead), so a program
// that never gives one (the player) need not link it.
void renderBlocksShared(SynthEngine& engine, int blocks, float* out);

// Every stream given ahead (SynthEngine::queueEventsAt) that reaches the
// engine before block `block` (counted from init), oldest first: on the
// calling thread, between blocks; kAllQueued: all of them.
constexpr uint64_t kAllQueued = ~uint64_t{0};
void dispatchQueued(SynthEngine& engine, uint64_t block);
