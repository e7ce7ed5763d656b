// Every form of the voices' filter run, through the table of every width
// the processor has, against the full one-lane chain of each lane: each
// lane in use gets its own filters, routing, ramp and noise within what the
// form runs, and the lanes of no voice hold negative zeros, subnormals and
// NaN in their rows, states and noise, which must reach no other lane.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/vector_width.h"
#include "voice/voice_vectors.h"

namespace {

using lanes::FilterForm;
using lanes::FilterLaneGroup;
using lanes::LaneNoise;
using lanes::LaneRamps;

constexpr int kFrames = 37;  // whole runs of 4, 8 and 16 samples and a remainder
constexpr int kMaxRows = lanes::kMaxFilterVoices;
constexpr uint32_t kOnes = 0xFFFFFFFFu;
constexpr int kRouteSingle = 0, kRouteSerial = 1, kRouteParallel = 2;
// What the last group's lanes in use run (a case per pattern).
constexpr int kRunsAll = 0, kBypassesThird = 1, kBypassesSecond = 2, kBypassPatterns = 3;
// How the lanes in use route (a case per pattern): each its own way, or
// none in parallel or none in serial routing, for which the run forms
// less of the routing.
constexpr int kRoutesMixed = 0, kNoParallel = 1, kNoSerial = 2, kRoutePatterns = 3;

// What the lanes of no voice hold, and some lanes in use read.
const float kOdd[] = {-0.0f, 1e-40f, -3e-39f, std::numeric_limits<float>::quiet_NaN(),
                      -std::numeric_limits<float>::infinity(), 0.0f};
constexpr int kOddCount = sizeof kOdd / sizeof kOdd[0];

struct Random {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// One lane in use: its three stages (tap -1: the stage does not run), its
// routing and mixes, its ramp and its noise oscillator where it has one.
struct LaneCase {
    int tap[3];
    float f[3], q[3], low[3], band[3];
    int route;
    float mix1, mix2;
    float amplitude, step;
    bool noisy;
    uint32_t seed;
    float coef, damp, gain, noiseLow, noiseBand;
};

LaneCase laneFor(Random& r, const FilterForm& form, int routes, bool noisy) {
    LaneCase c{};
    const int firstTaps = form.firstTaps == lanes::kTapsAllLow  ? 1
                          : form.firstTaps == lanes::kTapsPlain ? 4
                                                                : lanes::kTapCount;
    c.tap[0] = form.firstTaps == lanes::kTapsAllLow ? lanes::kTapLow : r.below(firstTaps);
    const int routed = routes == kNoParallel ? kRouteSerial : kRouteParallel;
    c.route = !form.second ? kRouteSingle : routes == kRoutesMixed ? r.below(3) : r.below(2) * routed;
    c.tap[1] = c.route != kRouteSingle ? r.below(lanes::kTapCount) : -1;
    c.tap[2] = form.third && r.below(3) != 0 ? r.below(lanes::kTapCount) : -1;
    for (int k = 0; k < 3; ++k) {
        c.f[k] = 0.05f + 0.5f * r.unit();
        c.q[k] = 0.1f + 1.4f * r.unit();
        c.low[k] = r.below(4) == 0 ? kOdd[r.below(3)] : r.unit() - 0.5f;
        c.band[k] = r.unit() - 0.5f;
    }
    c.mix1 = r.unit();
    c.mix2 = 1.0f - c.mix1;
    c.amplitude = form.ramp ? r.unit() : 1.0f;
    c.step = form.ramp ? (r.unit() - 0.5f) * 0.01f : 0.0f;
    c.noisy = noisy;
    c.seed = r.next();
    c.coef = 0.1f + 0.5f * r.unit();
    c.damp = 0.2f + r.unit();
    c.gain = r.unit();
    c.noiseLow = r.unit() - 0.5f;
    c.noiseBand = r.unit() - 0.5f;
    return c;
}

// Lane l of a group as the voice renderer loads it; a stage that does not
// run bypasses with states 0. Tap masks and tapsUsed are formed afterwards.
void loadLane(FilterLaneGroup& g, LaneRamps& ramps, LaneNoise& noise, int l, const LaneCase& c) {
    for (int k = 0; k < 3; ++k) {
        const bool runs = c.tap[k] >= 0;
        g.freqCoef[k][l] = runs ? c.f[k] : 0.0f;
        g.damping[k][l] = runs ? c.q[k] : 0.0f;
        g.low[k][l] = runs ? c.low[k] : 0.0f;
        g.band[k][l] = runs ? c.band[k] : 0.0f;
        for (int t = 0; t < lanes::kTapCount; ++t) {
            g.tap[k][t][l] = (runs ? c.tap[k] : lanes::kTapBypass) == t ? kOnes : 0u;
        }
    }
    g.mix1[l] = c.mix1;
    g.mix2[l] = c.mix2;
    g.routeSingle[l] = c.route == kRouteSingle ? kOnes : 0u;
    g.routeSerial[l] = c.route == kRouteSerial ? kOnes : 0u;
    g.routeParallel[l] = c.route == kRouteParallel ? kOnes : 0u;
    ramps.amplitude[l] = c.amplitude;
    ramps.step[l] = c.step;
    noise.noise.seed[l] = c.seed;
    noise.noise.coef[l] = c.coef;
    noise.noise.damp[l] = c.damp;
    noise.noise.gain[l] = c.gain;
    noise.noise.low[l] = c.noiseLow;
    noise.noise.band[l] = c.noiseBand;
    noise.added[l] = c.noisy ? kOnes : 0u;
}

// Lane l of no voice: bypassing taps in single routing, as the renderer
// loads it, but odd values everywhere else.
void loadUnusedLane(FilterLaneGroup& g, LaneRamps& ramps, LaneNoise& noise, int l, int salt) {
    for (int k = 0; k < 3; ++k) {
        g.freqCoef[k][l] = kOdd[(salt + k) % kOddCount];
        g.damping[k][l] = kOdd[(salt + k + 1) % kOddCount];
        g.low[k][l] = kOdd[(salt + k + 2) % kOddCount];
        g.band[k][l] = kOdd[(salt + k + 3) % kOddCount];
        for (int t = 0; t < lanes::kTapCount; ++t) g.tap[k][t][l] = t == lanes::kTapBypass ? kOnes : 0u;
    }
    g.mix1[l] = kOdd[(salt + 4) % kOddCount];
    g.mix2[l] = kOdd[(salt + 5) % kOddCount];
    g.routeSingle[l] = kOnes;
    g.routeSerial[l] = 0u;
    g.routeParallel[l] = 0u;
    ramps.amplitude[l] = kOdd[(salt + 1) % kOddCount];
    ramps.step[l] = kOdd[(salt + 2) % kOddCount];
    noise.noise.seed[l] = 0xDEADBEEFu;
    noise.noise.coef[l] = kOdd[(salt + 3) % kOddCount];
    noise.noise.damp[l] = kOdd[salt % kOddCount];
    noise.noise.gain[l] = kOdd[(salt + 2) % kOddCount];
    noise.noise.low[l] = kOdd[(salt + 3) % kOddCount];
    noise.noise.band[l] = kOdd[(salt + 4) % kOddCount];
    noise.added[l] = 0u;
}

// The taps some lane in use selects, per stage, and every tap mask.
void settleTaps(FilterLaneGroup& g, const std::vector<const LaneCase*>& used) {
    for (int k = 0; k < 3; ++k) {
        uint32_t taps = 0;
        for (const LaneCase* c : used) taps |= 1u << (c->tap[k] >= 0 ? c->tap[k] : lanes::kTapBypass);
        g.tapsUsed[k] = taps;
    }
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The lane's row and states through the full form of one lane.
struct Reference {
    float out[kFrames];
    FilterLaneGroup g;
    LaneRamps ramps;
    LaneNoise noise;
};

void runReference(const LaneCase& c, const float* in, Reference& ref) {
    ref.g = FilterLaneGroup{};
    ref.ramps = LaneRamps{};
    ref.noise = LaneNoise{};
    loadLane(ref.g, ref.ramps, ref.noise, 0, c);
    settleTaps(ref.g, {&c});
    const float* rowsIn[1] = {in};
    float* rowsOut[1] = {ref.out};
    constexpr int kFull = lanes::kFilterFormCount - 1;
    if (c.noisy) {
        lanes::filterRowsRun<1, 1, kFull, 1, 1>(&ref.g, &ref.ramps, &ref.noise, rowsIn, rowsOut, kFrames);
    } else {
        lanes::filterRowsRun<1, 1, kFull, 0, 0>(&ref.g, &ref.ramps, &ref.noise, rowsIn, rowsOut, kFrames);
    }
}

// The noise voices of a case of the column: packed into the first lanes,
// as many as the column takes (none where it cannot be reached).
int noiseCountFor(int column, int width, int groups) {
    const int counts[] = {0, width < 5 ? width : 5, width - 3, groups * width - 2};
    const int count = counts[column];
    return count >= 0 && lanes::noiseColumn(count, width) == column ? count : -1;
}

TEST(FilterForms, EveryFormGivesEachLaneItsOneLaneChain) {
    int checked = 0;
    for (int width : {4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        const VoiceVectors& vectors = voiceVectors();
        ASSERT_EQ(vectors.filterWidth, width);
        for (int groups = 1; groups <= lanes::maxFilterGroups(width); ++groups) {
            for (int column = 0; column < lanes::kNoiseColumns; ++column) {
                const int noiseCount = noiseCountFor(column, width, groups);
                if (noiseCount < 0) continue;
                for (int form = 0; form < lanes::kFilterFormCount; ++form) {
                  // Every lane of the last group in use runs all stages, or
                  // bypasses the third, or the second filter and the third:
                  // the run then computes none of those there. And the lanes
                  // route each their own way, or no lane routes in parallel,
                  // or none in serial.
                  for (int pattern = 0; pattern < kBypassPatterns * kRoutePatterns; ++pattern) {
                    const int last = pattern % kBypassPatterns;
                    const int routes = pattern / kBypassPatterns;
                    const auto run = vectors.filterRows.run[groups - 1][column][form];
                    if (width > lanes::kFilterForms[form].widest) {
                        EXPECT_EQ(run, nullptr) << "width " << width << " form " << form;
                        continue;
                    }
                    ASSERT_NE(run, nullptr) << "width " << width << " groups " << groups << " column " << column
                                            << " form " << form;
                    Random r{static_cast<uint32_t>(1 + width * 10000 + groups * 1000 + column * 100 + form * 10 + last +
                                                   routes * 100000)};
                    const int rows = groups * width;
                    const int count = rows - 1;  // the last lane is no voice's
                    auto g = std::make_unique<FilterLaneGroup[]>(lanes::kMaxFilterGroups);
                    auto ramps = std::make_unique<LaneRamps[]>(lanes::kMaxFilterGroups);
                    auto noise = std::make_unique<LaneNoise[]>(lanes::kMaxFilterGroups);
                    std::vector<LaneCase> cases(static_cast<size_t>(count));
                    std::vector<std::vector<float>> inputs(kMaxRows, std::vector<float>(kFrames));
                    std::vector<std::vector<float>> outputs(kMaxRows, std::vector<float>(kFrames));
                    const float* in[kMaxRows];
                    float* out[kMaxRows];
                    for (int j = 0; j < rows; ++j) {
                        const int gi = j / width;
                        const int l = j % width;
                        if (j < count) {
                            cases[j] = laneFor(r, lanes::kFilterForms[form], routes, j < noiseCount);
                            if (gi == groups - 1 && last != kRunsAll) {
                                cases[j].tap[2] = -1;
                                if (last == kBypassesSecond && cases[j].tap[1] >= 0) {
                                    cases[j].tap[1] = lanes::kTapBypass;
                                }
                            }
                            loadLane(g[gi], ramps[gi], noise[gi], l, cases[j]);
                        } else {
                            loadUnusedLane(g[gi], ramps[gi], noise[gi], l, j);
                        }
                        for (int i = 0; i < kFrames; ++i) {
                            inputs[j][i] = j >= count || i % 7 == 3 ? kOdd[(i + j) % kOddCount]
                                                                    : r.unit() * 2.0f - 1.0f;
                        }
                        in[j] = inputs[j].data();
                        out[j] = outputs[j].data();
                    }
                    for (int gi = 0; gi < groups; ++gi) {
                        std::vector<const LaneCase*> used;
                        for (int l = 0; l < width && gi * width + l < count; ++l) used.push_back(&cases[gi * width + l]);
                        settleTaps(g[gi], used);
                    }
                    run(g.get(), ramps.get(), noise.get(), in, out, kFrames);
                    for (int j = 0; j < count; ++j) {
                        const int gi = j / width;
                        const int l = j % width;
                        Reference ref;
                        runReference(cases[j], in[j], ref);
                        const auto where = [&] {
                            return testing::Message() << "width " << width << " groups " << groups << " column "
                                                      << column << " form " << form << " last " << last << " routes " << routes
                                                      << " lane " << j;
                        };
                        for (int i = 0; i < kFrames; ++i) {
                            ASSERT_TRUE(sameBits(outputs[j][i], ref.out[i]))
                                << where() << " frame " << i << ": " << outputs[j][i] << " vs " << ref.out[i];
                        }
                        for (int k = 0; k < 3; ++k) {
                            // A bypassed filter's states are no one's (the
                            // renderer takes back only those of filters that
                            // run); where every lane of a group bypasses it,
                            // it is not computed at all.
                            if (cases[j].tap[k] <= lanes::kTapBypass) continue;
                            ASSERT_TRUE(sameBits(g[gi].low[k][l], ref.g.low[k][0])) << where() << " stage " << k;
                            ASSERT_TRUE(sameBits(g[gi].band[k][l], ref.g.band[k][0])) << where() << " stage " << k;
                        }
                        ASSERT_TRUE(sameBits(ramps[gi].amplitude[l], ref.ramps.amplitude[0])) << where();
                        if (cases[j].noisy) {
                            ASSERT_EQ(noise[gi].noise.seed[l], ref.noise.noise.seed[0]) << where();
                            ASSERT_TRUE(sameBits(noise[gi].noise.low[l], ref.noise.noise.low[0])) << where();
                            ASSERT_TRUE(sameBits(noise[gi].noise.band[l], ref.noise.noise.band[0])) << where();
                        }
                    }
                    ++checked;
                  }
                }
            }
        }
    }
    setVectorWidth(16);
    EXPECT_GT(checked, 0);
}

}  // namespace
