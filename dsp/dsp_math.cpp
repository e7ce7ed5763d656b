#include "dsp/dsp_math.h"

#include "dsp/sine_lanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// 2^x to single precision. The exponent is formed in double and rounded once,
// which is exact to single precision for every argument the engine uses.
float pow2(float x) {
    return static_cast<float>(std::exp2(static_cast<double>(x)));
}

float expCurve10(float x) {
    float t = x - 1.0f;
    return pow2(10.0f * t);
}

float expCurve11(float x) {
    float t = x - 1.0f;
    return pow2(11.0f * t);
}

float power(float base, float exponent) {
    float l = static_cast<float>(std::log2(static_cast<double>(base)));
    return pow2(exponent * l);
}

// The coefficients are doubles with exactly these decimal values (not the
// Taylor terms); every intermediate is rounded back to single precision.
// The lanes form is the one definition; this is its width 1.
float sinePoly(float y) {
    return lanes::sinePolyLanes<1>(lanes::Lanes<1>{y}).v;
}

float fastSin(float x) {
    return lanes::fastSinLanes<1>(lanes::Lanes<1>{x}).v;
}

// Rational arctangent. The two linear coefficients differ in their digits
// below and above 1; both are used as they stand. The branch is chosen on the
// biased exponent (>= 127 means |x| >= 1).
float fastAtan(float x) {
    uint32_t bits = floatBits(x);
    bool negative = (bits & 0x80000000u) != 0;
    float t = std::fabs(x);
    float t2 = t * t;
    float r;
    if (t >= 4294967296.0f) {
        // From 2^32 on, t^4 no longer fits a float, while the exact quotient
        // is below 2^-32 and the result rounds to pi/2 itself.
        r = static_cast<float>(1.5707963267948966);
    } else if (((bits >> 23) & 0xFFu) >= 127u) {
        float t4 = t2 * t2;
        float num = t * (t2 + 0.431597974f);
        float den = (t4 + 0.76443945f * t2) + 0.05831938f;
        r = static_cast<float>(1.5707963267948966 - static_cast<double>(num / den));
    } else {
        float t4 = t2 * t2;
        float num = t * (1.0f + 0.43157974f * t2);
        float den = (1.0f + 0.76443945f * t2) + 0.05831938f * t4;
        r = num / den;
    }
    return negative ? -r : r;
}

uint32_t timeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return 0;
#endif
}

namespace {
SeedSource seedSource = nullptr;
uint32_t deterministicState = 0;

uint32_t deterministicSeed() {
    // Advance like a counter that moves by an odd, irregular amount between
    // reads; nextRandom scrambles it into a seed.
    deterministicState = nextRandom(deterministicState);
    return deterministicState;
}
}  // namespace

uint32_t cycleCounterSeed() {
    return seedSource ? seedSource() : timeStampCounter();
}

void setSeedSource(SeedSource source) {
    seedSource = source;
}

void useDeterministicSeeds(uint32_t n) {
    deterministicState = n;
    seedSource = deterministicSeed;
}
