// mathcheck: evaluates every maths-library call the synthesis makes, the way
// it makes it, over every float of the argument range it can meet, and
// prints a digest of the results per binade. Two builds whose C libraries
// round differently in the last bit somewhere the engine can reach print
// different lines; `--list NAME EXPONENT` then prints that binade's
// arguments and results one per line, to find the values.
//
//   mathcheck [--stride N]        digests, every Nth float (default 1: all)
//   mathcheck --list NAME E       arguments and results in binade E of NAME
//
// The Windows build's copy runs under Wine against the Linux one's.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "dsp/dsp_math.h"
#include "dsp/float_mode.h"
#include "dsp/rate_constants.h"

namespace {

// The result as the engine keeps it, as 64 bits (float results widened
// exactly), so that one digest covers both kinds.
using Evaluation = uint64_t (*)(float x);

uint64_t bitsOf(float f) { return floatBits(f); }
uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// The speech resonators' factors at 44100 Hz (per Hz of frequency and of
// bandwidth), as the speech synthesiser stores them.
const float kFrequencyFactor = static_cast<float>(2.0 * std::numbers::pi / 44100.0);
const float kBandwidthFactor = static_cast<float>(-std::numbers::pi / 44100.0);

struct Routine {
    const char* name;
    float low;   // every float from low to high, both signs where low < 0
    float high;
    Evaluation evaluate;
};

const Routine kRoutines[] = {
    // pow2 and everything built on it (expCurve10/11, power): exp2 in double,
    // rounded once. Arguments: pitches in octaves, time and level curves.
    {"exp2", -64.0f, 64.0f, [](float x) { return bitsOf(pow2(x)); }},
    // power's logarithm: the reverb's base gains lie in (0, 1].
    {"log2", 1.0f / 256.0f, 256.0f,
     [](float x) { return bitsOf(static_cast<float>(std::log2(static_cast<double>(x)))); }},
    // The overdrive's gain normalisation over the whole drive range,
    // 2^((D - 32) / 16) for D in 0..128.
    {"atan", 0.25f, 64.0f, [](float x) { return bitsOf(exactAtan(x)); }},
    // The speech resonators' pole radius and cosine stay in double. The C
    // libraries differ there, so the engine computes them itself; checked
    // all the same, over bandwidths and frequencies up to half the rate.
    {"exp", 0.0f, 22050.0f,
     [](float bandwidth) {
         return bitsOf(portableExp(static_cast<double>(kBandwidthFactor) * static_cast<double>(bandwidth)));
     }},
    {"cos", 0.0f, 22050.0f,
     [](float frequency) {
         return bitsOf(portableCos(static_cast<double>(kFrequencyFactor) * static_cast<double>(frequency)));
     }},
    // The rate constants' sine and cosine, at every whole sample rate up to
    // 200 kHz (other arguments give 0).
    {"rates", 1.0f, 200000.0f,
     [](float rate) {
         if (rate != std::nearbyint(rate)) return uint64_t{0};
         const RateConstants r = computeRateConstants(static_cast<int32_t>(rate));
         const RateConstants single = computeRateConstantsSingle(static_cast<int32_t>(rate));
         return (bitsOf(r.boostSin) ^ bitsOf(single.boostSin) << 7) << 32 |
                (bitsOf(r.boostCos) ^ bitsOf(single.boostCos) << 7);
     }},
    // fastSin's reduction of angles from 128 turns on.
    {"fmod", -1.0e6f, 1.0e6f, [](float x) { return bitsOf(std::fmod(x, 6.28318548f)); }},
};

constexpr int kExponents = 256;

struct Digest {
    uint64_t count = 0;
    uint64_t hash = 1469598103934665603ull;
    void add(uint32_t argument, uint64_t result) {
        ++count;
        for (uint64_t v : {uint64_t(argument), result}) {
            hash ^= v;
            hash *= 1099511628211ull;
            hash ^= hash >> 29;
        }
    }
};

// Calls visit(bits) for every stride-th float pattern of the routine's
// range: the positive part, then the negative part mirrored.
template <typename Visit>
void forEachArgument(const Routine& r, uint32_t stride, Visit visit) {
    const float positiveLow = r.low < 0.0f ? 0.0f : r.low;
    const float magnitude = r.low < 0.0f ? -r.low : 0.0f;
    for (uint64_t u = floatBits(positiveLow); u <= floatBits(r.high); u += stride) visit(uint32_t(u));
    if (r.low < 0.0f) {
        for (uint64_t u = 1; u <= floatBits(magnitude); u += stride) visit(uint32_t(u) | 0x80000000u);
    }
}

const Routine* findRoutine(const char* name) {
    for (const Routine& r : kRoutines)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The engine's own floating-point mode, as inside render.
    FloatModeGuard mode;
    if (argc == 4 && std::strcmp(argv[1], "--list") == 0) {
        const Routine* r = findRoutine(argv[2]);
        const int exponent = std::atoi(argv[3]);
        if (r == nullptr) {
            std::fprintf(stderr, "mathcheck: no routine %s\n", argv[2]);
            return 2;
        }
        forEachArgument(*r, 1, [&](uint32_t u) {
            if (int((u >> 23) & 0xFFu) != exponent) return;
            std::printf("%08x %016llx\n", unsigned(u),
                        static_cast<unsigned long long>(r->evaluate(bitsToFloat(u))));
        });
        return 0;
    }
    uint32_t stride = 1;
    if (argc == 3 && std::strcmp(argv[1], "--stride") == 0) {
        stride = uint32_t(std::strtoul(argv[2], nullptr, 10));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: mathcheck [--stride N] | mathcheck --list NAME EXPONENT\n");
        return 2;
    }
    if (stride == 0) stride = 1;
    for (const Routine& r : kRoutines) {
        static Digest digests[2][kExponents];
        for (auto& side : digests)
            for (Digest& d : side) d = Digest{};
        forEachArgument(r, stride, [&](uint32_t u) {
            digests[u >> 31][(u >> 23) & 0xFFu].add(u, r.evaluate(bitsToFloat(u)));
        });
        for (int sign = 0; sign < 2; ++sign) {
            for (int e = 0; e < kExponents; ++e) {
                const Digest& d = digests[sign][e];
                if (d.count == 0) continue;
                std::printf("%s %c%d %llu %016llx\n", r.name, sign ? '-' : '+', e,
                            static_cast<unsigned long long>(d.count), static_cast<unsigned long long>(d.hash));
            }
        }
    }
    return 0;
}
