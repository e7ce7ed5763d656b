// The eight-lane checks, compiled for AVX2; called only where the
// processor has it.

#include "tests/dsp/lanes_checks.h"
#include "tests/dsp/lanes_widths.h"

std::string laneMismatches8(unsigned seed) {
    return laneMismatches<8>(seed);
}
