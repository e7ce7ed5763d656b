#include "dsp/dsp_math.h"

#include "dsp/atan_lanes.h"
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
// below and above 1; both are used as they stand. The lanes form holds the
// arithmetic; this is its scalar path.
float fastAtan(float x) {
    return lanes::fastAtanLanes<1>(lanes::Lanes<1>{x}).v;
}

float exactAtan(float x) {
    return static_cast<float>(std::atan(static_cast<double>(x)));
}

namespace {

double doubleFromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Horner's scheme over Taylor coefficients 1/k!, highest degree first.
template <size_t N>
double horner(const double (&coefficients)[N], double r) {
    double sum = coefficients[0];
    for (size_t i = 1; i < N; ++i) sum = sum * r + coefficients[i];
    return sum;
}

}  // namespace

// x = k ln 2 + r with |r| <= ln 2 / 2, e^x = 2^k e^r. ln 2 is split into a
// head with 32 significant bits (so k times it is exact for |k| < 2^20) and
// a tail; e^r is its Taylor polynomial to degree 13 (the remainder is below
// 2^-60).
double portableExp(double x) {
    constexpr double kLn2Head = 6.93147180369123816490e-01;  // 0x3FE62E42FEE00000
    constexpr double kLn2Tail = 1.90821492927058770002e-10;  // 0x3DEA39EF35793C76
    constexpr double kInvLn2 = 1.44269504088896338700e+00;
    constexpr double kTaylor[] = {
        1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
        1.0 / 40320.0,      1.0 / 5040.0,      1.0 / 720.0,      1.0 / 120.0,     1.0 / 24.0,
        1.0 / 6.0,          0.5,               1.0,              1.0,
    };
    const double k = std::nearbyint(x * kInvLn2);
    const double r = (x - k * kLn2Head) - k * kLn2Tail;
    const double scale = doubleFromBits(uint64_t(int64_t(k) + 1023) << 52);
    return horner(kTaylor, r) * scale;
}

// x = n pi/2 + r with |r| <= pi/4, pi/2 in three parts of 33 bits each
// (n times a part is exact for |n| < 2^20), then the sine or cosine
// polynomial of r by the quadrant n mod 4. The polynomials' remainders are
// below 2^-58.
double portableCos(double x) {
    constexpr double kPiHalf1 = 1.57079632673412561417e+00;   // 0x3FF921FB54400000
    constexpr double kPiHalf2 = 6.07710050630396597660e-11;   // 0x3DD0B4611A600000
    constexpr double kPiHalf3 = 2.02226624871116645580e-21;   // 0x3BA3198A2E000000
    constexpr double kPiHalf3Tail = 8.47842766036889956997e-32;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    // In powers of r^2.
    constexpr double kCos[] = {
        1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
        1.0 / 40320.0,          -1.0 / 720.0,          1.0 / 24.0,        -0.5,
        1.0,
    };
    constexpr double kSin[] = {
        1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
        1.0 / 362880.0,          -1.0 / 5040.0,           1.0 / 120.0,        -1.0 / 6.0,
        1.0,
    };
    const double n = std::nearbyint(x * kTwoOverPi);
    const double r = (((x - n * kPiHalf1) - n * kPiHalf2) - n * kPiHalf3) - n * kPiHalf3Tail;
    const double r2 = r * r;
    switch (int64_t(n) & 3) {
        case 0: return horner(kCos, r2);
        case 1: return -(horner(kSin, r2) * r);
        case 2: return -horner(kCos, r2);
        default: return horner(kSin, r2) * r;
    }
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
