// Moving a finished file over its target: a target that exists is replaced
// (the C library's rename refuses that on Windows), and a move that cannot
// happen leaves both files as they were.

#include "tools/songtools/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string path(const char* name) { return ::testing::TempDir() + "replace_file_test_" + name; }

void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReplaceFile, MovesOntoAMissingOrAnExistingTarget) {
    const std::string from = path("from");
    const std::string to = path("to");
    std::remove(to.c_str());
    write(from, "first");
    ASSERT_TRUE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(read(to), "first");
    EXPECT_EQ(read(from), "<missing>");

    write(from, "second");
    ASSERT_TRUE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(read(to), "second");
    EXPECT_EQ(read(from), "<missing>");
    std::remove(to.c_str());
}

TEST(ReplaceFile, AMissingSourceFailsAndLeavesTheTarget) {
    const std::string from = path("absent");
    const std::string to = path("kept");
    std::remove(from.c_str());
    write(to, "kept");
    errno = 0;
    EXPECT_FALSE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read(to), "kept");
    std::remove(to.c_str());
}

}  // namespace
