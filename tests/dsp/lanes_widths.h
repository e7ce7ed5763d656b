#pragma once
// The lane checks of the widths above four, each in a file compiled for its
// instruction set; call each only where the processor has it (see
// setVectorWidth). Each returns the operations whose results differ in some
// bit from the one-lane results, by name; empty when all agree.

#include <string>

std::string laneMismatches8(unsigned seed);
std::string laneMismatches16(unsigned seed);

// The moves among the quarters of sixteen lanes whose lanes land elsewhere
// than they should, and the eight-lane root where it differs from the
// one-lane root, by name; empty when all agree.
std::string wideQuarterMismatches(unsigned seed);
