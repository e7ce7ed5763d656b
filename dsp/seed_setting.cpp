/*
 * Passes a plain decimal seed that fits 32 bits to useDeterministicSeeds.
 */
#include "dsp/seed_setting.h"

#include <cstdint>
#include <cstdlib>

#include "dsp/dsp_math.h"

void seedFromEnvironment() {
    const char* text = std::getenv("NUVRAK_SEED");
    // strtoull alone would accept leading blanks and a sign.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return;
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(text, &end, 10);
    // On overflow strtoull returns ULLONG_MAX, which the range test also rejects.
    if (*end != '\0' || seed > 0xFFFFFFFFull) return;
    useDeterministicSeeds(static_cast<uint32_t>(seed));
}
