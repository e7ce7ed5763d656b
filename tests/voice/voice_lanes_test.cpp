#include "voice/voice_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

// One oscillator of a voice: mode, ring, colour and level.
struct OscCase {
    float mode, ring, colour;
    float level = 100.0f;
};

// One voice of the table: three oscillators, the two filters (mode, cutoff,
// resonance), the routing, the distortion (mode, drive, A, B) and the block
// at whose start its note begins.
struct VoiceCase {
    std::array<OscCase, 3> osc;
    std::array<std::array<float, 3>, 2> filter;
    float routing;
    std::array<float, 4> distortion;
    int startBlock;
};

std::array<float, kVoiceParamCount> paramsFor(const VoiceCase& c, int k) {
    std::array<float, kVoiceParamCount> p{};
    p[kVoicePan] = 64.0f;
    p[kVoiceTranspose] = 64.0f;
    for (int o = 0; o < 3; ++o) {
        float* osc = p.data() + kVoiceOscParams[o];
        osc[0] = c.osc[o].mode;
        osc[1] = c.osc[o].ring;
        osc[2] = 64.0f + static_cast<float>(o * 7);
        osc[3] = 64.0f + static_cast<float>(k);
        osc[4] = c.osc[o].colour;
        osc[5] = c.osc[o].level;
    }
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 3; ++i) p[kVoiceFilterParams[f] + i] = c.filter[f][i];
    }
    p[kVoiceFilterRouting] = c.routing;
    p[kVoiceFilterBalance] = 40.0f;
    for (int i = 0; i < 4; ++i) p[kVoiceDistortionParams + i] = c.distortion[i];
    for (int env : kVoiceEnvParams) {
        p[env + 0] = 20.0f;  // a ramp over several blocks
        p[env + 2] = 100.0f;
        p[env + 3] = 64.0f;
        p[env + 5] = 127.0f;
    }
    return p;
}

constexpr float kOff = 0, kTri = 1, kPulse = 2, kSine = 3, kNoise = 4, kFm = 5, kOff6 = 6;
constexpr std::array<float, 4> kNoDistortion = {0, 32, 64, 64};

// Noise in every stage and with ring, in stages shared by two to eight
// voices and alone; every filter routing with mixed modes; distortion on in
// some voices and off in others; notes starting in different blocks, so
// that the groups change between blocks. Noise that the filter run steps:
// alone, last after other stages, first of two before an added stage (at
// level 0 too, whose samples include negative zeros), and noise that must
// not move there: ring-modulated, or read by a later ring or FM stage.
const VoiceCase kCases[] = {
    {{{{kNoise, 0, 30}, {kTri, 0, 64}, {kOff, 0, 0}}}, {{{1, 60, 20}, {0, 0, 0}}}, 0, kNoDistortion, 0},
    {{{{kNoise, 0, 90}, {kNoise, 1, 10}, {kSine, 0, 0}}}, {{{3, 80, 90}, {2, 50, 40}}}, 2, kNoDistortion, 0},
    {{{{kPulse, 0, 20}, {kNoise, 0, 127}, {kNoise, 0, 64}}}, {{{2, 70, 100}, {5, 40, 10}}}, 1, {1, 50, 90, 70}, 1},
    {{{{kTri, 0, 100}, {kOff, 0, 0}, {kNoise, 1, 0}}}, {{{4, 90, 64}, {1, 30, 0}}}, 2, kNoDistortion, 0},
    {{{{kNoise, 0, 5}, {kFm, 0, 64}, {kOff, 0, 0}}}, {{{5, 100, 120}, {3, 20, 64}}}, 7, {6, 32, 80, 60}, 2},
    {{{{kSine, 0, 0}, {kNoise, 0, 40}, {kTri, 1, 64}}}, {{{1, 20, 0}, {4, 90, 30}}}, 0, {2, 70, 100, 64}, 0},
    {{{{kNoise, 1, 70}, {kPulse, 0, 64}, {kNoise, 0, 50}}}, {{{0, 0, 0}, {1, 60, 60}}}, 1, kNoDistortion, 3},
    {{{{kPulse, 0, 90}, {kNoise, 0, 20}, {kOff, 0, 0}}}, {{{2, 64, 64}, {0, 0, 0}}}, 2, {3, 40, 20, 70}, 0},
    {{{{kNoise, 0, 100}, {kOff, 0, 0}, {kNoise, 0, 100}}}, {{{1, 110, 10}, {2, 60, 90}}}, 0, kNoDistortion, 1},
    {{{{kTri, 0, 10}, {kNoise, 0, 80}, {kSine, 1, 0}}}, {{{3, 40, 50}, {3, 80, 50}}}, 1, {4, 32, 60, 64}, 0},
    {{{{kNoise, 0, 60}, {kTri, 0, 64}, {kPulse, 1, 30}}}, {{{4, 30, 110}, {5, 70, 70}}}, 2, kNoDistortion, 2},
    {{{{kNoise, 0, 15}, {kNoise, 0, 25}, {kNoise, 1, 35}}}, {{{1, 50, 0}, {1, 50, 0}}}, 1, kNoDistortion, 0},
    {{{{kPulse, 0, 64}, {kOff, 0, 0}, {kOff, 0, 0}}}, {{{2, 90, 120}, {0, 0, 0}}}, 0, {8, 32, 50, 90}, 0},
    {{{{kNoise, 0, 45}, {kOff, 0, 0}, {kOff, 0, 0}}}, {{{1, 70, 30}, {0, 0, 0}}}, 0, kNoDistortion, 0},
    {{{{kOff, 0, 0}, {kNoise, 0, 110}, {kSine, 0, 0}}}, {{{2, 60, 80}, {1, 40, 20}}}, 2, kNoDistortion, 0},
    {{{{kNoise, 0, 20, 0}, {kOff6, 0, 0}, {kPulse, 0, 40, 0}}}, {{{0, 0, 0}, {0, 0, 0}}}, 0, kNoDistortion, 1},
    {{{{kNoise, 0, 75}, {kOff, 0, 0}, {kSine, 1, 0}}}, {{{3, 50, 60}, {0, 0, 0}}}, 0, kNoDistortion, 0},
    {{{{kNoise, 1, 35}, {kOff, 0, 0}, {kOff, 0, 0}}}, {{{1, 80, 40}, {0, 0, 0}}}, 0, {1, 40, 70, 64}, 0},
    {{{{kOff, 0, 0}, {kNoise, 0, 55}, {kNoise, 0, 95}}}, {{{4, 70, 50}, {2, 30, 30}}}, 7, kNoDistortion, 2},
    {{{{kTri, 1, 30}, {kFm, 0, 64}, {kNoise, 0, 5, 0}}}, {{{1, 90, 10}, {0, 0, 0}}}, 0, {6, 40, 70, 60}, 0},
    {{{{kOff, 0, 0}, {kNoise, 0, 65}, {kFm, 1, 30}}}, {{{5, 60, 90}, {0, 0, 0}}}, 0, kNoDistortion, 1},
};
constexpr int kCaseCount = static_cast<int>(std::size(kCases));
// Voices beyond the table repeat its cases at other notes and start a block
// or two later, so that the blocks hold from 13 to 36 voices: one call of
// 17-32 voices fills both lane groups of sixteen, and more take a second.
constexpr int kVoices = 36;
constexpr int kBlocks = 6;

// The cases as the table gives them; with the first filter alone (single
// routing, no distortion) in plain taps (notch and peak folded to low and
// band) or in its low tap everywhere: the runs that settle the first
// filter's tap before the run; and with noise as every voice's first
// oscillator and no third, so that more voices than a lane group holds have
// noise the filter run steps.
enum class Variant { kAsTable, kPlainTaps, kLowTap, kNoiseFirst };

VoiceCase caseOf(int k, Variant variant) {
    VoiceCase c = kCases[k % kCaseCount];
    if (variant == Variant::kAsTable) return c;
    if (variant == Variant::kNoiseFirst) {
        c.osc[0] = {kNoise, 0, static_cast<float>(3 * k)};
        c.osc[2] = {kOff, 0, 0};
        return c;
    }
    c.routing = 0;
    c.distortion = kNoDistortion;
    float& mode = c.filter[0][0];
    mode = variant == Variant::kLowTap ? 1.0f : mode >= 4.0f ? mode - 3.0f : mode;
    return c;
}

int startBlockOf(int k) {
    return kCases[k % kCaseCount].startBlock + k / kCaseCount;
}
constexpr int kFrames = 131;  // four-, eight- and sixteen-sample runs leave a remainder

// Every voice's signal over all blocks, rendered in calls of up to `size`
// voices as the engine forms them: the sounding voices in voice order.
std::vector<float> renderVoices(int width, int size, Variant variant) {
    setVectorWidth(width);
    std::vector<Voice> voices(kVoices);
    for (int k = 0; k < kVoices; ++k) {
        voiceInit(voices[k]);
        for (int o = 0; o < 3; ++o) voices[k].osc[o].noiseSeed = 0x1234567u * (3 * k + o + 1);
        voices[k].note = 40 + 3 * (k % kCaseCount) + 5 * (k / kCaseCount);
    }
    std::vector<std::array<float, kMaxBlockFrames>> signals(kVoices);
    std::vector<float> second(kMaxBlockFrames);
    auto scratch = std::make_unique<VoiceLaneScratch>();
    std::vector<float> out;
    for (int block = 0; block < kBlocks; ++block) {
        Voice* group[kVoices];
        float* rows[kVoices];
        int sounding = 0;
        for (int k = 0; k < kVoices; ++k) {
            if (block < startBlockOf(k)) continue;
            const std::array<float, kVoiceParamCount> p = paramsFor(caseOf(k, variant), k);
            voiceSetup(voices[k], p.data(), kRates);
            if (block == startBlockOf(k)) voiceNoteOn(voices[k], voices[k].note, 90, kRates);
            voiceBlockStep(voices[k]);
            group[sounding] = &voices[k];
            rows[sounding] = signals[k].data();
            ++sounding;
        }
        for (int first = 0; first < sounding; first += size) {
            const int count = std::min(size, sounding - first);
            voiceGroupRender(group + first, rows + first, count, kFrames, second.data(), *scratch);
        }
        for (int k = 0; k < kVoices; ++k) {
            if (block < startBlockOf(k)) continue;
            out.insert(out.end(), signals[k].begin(), signals[k].begin() + kFrames);
        }
    }
    return out;
}

// The lanes give every voice the bits of its scalar render, the voices'
// noise oscillators side by side in lanes of one stage and lane groups side
// by side included: calls of one lane width of voices, of 13 (part of a
// group of sixteen, or a group of eight and part of another) and of as many
// as a call takes.
TEST(VoiceLanes, EveryWidthGivesTheScalarBits) {
    for (Variant variant :
         {Variant::kAsTable, Variant::kPlainTaps, Variant::kLowTap, Variant::kNoiseFirst}) {
        const std::vector<float> scalar = renderVoices(1, 1, variant);
        ASSERT_TRUE(std::any_of(scalar.begin(), scalar.end(), [](float x) { return x != 0.0f; }));
        for (int width : {4, 8, 16}) {
            if (setVectorWidth(width) != width) continue;
            const int capacity = voiceGroupCapacity();
            for (int size : {std::min(8, capacity), width, std::min(13, capacity), capacity}) {
                const std::vector<float> lanes = renderVoices(width, size, variant);
                ASSERT_EQ(lanes.size(), scalar.size());
                for (size_t i = 0; i < scalar.size(); ++i) {
                    ASSERT_EQ(std::memcmp(&lanes[i], &scalar[i], sizeof(float)), 0)
                        << "variant " << static_cast<int>(variant) << " width " << width
                        << " in calls of " << size << " value " << i << ": " << lanes[i] << " vs "
                        << scalar[i];
                }
            }
        }
    }
    setVectorWidth(16);
}

}  // namespace
