#pragma once
// Numeric routines shared by every sound-producing unit of the synthesiser.
//
// All of them work in single precision: the engine keeps SSE arithmetic in
// round-to-nearest with every exception masked while it renders, and every
// float-to-integer conversion here rounds to nearest, ties to even.
// Phases are 32-bit unsigned words with 2^32 per cycle.

#include <cmath>
#include <cstdint>
#include <cstring>

#include <xmmintrin.h>

#include "dsp/rate_constants.h"

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// +0 for a value of magnitude below `floor` (and for -0), the value itself
// otherwise (NaN included). A decaying recursive state (a one-pole memory, a
// peak hold, a feedback delay cell) can settle on a subnormal value and keep
// it for good, and every operation on a subnormal costs the processor a slow
// assist; such values lie some 400 dB below full scale, so setting them to 0
// changes no audible sample while the tail falls silent at full speed. A
// state whose products with small coefficients turn subnormal long before the
// state itself does settles from a higher floor.
inline float settleToZero(float v, float floor) {
    return std::fabs(v) < floor ? 0.0f : v;
}

// The smallest normal float: settling below it removes exactly the
// subnormal values.
constexpr float kSmallestNormal = 0x1p-126f;

inline float bitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Round to the nearest integer, ties to even (current rounding mode, which
// the engine keeps at round-to-nearest). Out-of-range values and NaN give
// INT32_MIN, the processor's integer-indefinite result.
inline int32_t roundToInt(float x) {
    return _mm_cvtss_si32(_mm_set_ss(x));
}

// The same for results that are stored as 32-bit words modulo 2^32.
inline uint32_t roundToWord(float x) {
    return static_cast<uint32_t>(roundToInt(x));
}

float pow2(float x);
float expCurve10(float x);   // 2^(10 (x - 1))
float expCurve11(float x);   // 2^(11 (x - 1))
float power(float base, float exponent);
float sinePoly(float y);     // odd polynomial for y in [-pi/2, pi/2]
float fastSin(float x);
float fastAtan(float x);
// atan(x) to single precision, the same bits with every C library: the
// float arctangents of the C libraries differ in the last bit for millions
// of arguments, so it is computed in double and rounded once.
float exactAtan(float x);

// e^x and cos(x) in double precision to within a few units in the last
// place (measured: 1.2 for e^x, 2.2 for the cosine), from plain double
// arithmetic alone: the C libraries' double
// functions differ in the last bit from one another, and a value that is
// rounded to float afterwards must not depend on which library is linked.
// portableExp takes |x| < 700; portableCos |x| < 2^20 (larger angles would
// need a longer reduction).
double portableExp(double x);
double portableCos(double x);

inline uint32_t nextRandom(uint32_t state) {
    return state * 196314165u + 907633515u;
}

// floor(u / 512) / 2^23, in [0, 1).
inline float phaseFraction(uint32_t u) {
    return bitsToFloat((u >> 9) | 0x3F800000u) - 1.0f;
}

// floor(u / 512) / 2^22 - 1, in [-1, 1).
inline float signedNoise(uint32_t u) {
    return bitsToFloat((u >> 9) | 0x40000000u) - 1.0f - 1.0f - 1.0f;
}

// A 32-bit seed drawn when a voice unit is reset. The player reads the
// processor's time-stamp counter; offline renders and tests install a
// deterministic source so that the same song gives the same bytes.
uint32_t cycleCounterSeed();
using SeedSource = uint32_t (*)();
void setSeedSource(SeedSource source);   // null restores the time-stamp counter
void useDeterministicSeeds(uint32_t n);  // a reproducible sequence derived from n
uint32_t timeStampCounter();
