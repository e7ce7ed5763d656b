#pragma once
// The sixteen-lane forms checked lane by lane against the one-lane forms,
// in a file compiled for AVX-512; call only where the processor has it.

#include <string>

// The operations whose sixteen-lane results differ in some bit from the
// one-lane results on the same inputs, by name; empty when all agree.
std::string wideLaneMismatches(unsigned seed);

// The moves among the quarters of sixteen lanes whose lanes land elsewhere
// than they should, and the eight-lane root where it differs from the
// one-lane root, by name; empty when all agree.
std::string wideQuarterMismatches(unsigned seed);
