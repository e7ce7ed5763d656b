// The sixteen-lane checks, compiled for AVX-512 (F, VL, DQ and BW); called
// only where the processor has it.

#include "tests/dsp/lanes_checks.h"
#include "tests/dsp/lanes_widths.h"

// The eight-lane forms too: compiled for AVX-512 some take other
// instructions (the ring's masked loads and stores).
std::string laneMismatches16(unsigned seed) {
    return laneMismatches<16>(seed) + laneMismatches<8>(seed);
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

        lanes::Lanes<16> rows[4];
        for (int r = 0; r < 4; ++r) rows[r] = lanes::Lanes<16>::load(in[r]);
        lanes::transposeQuarters(rows);
        for (int r = 0; r < 4; ++r) rows[r].store(out[r]);
        bool transposed = true;
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                for (int c = 0; c < 4; ++c) transposed &= sameBits(out[r][4 * q + c], in[c][4 * q + r]);
        check(transposed, "transposeQuarters");

        const lanes::Lanes<16> a = lanes::Lanes<16>::load(in[0]);
        lanes::evenQuarters(a).store(out[0]);
        lanes::oddQuarters(a).store(out[1]);
        bool split = true;
        for (int l = 0; l < 8; ++l) {
            const int q = l / 4;
            split &= sameBits(out[0][l], in[0][8 * q + l % 4]);
            split &= sameBits(out[1][l], in[0][8 * q + 4 + l % 4]);
        }
        check(split, "evenQuarters/oddQuarters");

        lanes::interleaveQuarters(lanes::Lanes<8>::load(in[1]), lanes::Lanes<8>::load(in[2])).store(out[2]);
        bool joined = true;
        for (int l = 0; l < 16; ++l) {
            const int q = l / 4;
            const float* from = (q & 1) == 0 ? in[1] : in[2];
            joined &= sameBits(out[2][l], from[4 * (q / 2) + l % 4]);
        }
        check(joined, "interleaveQuarters");

        bool quartersOk = true;
        const lanes::Lanes<4> q[4] = {lanes::quarter<0>(a), lanes::quarter<1>(a), lanes::quarter<2>(a),
                                      lanes::quarter<3>(a)};
        for (int k = 0; k < 4; ++k) {
            alignas(16) float part[4];
            q[k].store(part);
            for (int l = 0; l < 4; ++l) quartersOk &= sameBits(part[l], in[0][4 * k + l]);
        }
        check(quartersOk, "quarter");

        lanes::squareRoot(lanes::Lanes<8>::load(in[3])).store(out[3]);
        bool roots = true;
        for (int l = 0; l < 8; ++l) roots &= sameBits(out[3][l], lanes::squareRoot(W1{in[3][l]}).v);
        check(roots, "squareRoot of eight");
    }
    return failures;
}
