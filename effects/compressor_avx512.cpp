// The sixteen-lane routines of the compressor's work over time. This file
// alone is compiled for AVX-512; they are called only where the processor
// has it.

#include "effects/compressor_lanes.h"

const CompressorOverTime& compressorOverTimeAvx512() {
    return lanes::kCompressorOverTime<16>;
}
