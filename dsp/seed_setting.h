#pragma once
// Noise and random LFO values take their seeds from the processor's cycle
// counter, so no two runs sound alike to the bit. A whole number in
// NUVRAK_SEED (tests set it) makes them follow the same reproducible
// sequence as `render --seed`, so that what reaches the sound device (or a
// plugin host) can be compared byte for byte with an offline render.
// Anything else is ignored. Read once, before the engine is set up.

void seedFromEnvironment();
