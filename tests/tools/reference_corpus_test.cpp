// The reference corpus renders to the hashes stored beside the tests: any
// change that moves one output bit of one unit variant fails here by name.
// A change meant to alter the sound rewrites the file with
// `bitcheck hashes tests/reference/corpus_hashes.txt` and says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "tools/songtools/reference_corpus.h"
#include "voice/lane_width.h"

namespace {

std::map<std::string, std::string> storedHashes() {
    std::ifstream file(std::string(NUVRAK_SOURCE_DIR) + "/tests/reference/corpus_hashes.txt");
    std::map<std::string, std::string> hashes;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, hash;
        fields >> name >> hash;
        hashes[name] = hash;
    }
    return hashes;
}

// The stored hashes hold for every lane width the processor offers: one
// voice at a time, four voices in SSE2 lanes, eight in AVX2 lanes, and
// with AVX-512 the filters of sixteen voices in its lanes and the units
// that run over time sixteen samples at a time; on the calling thread as
// the player renders, and on three threads as the offline tools do (voice
// chains as wide as the lane groups, the strips and master bus beside).
class ReferenceCorpusAtWidth : public testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override { width_ = setLaneWidth(std::get<0>(GetParam())); }
    void TearDown() override { setLaneWidth(16); }
    int width_ = 0;
};

TEST_P(ReferenceCorpusAtWidth, EverySongRendersToItsStoredHash) {
    const auto [width, threads] = GetParam();
    if (width_ != width) GTEST_SKIP() << "the processor has no " << width << " lanes";
    const std::map<std::string, std::string> stored = storedHashes();
    const std::vector<corpus::ReferenceSong> songs = corpus::referenceSongs();
    ASSERT_EQ(stored.size(), songs.size()) << "the hash file and the corpus list differ";
    for (const corpus::ReferenceSong& song : songs) {
        const std::vector<float> frames = corpus::renderReference(song, threads);
        // A song that renders nothing would pin a hash of silence.
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](float x) { return x != 0.0f; }))
            << song.name << " is silent";
        const auto it = stored.find(song.name);
        ASSERT_NE(it, stored.end()) << song.name << " has no stored hash";
        EXPECT_EQ(corpus::renderHash(frames), it->second) << song.name << " on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(LaneWidths, ReferenceCorpusAtWidth,
                         testing::Combine(testing::Values(1, 4, 8, 16), testing::Values(1, 3)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "width" + std::to_string(std::get<0>(info.param)) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Folded modes are the same unit path, so their renders agree bit for bit:
// filter modes 6 and 7 bypass as 0 does, and an oscillator that is off
// ignores its ring flag.
TEST(ReferenceCorpus, AliasedVariantsRenderAlike) {
    std::map<std::string, std::string> hashes;
    for (const corpus::ReferenceSong& song : corpus::referenceSongs()) {
        if (song.name.rfind("filter-single-mode", 0) == 0 || song.name.rfind("osc-off", 0) == 0)
            hashes[song.name] = corpus::renderHash(corpus::renderReference(song));
    }
    EXPECT_EQ(hashes["filter-single-mode6"], hashes["filter-single-mode0"]);
    EXPECT_EQ(hashes["filter-single-mode7"], hashes["filter-single-mode0"]);
    EXPECT_NE(hashes["filter-single-mode1"], hashes["filter-single-mode0"]);
    EXPECT_EQ(hashes["osc-off-ring"], hashes["osc-off"]);
    EXPECT_EQ(hashes["osc-off-ring-sync"], hashes["osc-off-sync"]);
}

}  // namespace
