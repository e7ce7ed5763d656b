#include "dsp/dsp_math.h"
#include "dsp/seed_setting.h"
#include "dsp/float_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kHalfPi = 1.57079637f;

TEST(DspMath, ExponentialCurvesAreExactAtPowersOfTwo) {
    EXPECT_EQ(expCurve10(0.0f), 0.0009765625f);
    EXPECT_EQ(expCurve10(0.5f), 0.03125f);
    EXPECT_EQ(expCurve10(1.0f), 1.0f);
    EXPECT_EQ(expCurve11(0.0f), 0.00048828125f);
    EXPECT_EQ(expCurve11(1.0f), 1.0f);
    EXPECT_EQ(pow2(7.0f), 128.0f);
    EXPECT_EQ(pow2(-13.0f), 0.0001220703125f);
    EXPECT_EQ(pow2(-2.0f), 0.25f);
}

TEST(DspMath, Pow2AndPowerAreAccurateToSinglePrecision) {
    for (float x = -20.0f; x <= 20.0f; x += 0.37f) {
        const double want = std::exp2(static_cast<double>(x));
        EXPECT_NEAR(pow2(x), want, want * 1.2e-7) << x;
    }
    // One rounding of log2 and one of the product: a few units in the last place.
    EXPECT_NEAR(power(9.0f, 0.5f), 3.0f, 3.0f * 5e-7f);
    EXPECT_NEAR(power(10.0f, 3.0f), 1000.0f, 1000.0f * 5e-6f);
    EXPECT_NEAR(power(0.5f, 3.0f), 0.125f, 0.125f * 5e-7f);
}

// Values of the polynomial and the folded sine, to the digits given: half a
// unit of the last one, where the fold's subtractions from pi and 2 pi decide
// the last digit (-pi/2, 6.282185). At +-10 the reduction by the float 2 pi
// (and, below 0, the float addition of 2 pi) moves the result by up to 2e-7.
struct SineCase {
    float x;
    float want;
    float tolerance = 5e-8f;
};

TEST(DspMath, SinePolyAndFastSinValues) {
    EXPECT_NEAR(sinePoly(kHalfPi), 0.9999935f, 5e-7f);
    EXPECT_NEAR(sinePoly(0.523598776f), 0.5000003f, 5e-7f);
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    const SineCase cases[] = {
        {kPi, 0.0f, 1e-6f},
        {-kHalfPi, -0.9999935f},
        {4.71238899f, -0.9999935f},
        {6.282185f, -0.0010002f, 5e-8f},
        {10.0f, -0.5440213f, 2e-7f},
        {-10.0f, 0.5440213f, 2e-7f},
    };
    for (const SineCase& c : cases) EXPECT_NEAR(fastSin(c.x), c.want, c.tolerance) << c.x;
}

// The reduction modulo 2 pi is exact: any angle gives the same bits as its
// exact remainder, whatever route the reduction takes (sampled over every
// float below 1024 in magnitude, and a few far beyond).
TEST(DspMath, FastSinReducesExactly) {
    constexpr float twoPi = 6.28318548f;
    auto check = [&](float x) {
        const float direct = fastSin(x);
        const float reduced = fastSin(std::fmod(x, twoPi));
        return std::memcmp(&direct, &reduced, sizeof direct) == 0;
    };
    int mismatches = 0;
    for (uint32_t bits = 0; bits < 0x44800000u; bits += 1009) {  // up to 1024
        for (const uint32_t sign : {0u, 0x80000000u}) {
            float x;
            const uint32_t word = bits | sign;
            std::memcpy(&x, &word, sizeof x);
            mismatches += !check(x);
        }
    }
    EXPECT_EQ(mismatches, 0);
    for (float x : {-0.0f, 1e6f, -3.5e7f, 4e20f}) EXPECT_TRUE(check(x)) << x;
}

TEST(DspMath, FastSinFollowsTheSineEverywhere) {
    // The polynomial's own error peaks at 6.5e-6 at +-pi/2; the reduction
    // adds rounding of the argument, growing with |x|.
    for (float x = -40.0f; x <= 40.0f; x += 0.0137f) {
        EXPECT_NEAR(fastSin(x), std::sin(static_cast<double>(x)), 1e-5) << x;
    }
}

TEST(DspMath, FastAtanValues) {
    EXPECT_EQ(fastAtan(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(fastAtan(-0.0f)));
    const SineCase cases[] = {
        {1.0f, 0.7853946f}, {10.0f, 1.4711272f}, {-3.0f, -1.2490389f}, {60.0f, 1.5541312f},
    };
    for (const SineCase& c : cases) EXPECT_NEAR(fastAtan(c.x), c.want, 2e-7f) << c.x;
}

TEST(DspMath, FastAtanIsOddMonotonicAndClose) {
    float previous = fastAtan(-1000.0f);
    for (float x = -1000.0f; x <= 1000.0f; x = x + (std::fabs(x) < 4.0f ? 0.001f : 0.25f)) {
        const float r = fastAtan(x);
        EXPECT_GE(r, previous) << x;
        EXPECT_NEAR(r, std::atan(static_cast<double>(x)), 2.5e-5) << x;
        EXPECT_EQ(fastAtan(-x), -r) << x;
        previous = r;
    }
    // Either side of the branch at 1.
    const float below = std::nextafter(1.0f, 0.0f);
    EXPECT_LE(fastAtan(below), fastAtan(1.0f));
}

// Far beyond the range where t^4 fits a float the result is still +-pi/2,
// never NaN: drive stages feed it unbounded signals.
TEST(DspMath, FastAtanOfHugeArgumentsIsHalfPi) {
    for (float x : {1.0e10f, 1.0e13f, 1.0e30f, -1.0e30f}) {
        EXPECT_NEAR(std::fabs(fastAtan(x)), 1.5707963267948966, 2e-7) << x;
    }
}

TEST(DspMath, NextRandomSequenceFromZero) {
    const uint32_t want[] = {907633515u, 2641306770u, 4111285669u, 4143921812u};
    uint32_t state = 0;
    for (uint32_t w : want) {
        state = nextRandom(state);
        EXPECT_EQ(state, w);
    }
}

struct BitsCase {
    uint32_t u;
    float want;
};

TEST(DspMath, PhaseFractionUsesTheTop23Bits) {
    const BitsCase cases[] = {
        {0u, 0.0f},
        {0x1FFu, 0.0f},  // the low 9 bits are ignored
        {0x200u, 0x1p-23f},
        {0x80000000u, 0.5f},
        {0x40000000u, 0.25f},
        {0xFFFFFFFFu, 1.0f - 0x1p-23f},
    };
    for (const BitsCase& c : cases) EXPECT_EQ(phaseFraction(c.u), c.want) << std::hex << c.u;
}

TEST(DspMath, SignedNoiseEdges) {
    const BitsCase cases[] = {
        {0u, -1.0f},
        {0x1FFu, -1.0f},
        {0x200u, -1.0f + 0x1p-22f},
        {0x80000000u, 0.0f},
        {0xC0000000u, 0.5f},
        {0xFFFFFFFFu, 1.0f - 0x1p-22f},
    };
    for (const BitsCase& c : cases) EXPECT_EQ(signedNoise(c.u), c.want) << std::hex << c.u;
}

struct RoundCase {
    float x;
    int32_t want;
};

TEST(DspMath, RoundingIsToNearestWithTiesToEven) {
    const RoundCase cases[] = {
        {2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {0.5f, 0}, {-0.5f, 0}, {1.49999988f, 1},
    };
    for (const RoundCase& c : cases) EXPECT_EQ(roundToInt(c.x), c.want) << c.x;
    // Modulo 2^32 for words: -1 is all ones, 2^31 the half-cycle word.
    EXPECT_EQ(roundToWord(-1.0f), 0xFFFFFFFFu);
    EXPECT_EQ(roundToWord(2147483648.0f), 0x80000000u);
}

// The processor's integer-indefinite result for anything that does not fit.
TEST(DspMath, OutOfRangeRoundingGivesIntegerIndefinite) {
    volatile float tooLarge = 3.0e9f;
    volatile float huge = 1.0e20f;
    volatile float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(roundToInt(tooLarge), INT32_MIN);
    EXPECT_EQ(roundToInt(huge), INT32_MIN);
    EXPECT_EQ(roundToInt(-huge), INT32_MIN);
    EXPECT_EQ(roundToInt(nan), INT32_MIN);
}

TEST(DspMath, DeterministicSeedsRepeat) {
    useDeterministicSeeds(7);
    const uint32_t a = cycleCounterSeed();
    const uint32_t b = cycleCounterSeed();
    useDeterministicSeeds(7);
    EXPECT_EQ(cycleCounterSeed(), a);
    EXPECT_EQ(cycleCounterSeed(), b);
    EXPECT_NE(a, b);
    setSeedSource(nullptr);
}

// Sets NUVRAK_SEED; null removes it.
void setSeedVariable(const char* text) {
#if defined(_WIN32)
    _putenv_s("NUVRAK_SEED", text != nullptr ? text : "");  // "" removes it there
#else
    if (text != nullptr) setenv("NUVRAK_SEED", text, 1);
    else unsetenv("NUVRAK_SEED");
#endif
}

// NUVRAK_SEED: decimal digits for a value of at most 2^32 - 1; anything else
// leaves the seed source as it was.
TEST(DspMath, SeedFromTheEnvironment) {
    struct Case {
        const char* text;
        bool taken;
        uint32_t seed;
    };
    const Case cases[] = {
        {"0", true, 0},          {"7", true, 7},      {"4294967295", true, 0xFFFFFFFFu},
        {"007", true, 7},        {"4294967296", false, 0}, {"99999999999999999999999", false, 0},
        {"", false, 0},          {"-1", false, 0},    {"+1", false, 0},
        {" 1", false, 0},        {"1 ", false, 0},    {"12a", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setSeedSource([] { return 0x5EEDu; });
        setSeedVariable(c.text);
        seedFromEnvironment();
        const uint32_t drawn = cycleCounterSeed();
        if (c.taken) {
            useDeterministicSeeds(c.seed);
            EXPECT_EQ(drawn, cycleCounterSeed());
        } else {
            EXPECT_EQ(drawn, 0x5EEDu);
        }
    }
    setSeedVariable(nullptr);
    setSeedSource(nullptr);
}

}  // namespace

// Below the floor, -0 included, a value settles on +0; the floor itself, the
// values above it and NaN pass unchanged, bit for bit.
TEST(DspMath, SettleToZeroKeepsTheFloorAndAbove) {
    struct Case {
        float value;
        float floor;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0x1p-149f, kSmallestNormal, 0.0f},      {-0x1.fffffcp-127f, kSmallestNormal, 0.0f},
        {-0.0f, kSmallestNormal, 0.0f},          {0x1p-126f, kSmallestNormal, 0x1p-126f},
        {-0x1p-126f, kSmallestNormal, -0x1p-126f}, {nan, kSmallestNormal, nan},
        {0x1.fffffep-101f, 0x1p-100f, 0.0f},     {-0x1p-100f, 0x1p-100f, -0x1p-100f},
        {0.5f, 0x1p-100f, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatBits(settleToZero(c.value, c.floor)), floatBits(c.expected))
            << c.value << " floor " << c.floor;
    }
}

namespace {

// How many units in the last place `value` lies from the long double
// reference, in units of the reference's double spacing.
double ulpsFrom(double value, long double reference) {
    const double rounded = static_cast<double>(reference);
    const double spacing = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
    return static_cast<double>(std::fabs(static_cast<long double>(value) - reference) / spacing);
}

}  // namespace

// The overdrive normalises by the arctangent of its drive, 2^((D - 32)/16):
// at every drive byte it must be the correctly rounded float, which a
// float arctangent of a C library is not everywhere.
TEST(DspMath, ExactAtanIsCorrectlyRoundedOverTheDriveBytes) {
    for (int d = 0; d <= 128; ++d) {
        const float drive = pow2((static_cast<float>(d) - 32.0f) * 0.0625f);
        EXPECT_EQ(exactAtan(drive), static_cast<float>(std::atan(static_cast<long double>(drive))))
            << "drive byte " << d;
    }
}

// Within a few units in the last place of double precision (the sums of
// the polynomials round at every step), from arguments near 0 to the ends
// of the range, across the reduction steps.
TEST(DspMath, PortableExpAndCosAreAccurateToDoublePrecision) {
    double worstExp = 0.0, worstCos = 0.0;
    for (int i = -700000; i <= 700000; ++i) {
        const double x = i * 0.001 + 0.000123 * (i % 7);
        worstExp = std::max(worstExp, ulpsFrom(portableExp(x), std::exp(static_cast<long double>(x))));
    }
    for (int i = -1000000; i <= 1000000; ++i) {
        // Up to +-93: further out the long double reference of some C
        // libraries (the x87 instruction's reduction) is itself off.
        const double x = i * 0.000093 + 0.0000021 * (i % 5);
        const long double reference = std::cos(static_cast<long double>(x));
        // Near a zero of the cosine the relative error of any double
        // argument grows; there the absolute error is what counts.
        if (std::fabs(reference) < 1e-3L) {
            EXPECT_NEAR(portableCos(x), static_cast<double>(reference), 1e-18) << x;
        } else {
            worstCos = std::max(worstCos, ulpsFrom(portableCos(x), reference));
        }
    }
    EXPECT_LE(worstExp, 2.0);
    EXPECT_LE(worstCos, 3.0);
    struct Case {
        double x, exp, cos;
    };
    for (const Case c : {Case{0.0, 1.0, 1.0}, Case{-0.0, 1.0, 1.0}}) {
        EXPECT_EQ(portableExp(c.x), c.exp);
        EXPECT_EQ(portableCos(c.x), c.cos);
    }
}

#if defined(__i386__)
// On 32-bit x86 the guard sets the x87 control word too, and gives the
// caller's back.
TEST(DspMath, FloatModeGuardSetsAndRestoresTheX87ControlWord) {
    auto controlWord = [] {
        uint16_t word;
        asm volatile("fnstcw %0" : "=m"(word));
        return word;
    };
    const uint16_t caller = 0x027F;  // 53-bit precision, as a new Windows thread starts
    asm volatile("fldcw %0" : : "m"(caller));
    {
        FloatModeGuard guard;
        EXPECT_EQ(controlWord(), 0x037F);
    }
    EXPECT_EQ(controlWord(), caller);
    const uint16_t standard = 0x037F;
    asm volatile("fldcw %0" : : "m"(standard));
}
#endif
