/*
 * Draws 2000 sets of random Inputs from one seeded generator and puts each through a round of
 * checks, gathering the names of operations that disagree. Elementwise operations go through
 * floatsAgree or wordsAgree, while reductions, ramps, memory layouts and rearrangements are
 * compared inline with one-lane results or plain index arithmetic. Failures land in one string
 * through the check lambda, so a mismatch does not stop the later checks. The buffers hold 16
 * values per operand, which makes 16 the largest usable W. The unnamed namespace gives each
 * including file its own copy of these helpers, built with that file's instruction set.
 */
#pragma once
// Every operation of dsp/lanes.h at W lanes checked lane by lane against the
// one-lane forms, on zeros of both signs, subnormals, normals, infinities
// and NaN alike. Included by a file compiled for each instruction set, each
// defining laneMismatchesAt<W> for its width.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "dsp/lanes.h"

namespace {

using lanes::Lanes;
using lanes::Words;
using W1 = Lanes<1>;

// Inputs that reach every class of value: zeros of both signs, subnormals,
// normals of all sizes, infinities and NaN.
struct Inputs {
    // Sixteen entries whatever W is: a narrower width reads only the first W, but the fixed size
    // keeps the random sequence, and so the inputs, the same for every width.
    alignas(64) float a[16];
    alignas(64) float b[16];
    alignas(64) uint32_t u[16];
    alignas(64) uint32_t v[16];
};

// Picks a class of value first and the bits second. Uniform random bits would almost never give a
// zero, an infinity or a subnormal, so each class gets its own share of the nine outcomes; 6 and 7
// both fall to the default.
float anyFloat(std::mt19937& rng) {
    // The edges of the classes: the smallest and largest subnormals, the
    // smallest normal, the largest finite value and infinity, of both signs.
    static constexpr uint32_t kEdges[] = {0x00000001u, 0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu,
                                          0x80000001u, 0x807FFFFFu, 0x80800000u, 0xFF800000u};
    switch (rng() % 9) {
        case 8: return std::bit_cast<float>(kEdges[rng() % 8]);
        case 0: return 0.0f;
        case 1: return -0.0f;
        // The mask keeps the sign and the 23 mantissa bits and clears the exponent, which is what
        // makes the value subnormal, or zero when the mantissa is zero too.
        case 2: return std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x807FFFFFu);  // subnormal or zero
        case 3: return std::numeric_limits<float>::infinity() * ((rng() & 1) != 0 ? 1.0f : -1.0f);
        // The exponent and the top mantissa bit are forced on, so these are quiet NaNs of either
        // sign with a random payload.
        case 4: return std::bit_cast<float>(0x7FC00000u | (static_cast<uint32_t>(rng()) & 0x803FFFFFu));  // NaN
        // The cast to int comes before the subtraction because the generator's type is unsigned: a
        // draw of 3 has to become -5, not wrap to a huge number. The range is -8 to 8.
        case 5: return static_cast<float>(static_cast<int>(rng() % 17) - 8);  // small integers, ties
        // Clearing bit 30 caps the exponent field at 127, so the magnitude stays below 2 and
        // neither infinity nor NaN can come out of this case.
        default: return std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0xBFFFFFFFu);  // any finite normal of the lower half
    }
}

// Two NaNs count as the same: which operand's payload a sum or product
// passes on depends on the order the compiler gives its operands.
bool sameBits(float x, float y) {
    // Comparing bits tells -0 from +0, which == would call equal.
    return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
}

// Runs wide once on W lanes and one W times on single lanes, then compares lane by lane and stops
// at the first difference. Both callables take two operands, so the lambdas for unary operations
// ignore their second.
template <int W, class Wide, class One>
bool floatsAgree(const Inputs& in, Wide wide, One one) {
    alignas(64) float out[16];
    wide(Lanes<W>::load(in.a), Lanes<W>::load(in.b)).store(out);
    for (int l = 0; l < W; ++l) {
        if (!sameBits(out[l], one(W1{in.a[l]}, W1{in.b[l]}).v)) return false;
    }
    return true;
}

// The integer counterpart of floatsAgree: every bit pattern of a word is an ordinary value, so
// plain inequality is enough.
template <int W, class Wide, class One>
bool wordsAgree(const Inputs& in, Wide wide, One one) {
    alignas(64) uint32_t out[16];
    wide(Words<W>::load(in.u), Words<W>::load(in.v)).store(out);
    for (int l = 0; l < W; ++l) {
        if (out[l] != one(Words<1>{in.u[l]}, Words<1>{in.v[l]}).v) return false;
    }
    return true;
}

// A mask of the lanes where the inputs' first value is set in some bit,
// as one-lane forms see it, for the mask reductions.
template <int W>
Lanes<W> maskOf(const Inputs& in) {
    alignas(64) uint32_t m[16];
    // The lowest bit of u decides the lane: 6 gives all zeros, 7 gives all ones. The mask checks
    // in laneMismatches test the same bit and have to change along with this line.
    for (int l = 0; l < 16; ++l) m[l] = (in.u[l] & 1u) != 0 ? 0xFFFFFFFFu : 0u;
    return Lanes<W>::mask(m);
}

// The operations of W lanes whose results differ in some bit from the
// one-lane results on the same inputs, by name; empty when all agree.
template <int W>
std::string laneMismatches(unsigned seed) {
    using LW = Lanes<W>;
    // The standard fixes the output of mt19937 for a given seed, so a failing seed repeats the
    // same words in every run.
    std::mt19937 rng(seed);
    std::string failures;
    // A name already in the string is not appended again, so an operation that fails in many
    // rounds is still listed once.
    const auto check = [&](bool ok, const char* name) {
        if (!ok && failures.find(name) == std::string::npos) failures += std::string(name) + " ";
    };
    for (int round = 0; round < 2000; ++round) {
        Inputs in;
        for (int l = 0; l < 16; ++l) {
            in.a[l] = anyFloat(rng);
            in.b[l] = anyFloat(rng);
            // A quarter of the words are all ones, to exercise carries, wraparound and the top
            // bit.
            in.u[l] = (rng() & 3) == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            // A quarter of the lanes get equal words, so that comparisons meet ties.
            in.v[l] = (rng() & 3) == 0 ? in.u[l] : static_cast<uint32_t>(rng());
        }
        // The lambdas are generic: the same expression is instantiated with Lanes<W> on the left
        // and Lanes<1> on the right.
        check(floatsAgree<W>(in, [](auto x, auto y) { return x + y; }, [](auto x, auto y) { return x + y; }), "add");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x - y; }, [](auto x, auto y) { return x - y; }), "sub");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x * y; }, [](auto x, auto y) { return x * y; }), "mul");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x / y; }, [](auto x, auto y) { return x / y; }), "div");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x & y; }, [](auto x, auto y) { return x & y; }), "and");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x | y; }, [](auto x, auto y) { return x | y; }), "or");
        check(floatsAgree<W>(in, [](auto x, auto y) { return x ^ y; }, [](auto x, auto y) { return x ^ y; }), "xor");
        check(floatsAgree<W>(in, [](auto x, auto y) { return lanes::andNot(x, y); },
                          [](auto x, auto y) { return lanes::andNot(x, y); }),
              "andNot");
        check(floatsAgree<W>(in, [](auto x, auto y) { return lanes::select(lanes::lessThan(x, y), x, y); },
                          [](auto x, auto y) { return lanes::select(lanes::lessThan(x, y), x, y); }),
              "lessThan/select");
        check(floatsAgree<W>(in, [](auto x, auto y) { return lanes::select(lanes::lessEqual(x, y), y, x); },
                          [](auto x, auto y) { return lanes::select(lanes::lessEqual(x, y), y, x); }),
              "lessEqual/select");
        // Here the one-lane side spells the operation out with lessThan and select instead of
        // calling aboveOr. That pins down which operand comes out for ties and NaN, not merely
        // that the widths agree.
        check(floatsAgree<W>(in, [](auto x, auto y) { return lanes::aboveOr(x, y); },
                          [](auto x, auto y) { return lanes::select(lanes::lessThan(y, x), x, y); }),
              "aboveOr");
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::subnormalMask(x); },
                          [](auto x, auto) { return lanes::subnormalMask(x); }),
              "subnormalMask");
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::belowNormalMask(x); },
                          [](auto x, auto) { return lanes::belowNormalMask(x); }),
              "belowNormalMask");
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::squareRoot(x); },
                          [](auto x, auto) { return lanes::squareRoot(x); }),
              "squareRoot");
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::mulInDouble(0.7071067811865476, x); },
                          [](auto x, auto) { return lanes::mulInDouble(0.7071067811865476, x); }),
              "mulInDouble");
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::addInDouble(x, 1e-9); },
                          [](auto x, auto) { return lanes::addInDouble(x, 1e-9); }),
              "addInDouble");
        // The constant needs double precision: as a float 3.0000001 rounds to 3, so for x = 3 the
        // difference would be 0 instead of about 1e-7.
        check(floatsAgree<W>(in, [](auto x, auto) { return lanes::subFromInDouble(3.0000001, x); },
                          [](auto x, auto) { return lanes::subFromInDouble(3.0000001, x); }),
              "subFromInDouble");

        check(wordsAgree<W>(in, [](auto x, auto y) { return x + y; }, [](auto x, auto y) { return x + y; }), "words add");
        check(wordsAgree<W>(in, [](auto x, auto y) { return x - y; }, [](auto x, auto y) { return x - y; }), "words sub");
        check(wordsAgree<W>(in, [](auto x, auto y) { return x ^ y; }, [](auto x, auto y) { return x ^ y; }), "words xor");
        check(wordsAgree<W>(in, [](auto x, auto y) { return x | y; }, [](auto x, auto y) { return x | y; }), "words or");
        check(wordsAgree<W>(in, [](auto x, auto) { return lanes::shiftLeft1(x); },
                         [](auto x, auto) { return lanes::shiftLeft1(x); }),
              "shiftLeft1");
        check(wordsAgree<W>(in, [](auto x, auto) { return lanes::topBitFill(x); },
                         [](auto x, auto) { return lanes::topBitFill(x); }),
              "topBitFill");
        check(wordsAgree<W>(in, [](auto x, auto) { return x.mulAdd(1664525u, 1013904223u); },
                         [](auto x, auto) { return x.mulAdd(1664525u, 1013904223u); }),
              "mulAdd");
        check(wordsAgree<W>(in, [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).high; },
                         [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).high; }),
              "multiplyWide high");
        check(wordsAgree<W>(in, [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).low; },
                         [](auto x, auto) { return lanes::multiplyWide(x, 0x9E3779B9u).low; }),
              "multiplyWide low");

        const Words<W> u = Words<W>::load(in.u);
        const Words<W> v = Words<W>::load(in.v);
        bool allEqual = true;
        for (int l = 0; l < W; ++l) allEqual &= in.u[l] == in.v[l];
        // Random words rarely agree in every lane, about once in 65536 rounds at W = 8, so
        // comparing u with itself is what covers the true result.
        check(lanes::allEqual(u, v) == allEqual && lanes::allEqual(u, u), "allEqual");
        check(u.first() == in.u[0], "first");
        alignas(64) float out[16];
        alignas(64) uint32_t words[16];
        Words<W>::ramp(in.u[0], in.u[1]).store(words);
        bool rampOk = true;
        // The expected value wraps modulo 2^32: a start of 0xFFFFFFFF and a step of 2 give 1 in
        // lane 1.
        for (int l = 0; l < W; ++l) rampOk &= words[l] == in.u[0] + static_cast<uint32_t>(l) * in.u[1];
        check(rampOk, "ramp");
        bool fractionsOk = true;
        // Shift counts run from 0 to 23.
        const int shift = static_cast<int>(in.u[2] % 24);
        u.shiftedBitsOr(shift, 0x3F800000u).store(out);
        for (int l = 0; l < W; ++l)
            fractionsOk &= sameBits(out[l], Words<1>{in.u[l]}.shiftedBitsOr(shift, 0x3F800000u).v);
        lanes::wordFractions(u).store(out);
        for (int l = 0; l < W; ++l) fractionsOk &= sameBits(out[l], lanes::wordFractions(Words<1>{in.u[l]}).v);
        // One base word is added to each lane's offset, wrapping modulo 2^32, and the sum must
        // convert just as wordFractions does.
        LW::phaseFractions(in.v[0], in.u).store(out);
        for (int l = 0; l < W; ++l)
            fractionsOk &= sameBits(out[l], lanes::wordFractions(Words<1>{in.v[0] + in.u[l]}).v);
        check(fractionsOk, "shiftedBitsOr/wordFractions/phaseFractions");
        // All-ones words matter here: a signed comparison would take 0xFFFFFFFF for -1 and place
        // it below 1.
        lanes::belowUnsigned(u, v).store(out);
        bool belowOk = true;
        for (int l = 0; l < W; ++l)
            belowOk &= sameBits(out[l], lanes::belowUnsigned(Words<1>{in.u[l]}, Words<1>{in.v[l]}).v);
        check(belowOk, "belowUnsigned");

        // Mask reductions and the subnormal watch.
        const LW mask = maskOf<W>(in);
        bool any = false;
        bool all = true;
        for (int l = 0; l < W; ++l) {
            any |= (in.u[l] & 1u) != 0;
            all &= (in.u[l] & 1u) != 0;
        }
        uint32_t bits = 0;
        // Lane l supplies bit l: with lanes 0, 2 and 3 set at W = 4 the result is 1 + 4 + 8 = 13.
        for (int l = 0; l < W; ++l) bits |= lanes::laneBits(W1{std::bit_cast<float>((in.u[l] & 1u) != 0 ? 0xFFFFFFFFu : 0u)}) << l;
        check(lanes::anySet(mask) == any && lanes::allSet(mask) == all && lanes::laneBits(mask) == bits,
              "anySet/allSet/laneBits");
        // Selection by the same lane bits, with bits past the width set
        // that no lane may read.
        {
            alignas(64) float out[16];
            // The shift binds tighter than the or, so random bits start just above bit W - 1. At W
            // = 16 the cast drops them all and only the lane bits remain.
            const uint16_t wider = static_cast<uint16_t>(bits | in.v[0] << W);
            lanes::selectByBits(&wider, LW::load(in.a), LW::load(in.b)).store(out);
            bool same = true;
            for (int l = 0; l < W; ++l) {
                // Moves lane l's bit down to bit 0, where the one-lane form looks; the bits of the
                // later lanes stay above it as noise.
                const uint16_t lane = static_cast<uint16_t>(wider >> l);
                same &= sameBits(out[l], lanes::selectByBits(&lane, W1{in.a[l]}, W1{in.b[l]}).v);
            }
            check(same, "selectByBits");
        }
        // Both watches are new in each round, so a subnormal from an earlier round cannot hide a
        // missed one. One wide add has to equal W single adds.
        lanes::SubnormalWatch<W> watch;
        lanes::SubnormalWatch<1> watchOne;
        watch.add(LW::load(in.a));
        for (int l = 0; l < W; ++l) watchOne.add(W1{in.a[l]});
        check(watch.any() == watchOne.any(), "SubnormalWatch");

        // Halves and interleaved frames.
        const LW a = LW::load(in.a);
        const LW b = LW::load(in.b);
        // The constexpr condition discards this block at narrower widths, so they need not provide
        // the half operations.
        if constexpr (W >= 8) {
            joinHalves(lowHalf(a), highHalf(b)).store(out);  // found with the lanes' type
            bool halvesOk = true;
            for (int l = 0; l < W; ++l) halvesOk &= sameBits(out[l], l < W / 2 ? in.a[l] : in.b[l]);
            check(halvesOk, "halves");
        }
        alignas(64) float frames[32];
        alignas(64) float expected[32];
        lanes::storeInterleaved(frames, a, b);
        bool framesOk = true;
        // Frame l holds a at 2l and b at 2l + 1.
        for (int l = 0; l < W; ++l) framesOk &= sameBits(frames[2 * l], in.a[l]) && sameBits(frames[2 * l + 1], in.b[l]);
        LW left;
        LW right;
        lanes::loadInterleaved(frames, left, right);
        (left ^ a).store(out);
        // The xor is zero only for identical bits, so loading must preserve even a NaN's payload,
        // which sameBits would let pass.
        for (int l = 0; l < W; ++l) framesOk &= std::bit_cast<uint32_t>(out[l]) == 0;
        (right ^ b).store(out);
        for (int l = 0; l < W; ++l) framesOk &= std::bit_cast<uint32_t>(out[l]) == 0;
        for (int k = 0; k < 2 * W; ++k) expected[k] = frames[k];
        // The operands are swapped on purpose: each channel should become a + b, whereas mixed-up
        // channels would give 2a and 2b. The copy in expected has to be taken before this call
        // changes frames.
        lanes::addInterleaved(frames, b, a);
        for (int l = 0; l < W; ++l) {
            lanes::addInterleaved(expected + 2 * l, W1{in.b[l]}, W1{in.a[l]});
        }
        for (int k = 0; k < 2 * W; ++k) framesOk &= sameBits(frames[k], expected[k]);
        check(framesOk, "interleaved");

        // W cells of a ring across its end and back, and the halves taken in
        // turn.
        alignas(64) float ring[19];
        // Cells 16 to 18 reuse the first three inputs; adding k tells them apart for zeros, small
        // integers and values below 2.
        for (int k = 0; k < 19; ++k) ring[k] = in.a[k % 16] + static_cast<float>(k);
        const int at = static_cast<int>(in.u[3] % 19);
        // The length lies between W + 1 and 19. Being longer than W, the ring never has one cell
        // serve two lanes.
        const int length = W + 1 + static_cast<int>(in.u[4] % (19 - W));
        // A start outside the ring is not a valid position, so such a round skips this check.
        if (at < length) {
            lanes::loadRing<W>(ring, at, length).store(out);
            bool ringOk = true;
            // With W = 4, at = 9 and length = 10 the lanes come from cells 9, 0, 1 and 2.
            for (int l = 0; l < W; ++l) ringOk &= sameBits(out[l], ring[(at + l) % length]);
            alignas(64) float written[19];
            for (int k = 0; k < 19; ++k) written[k] = ring[k];
            lanes::storeRing<W>(written, at, length, a);
            for (int k = 0; k < 19; ++k) {
                // Inverts the ring index: with at = 9 and length = 10, cell 0 belongs to lane 1
                // and cell 5 to lane 6. Lanes from W up, and cells past the length, must keep
                // their old contents.
                const int lane = (k - at + length) % length;
                ringOk &= sameBits(written[k], k < length && lane < W ? in.a[lane] : ring[k]);
            }
            check(ringOk, "loadRing/storeRing");
        }
        if constexpr (W >= 8) {
            interleaveHalves(a).store(out);  // found with the lanes' type
            bool halvesInTurn = true;
            // At W = 8 the expected order is 0, 4, 1, 5, 2, 6, 3, 7.
            for (int l = 0; l < W; ++l) halvesInTurn &= sameBits(out[l], in.a[l / 2 + (l % 2) * (W / 2)]);
            check(halvesInTurn, "interleaveHalves");
        }

        // W rows of W lanes become W columns.
        alignas(64) float grid[16][16];
        // The index formulas are not symmetric in r and l, so mirrored cells draw on different
        // inputs: row 0, lane 2 takes a[2], row 2, lane 0 takes a[6]. A transpose that left the
        // rows alone would therefore show.
        for (int r = 0; r < W; ++r)
            for (int l = 0; l < W; ++l) grid[r][l] = (r + l) % 2 == 0 ? in.a[(r * 3 + l) % 16] : in.b[(r + 5 * l) % 16];
        LW rows[W];
        for (int r = 0; r < W; ++r) rows[r] = LW::load(grid[r]);
        // Works in place, so the comparison below reads the untouched grid.
        lanes::transpose(rows);
        bool transposed = true;
        for (int r = 0; r < W; ++r) {
            rows[r].store(out);
            for (int l = 0; l < W; ++l) transposed &= sameBits(out[l], grid[l][r]);
        }
        check(transposed, "transpose");
    }
    return failures;
}

}  // namespace

