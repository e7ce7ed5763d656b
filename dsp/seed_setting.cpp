#include "dsp/seed_setting.h"

#include <cstdint>
#include <cstdlib>  // getenv

#include "dsp/dsp_math.h"

void seedFromEnvironment() {
    const char* text = std::getenv("NUVRAK_SEED");
    if (text == nullptr || text[0] == '\0') return;
    // Decimal digits only, at most 2^32 - 1. Read here rather than with the
    // C library's number reader, which would add its size to the 32-bit
    // player for this one use.
    uint64_t seed = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return;
        seed = seed * 10 + static_cast<uint64_t>(*c - '0');
        if (seed > 0xFFFFFFFFull) return;
    }
    useDeterministicSeeds(static_cast<uint32_t>(seed));
}
