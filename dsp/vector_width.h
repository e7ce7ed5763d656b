#pragma once
// The vector width of the units: 16 lanes where the processor has AVX-512
// (F, VL, DQ and BW), 8 where it has AVX2, 4 with SSE2 alone (the only
// vectors of the 32-bit build, where the width is a constant), or 1, the
// scalar path that tests compare the lanes with. The widest the build and
// the processor have is chosen once, at the first use; a unit without forms
// of that width runs its widest narrower ones. Every width renders the same
// bits.
//
// NUVRAK_VECTOR_WIDEST, the widest width the build compiles units for, is
// set for every user of the dsp library by the build (CMakeLists.txt).

#if NUVRAK_VECTOR_WIDEST > 4
// The width in use (0 before the first use); set only by the routines
// here. vectorWidth() reads it inline, since the units ask for it on every
// call.
extern int chosenVectorWidth;
// Chooses the widest width the processor has, at the first use, or the
// one NUVRAK_VECTOR_WIDTH names (1, 4, 8 or 16; for comparisons of speed).
int chooseVectorWidth();

inline int vectorWidth() {
    return chosenVectorWidth != 0 ? chosenVectorWidth : chooseVectorWidth();
}
#else
constexpr int vectorWidth() {
    return NUVRAK_VECTOR_WIDEST;
}
#endif

// Selects a width for tests and comparisons: the widest the build and the
// processor have that is not above `width`; returns the width now in use.
// Not to be called while a render runs.
int setVectorWidth(int width);

// Of a unit's tables of vector routines for each width (or the widest it
// has up to it), the table of the width in use.
template <class Table>
const Table& vectorTable(const Table& scalar, const Table& four, const Table& eight, const Table& sixteen) {
    switch (vectorWidth()) {
        case 16: return sixteen;
        case 8: return eight;
        case 4: return four;
        default: return scalar;
    }
}
