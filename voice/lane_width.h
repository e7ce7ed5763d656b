#pragma once
// The vector width of the voice units: 8 lanes (AVX2, where the processor
// has it), 4 (SSE2, the only vectors of the 32-bit build) or 1 (the scalar
// path). The widest the processor has is chosen at the first use; every
// width renders the same bits.

int laneWidth();
// Selects a width for tests and comparisons: the widest the processor has
// that is not above `width`; returns the width now in use. Not to be called
// while a render runs.
int setLaneWidth(int width);
