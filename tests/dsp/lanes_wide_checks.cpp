/*
 * Checks the sixteen-lane float and word operations on random inputs, mostly by running the same
 * operation one lane at a time and comparing the results. Moves that only rearrange lanes, such as
 * halves, interleaved frames and quarters, are compared with index arithmetic on the input arrays
 * instead. Both entry points seed their own generator, so a seed reproduces its inputs, and both
 * return the names of the failed checks, each followed by a space. Nothing is asserted here: the
 * caller has to test that the returned string is empty.
 */
#include "tests/dsp/lanes_wide_checks.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "dsp/lanes.h"

namespace {

using lanes::Lanes;
using lanes::Words;
using W16 = Lanes<16>;
using W1 = Lanes<1>;

// Inputs that reach every class of value: zeros of both signs, subnormals,
// normals of all sizes, infinities and NaN.
struct Inputs {
    // Sixteen 4-byte lanes fill exactly 64 bytes, so each array is one whole vector on its own
    // boundary.
    alignas(64) float a[16];
    alignas(64) float b[16];
    alignas(64) uint32_t u[16];
    alignas(64) uint32_t v[16];
};

// The first draw picks the class: six classes get one chance in eight each, and the default gets
// two. The zeros use no second draw while the other classes do, so changing a case changes every
// later input of the same seed.
float anyFloat(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        // The mask keeps the sign and the 23 fraction bits and clears the exponent, which leaves a
        // magnitude below the smallest normal.
        case 2: return std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x807FFFFFu);  // subnormal or zero
        case 3: return std::numeric_limits<float>::infinity() * ((rng() & 1) != 0 ? 1.0f : -1.0f);
        // 0x7FC00000 sets the whole exponent and the quiet bit; the random part supplies only the
        // sign and the lower payload bits, so the result is always a quiet NaN.
        case 4: return std::bit_cast<float>(0x7FC00000u | (static_cast<uint32_t>(rng()) & 0x803FFFFFu));  // NaN
        case 5: return static_cast<float>(static_cast<int>(rng() % 17) - 8);  // small integers, ties
        // Clearing bit 30 keeps the exponent field at 127 or less, so the magnitude stays below 2
        // and neither infinity nor NaN can come out. A field of 0, about one draw in 128, gives a
        // subnormal or zero.
        default: return std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0xBFFFFFFFu);  // any finite normal of the lower half
    }
}

// Two NaNs count as the same: which operand's payload a sum or product
// passes on depends on the order the compiler gives its operands.
bool sameBits(float x, float y) {
    // Comparing bits tells 0 from -0, which == would not. An all-ones mask lane is a NaN pattern
    // too, so it matches any NaN but never a zero lane.
    return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
}

// The caller passes the operation twice, as two generic lambdas: one is applied to whole vectors,
// the other to one-lane values built from the same inputs. The one-lane result is the reference,
// so an error common to both widths does not show here.
template <class Wide, class One>
bool floatsAgree(const Inputs& in, Wide wide, One one) {
    alignas(64) float out[16];
    wide(W16::load(in.a), W16::load(in.b)).store(out);
    for (int l = 0; l < 16; ++l) {
        if (!sameBits(out[l], one(W1{in.a[l]}, W1{in.b[l]}).v)) return false;
    }
    return true;
}

// Works like floatsAgree, but words have no NaN, so every bit must match.
template <class Wide, class One>
bool wordsAgree(const Inputs& in, Wide wide, One one) {
    alignas(64) uint32_t out[16];
    wide(Words<16>::load(in.u), Words<16>::load(in.v)).store(out);
    for (int l = 0; l < 16; ++l) {
        if (out[l] != one(Words<1>{in.u[l]}, Words<1>{in.v[l]}).v) return false;
    }
    return true;
}

// A mask of the lanes where the inputs' first value is set in some bit,
// as one-lane forms see it, for the mask reductions.
W16 maskOf(const Inputs& in) {
    alignas(64) uint32_t m[16];
    // Bit 0 alone decides: an input of 2 gives an empty lane, 3 gives all ones. The loop that
    // computes the expected any and all must test the same bit.
    for (int l = 0; l < 16; ++l) m[l] = (in.u[l] & 1u) != 0 ? 0xFFFFFFFFu : 0u;
    return W16::mask(m);
}

}  // namespace

std::string wideLaneMismatches(unsigned seed) {
    std::mt19937 rng(seed);
    std::string failures;
    // A name is added only at its first failure, so 2000 rounds of the same mismatch do not flood
    // the result.
    const auto check = [&](bool ok, const char* name) {
        if (!ok && failures.find(name) == std::string::npos) failures += std::string(name) + " ";
    };
    for (int round = 0; round < 2000; ++round) {
        Inputs in;
        for (int l = 0; l < 16; ++l) {
            in.a[l] = anyFloat(rng);
            in.b[l] = anyFloat(rng);
            // At least a quarter of the words are all ones, and at least a quarter of the v lanes
            // copy u. Plain random words would hardly ever give the carries out of the top or the
            // equal lanes that the word checks need.
            in.u[l] = (rng() & 3) == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            in.v[l] = (rng() & 3) == 0 ? in.u[l] : static_cast<uint32_t>(rng());
        }
        check(floatsAgree(in, [](auto x, auto y) { return x + y; }, [](auto x, auto y) { return x + y; }), "add");
        check(floatsAgree(in, [](auto x, auto y) { return x - y; }, [](auto x, auto y) { return x - y; }), "sub");
        check(floatsAgree(in, [](auto x, auto y) { return x * y; }, [](auto x, auto y) { return x * y; }), "mul");
        check(floatsAgree(in, [](auto x, auto y) { return x / y; }, [](auto x, auto y) { return x / y; }), "div");
        check(floatsAgree(in, [](auto x, auto y) { return x & y; }, [](auto x, auto y) { return x & y; }), "and");
        check(floatsAgree(in, [](auto x, auto y) { return x | y; }, [](auto x, auto y) { return x | y; }), "or");
        check(floatsAgree(in, [](auto x, auto y) { return x ^ y; }, [](auto x, auto y) { return x ^ y; }), "xor");
        check(floatsAgree(in, [](auto x, auto y) { return lanes::andNot(x, y); },
                          [](auto x, auto y) { return lanes::andNot(x, y); }),
              "andNot");
        // Passing the mask through select turns it into a choice between x and y. Compared
        // directly, an all-ones lane would count as equal to any other NaN.
        check(floatsAgree(in, [](auto x, auto y) { return lanes::select(lanes::lessThan(x, y), x, y); },
                          [](auto x, auto y) { return lanes::select(lanes::lessThan(x, y), x, y); }),
              "lessThan/select");
        check(floatsAgree(in, [](auto x, auto y) { return lanes::select(lanes::lessEqual(x, y), y, x); },
                          [](auto x, auto y) { return lanes::select(lanes::lessEqual(x, y), y, x); }),
              "lessEqual/select");
        // The harness always passes two inputs, so checks of one-operand functions ignore the
        // second.
        check(floatsAgree(in, [](auto x, auto) { return lanes::subnormalMask(x); },
                          [](auto x, auto) { return lanes::subnormalMask(x); }),
              "subnormalMask");
        check(floatsAgree(in, [](auto x, auto) { return lanes::belowNormalMask(x); },
                          [](auto x, auto) { return lanes::belowNormalMask(x); }),
              "belowNormalMask");
        check(floatsAgree(in, [](auto x, auto) { return lanes::squareRoot(x); },
                          [](auto x, auto) { return lanes::squareRoot(x); }),
              "squareRoot");
        // 0.7071067811865476 has no exact float, so a form that rounded it to float before
        // multiplying could differ in the last bit from one that multiplies in double.
        check(floatsAgree(in, [](auto x, auto) { return lanes::mulInDouble(0.7071067811865476, x); },
                          [](auto x, auto) { return lanes::mulInDouble(0.7071067811865476, x); }),
              "mulInDouble");
        check(floatsAgree(in, [](auto x, auto) { return lanes::addInDouble(x, 1e-9); },
                          [](auto x, auto) { return lanes::addInDouble(x, 1e-9); }),
              "addInDouble");
        // As a float the constant would round to 3.0. For an input of 3, which anyFloat's small
        // integers supply, the difference is about 1e-7 in double but 0 in float.
        check(floatsAgree(in, [](auto x, auto) { return lanes::subFromInDouble(3.0000001, x); },
                          [](auto x, auto) { return lanes::subFromInDouble(3.0000001, x); }),
              "subFromInDouble");

        check(wordsAgree(in, [](auto x, auto y) { return x + y; }, [](auto x, auto y) { return x + y; }), "words add");
        check(wordsAgree(in, [](auto x, auto y) { return x - y; }, [](auto x, auto y) { return x - y; }), "words sub");
        check(wordsAgree(in, [](auto x, auto y) { return x ^ y; }, [](auto x, auto y) { return x ^ y; }), "words xor");
        check(wordsAgree(in, [](auto x, auto) { return lanes::shiftLeft1(x); },
                         [](auto x, auto) { return lanes::shiftLeft1(x); }),
              "shiftLeft1");
        check(wordsAgree(in, [](auto x, auto) { return lanes::topBitFill(x); },
                         [](auto x, auto) { return lanes::topBitFill(x); }),
              "topBitFill");
        check(wordsAgree(in, [](auto x, auto) { return x.mulAdd(1664525u, 1013904223u); },
                         [](auto x, auto) { return x.mulAdd(1664525u, 1013904223u); }),
              "mulAdd");
        check(wordsAgree(in, [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).high; },
                         [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).high; }),
              "multiplyWide high");
        check(wordsAgree(in, [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).low; },
                         [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).low; }),
              "multiplyWide low");

        const Words<16> u = Words<16>::load(in.u);
        const Words<16> v = Words<16>::load(in.v);
        bool allEqual = true;
        for (int l = 0; l < 16; ++l) allEqual &= in.u[l] == in.v[l];
        // Sixteen random pairs are almost never all equal, so comparing u with itself is what
        // exercises the true answer.
        check(lanes::allEqual(u, v) == allEqual && lanes::allEqual(u, u), "allEqual");
        check(u.first() == in.u[0], "first");
        alignas(64) float out[16];
        alignas(64) uint32_t words[16];
        Words<16>::ramp(in.u[0], in.u[1]).store(words);
        bool rampOk = true;
        // The expected lanes wrap modulo 2^32: with start and step both 0xFFFFFFFF, lane 1 is
        // 0xFFFFFFFE and lane 15 is 0xFFFFFFF0.
        for (int l = 0; l < 16; ++l) rampOk &= words[l] == in.u[0] + static_cast<uint32_t>(l) * in.u[1];
        check(rampOk, "ramp");
        bool fractionsOk = true;
        // One shift from 0 to 23 is drawn per round and shared by all lanes.
        const int shift = static_cast<int>(in.u[2] % 24);
        u.shiftedBitsOr(shift, 0x3F800000u).store(out);
        for (int l = 0; l < 16; ++l)
            fractionsOk &= sameBits(out[l], Words<1>{in.u[l]}.shiftedBitsOr(shift, 0x3F800000u).v);
        lanes::wordFractions(u).store(out);
        for (int l = 0; l < 16; ++l) fractionsOk &= sameBits(out[l], lanes::wordFractions(Words<1>{in.u[l]}).v);
        // One base word is added to sixteen offsets, and the sum wraps modulo 2^32 before the
        // fraction is taken, as the one-lane expression below does.
        W16::phaseFractions(in.v[0], in.u).store(out);
        for (int l = 0; l < 16; ++l)
            fractionsOk &= sameBits(out[l], lanes::wordFractions(Words<1>{in.v[0] + in.u[l]}).v);
        check(fractionsOk, "shiftedBitsOr/wordFractions/phaseFractions");
        // The frequent 0xFFFFFFFF is the largest unsigned word but -1 when read as signed, so
        // against a word such as 5 the two kinds of comparison give opposite answers.
        lanes::belowUnsigned(u, v).store(out);
        bool belowOk = true;
        for (int l = 0; l < 16; ++l)
            belowOk &= sameBits(out[l], lanes::belowUnsigned(Words<1>{in.u[l]}, Words<1>{in.v[l]}).v);
        check(belowOk, "belowUnsigned");

        // Mask reductions and the subnormal watch.
        const W16 mask = maskOf(in);
        bool any = false;
        bool all = true;
        for (int l = 0; l < 16; ++l) {
            any |= (in.u[l] & 1u) != 0;
            all &= (in.u[l] & 1u) != 0;
        }
        check(lanes::anySet(mask) == any && lanes::allSet(mask) == all, "anySet/allSet");
        // Both watches are new each round, since a hit found in one round must not carry over to
        // the next. The wide one sees all sixteen values in one add, the one-lane watch in
        // sixteen.
        lanes::SubnormalWatch<16> watch;
        lanes::SubnormalWatch<1> watchOne;
        watch.add(W16::load(in.a));
        for (int l = 0; l < 16; ++l) watchOne.add(W1{in.a[l]});
        check(watch.any() == watchOne.any(), "SubnormalWatch");

        // Halves and interleaved frames.
        const W16 a = W16::load(in.a);
        const W16 b = W16::load(in.b);
        // Each half keeps its place: lanes 0 to 7 come from a, and lanes 8 to 15 from the same
        // lanes of b.
        lanes::joinHalves(lanes::lowHalf(a), lanes::highHalf(b)).store(out);
        bool halvesOk = true;
        for (int l = 0; l < 16; ++l) halvesOk &= sameBits(out[l], l < 8 ? in.a[l] : in.b[l]);
        check(halvesOk, "halves");
        alignas(64) float frames[32];
        alignas(64) float expected[32];
        lanes::storeInterleaved(frames, a, b);
        bool framesOk = true;
        for (int l = 0; l < 16; ++l) framesOk &= sameBits(frames[2 * l], in.a[l]) && sameBits(frames[2 * l + 1], in.b[l]);
        W16 left;
        W16 right;
        lanes::loadInterleaved(frames, left, right);
        (left ^ a).store(out);
        // The exclusive or is zero only for identical bits. This is stricter than sameBits,
        // because a load merely moves values and must keep NaN payloads as well.
        for (int l = 0; l < 16; ++l) framesOk &= std::bit_cast<uint32_t>(out[l]) == 0;
        (right ^ b).store(out);
        for (int l = 0; l < 16; ++l) framesOk &= std::bit_cast<uint32_t>(out[l]) == 0;
        // Copied before the wide add changes frames in place; the one-lane adds then start from
        // the same values.
        for (int k = 0; k < 32; ++k) expected[k] = frames[k];
        // The inputs are swapped against the stored order, so both channels become sums of a and
        // b. Adding to the wrong channel would give a + a or b + b instead.
        lanes::addInterleaved(frames, b, a);
        for (int l = 0; l < 16; ++l) {
            lanes::addInterleaved(expected + 2 * l, W1{in.b[l]}, W1{in.a[l]});
        }
        for (int k = 0; k < 32; ++k) framesOk &= sameBits(frames[k], expected[k]);
        check(framesOk, "interleaved");
    }
    return failures;
}

// ---------------------------------------------------------------------------
// The moves among quarters, against where each lane should land, and the
// eight-lane root that runs of sixteen leave to runs of eight.

std::string wideQuarterMismatches(unsigned seed) {
    std::mt19937 rng(seed);
    std::string failures;
    const auto check = [&](bool ok, const char* name) {
        if (!ok && failures.find(name) == std::string::npos) failures += std::string(name) + " ";
    };
    for (int round = 0; round < 200; ++round) {
        alignas(64) float in[4][16];
        for (auto& row : in)
            for (float& v : row) v = anyFloat(rng);
        alignas(64) float out[4][16];

        W16 rows[4];
        for (int r = 0; r < 4; ++r) rows[r] = W16::load(in[r]);
        lanes::transposeQuarters(rows);
        for (int r = 0; r < 4; ++r) rows[r].store(out[r]);
        // Each quarter is transposed by itself as a 4 by 4 block, with the four vectors as its
        // rows, and no value leaves its quarter. For r = 1, q = 2, c = 3, lane 11 of row 1 must
        // come from lane 9 of row 3.
        bool transposed = true;
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                for (int c = 0; c < 4; ++c) transposed &= sameBits(out[r][4 * q + c], in[c][4 * q + r]);
        check(transposed, "transposeQuarters");

        const W16 a = W16::load(in[0]);
        lanes::evenQuarters(a).store(out[0]);
        lanes::oddQuarters(a).store(out[1]);
        bool split = true;
        // The even quarters are 0 and 2, the odd ones 1 and 3, each pair packed into eight lanes.
        // Lane 5 has q = 1, so it comes from lane 9 in the even result and lane 13 in the odd one.
        for (int l = 0; l < 8; ++l) {
            const int q = l / 4;
            split &= sameBits(out[0][l], in[0][8 * q + l % 4]);
            split &= sameBits(out[1][l], in[0][8 * q + 4 + l % 4]);
        }
        check(split, "evenQuarters/oddQuarters");

        lanes::interleaveQuarters(lanes::Lanes<8>::load(in[1]), lanes::Lanes<8>::load(in[2])).store(out[2]);
        bool joined = true;
        // Quarters alternate between the two sources, which undoes the split above. Lane 14 lies
        // in quarter 3, so it comes from in[2] at 4 * 1 + 2 = 6.
        for (int l = 0; l < 16; ++l) {
            const int q = l / 4;
            const float* from = (q & 1) == 0 ? in[1] : in[2];
            joined &= sameBits(out[2][l], from[4 * (q / 2) + l % 4]);
        }
        check(joined, "interleaveQuarters");

        lanes::squareRoot(lanes::Lanes<8>::load(in[3])).store(out[3]);
        bool roots = true;
        // Only the first eight lanes of the row are loaded and compared. Negative inputs give NaN
        // in both forms, which sameBits accepts.
        for (int l = 0; l < 8; ++l) roots &= sameBits(out[3][l], lanes::squareRoot(W1{in[3][l]}).v);
        check(roots, "squareRoot of eight");
    }
    return failures;
}
