#pragma once
// The vector widths of the units. laneWidth() is that of the units that run
// voices or channels side by side and of the eight-lane units: 8 lanes (AVX2,
// where the processor has it), 4 (SSE2, the only vectors of the 32-bit
// build) or 1 (the scalar path). wideWidth() is that of the units that run
// over time, sixteen samples at a time where the processor has AVX-512 (F,
// VL, DQ and BW), else laneWidth(). The widest the processor has is chosen
// at the first use; every width renders the same bits.

// The width in use (0 before the first use); set only by the routines here.
// laneWidth() and wideWidth() read it inline, since the units ask for it on
// every call.
extern int chosenLaneWidth;
// Chooses the widest width the processor has, at the first use.
int chooseLaneWidth();

inline int wideWidth() {
    return chosenLaneWidth != 0 ? chosenLaneWidth : chooseLaneWidth();
}
inline int laneWidth() {
    const int width = wideWidth();
    return width > 8 ? 8 : width;
}
// Selects a width for tests and comparisons: the widest the processor has
// that is not above `width` (16 gives wideWidth() 16 and laneWidth() 8);
// returns the widest width now in use. Not to be called while a render runs.
int setLaneWidth(int width);
