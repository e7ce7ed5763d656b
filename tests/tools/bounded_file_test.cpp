// The tools' bounded file reader: what it refuses (directories, endless
// devices, files past the limit, missing paths) and that a file of exactly
// the limit comes back whole.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/songtools/bounded_file.h"

namespace {

struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        char pattern[] = "/tmp/bounded_file_test.XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TemporaryFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string fileOf(const std::string& folder, size_t bytes) {
    std::string path = folder + "/f" + std::to_string(bytes);
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) out.put(char(i * 7));
    return path;
}

TEST(BoundedFile, ReadsAFileUpToTheLimitWhole) {
    TemporaryFolder folder;
    for (size_t bytes : {size_t(0), size_t(1), size_t(100000), size_t(200000)}) {
        BoundedFile file = readBoundedFile(fileOf(folder.path, bytes), 200000);
        ASSERT_TRUE(file.ok) << bytes << ": " << file.error;
        ASSERT_EQ(file.bytes.size(), bytes);
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(file.bytes[i], uint8_t(i * 7)) << i;
    }
}

struct Refusal {
    const char* what;
    std::string path;
    const char* message;  // a part of the error
};

TEST(BoundedFile, RefusesWhatCannotBeASong) {
    TemporaryFolder folder;
    const Refusal cases[] = {
        {"a directory", folder.path, "is a directory"},
        {"one byte past the limit", fileOf(folder.path, 200001), "larger than 200000 bytes"},
        {"an endless device", "/dev/zero", "does not end"},
        {"a missing file", folder.path + "/none", "cannot read"},
    };
    for (const Refusal& c : cases) {
        BoundedFile file = readBoundedFile(c.path, 200000);
        EXPECT_FALSE(file.ok) << c.what;
        EXPECT_TRUE(file.bytes.empty()) << c.what;
        EXPECT_NE(file.error.find(c.path), std::string::npos) << c.what << ": " << file.error;
        EXPECT_NE(file.error.find(c.message), std::string::npos) << c.what << ": " << file.error;
    }
}

// A FIFO nobody writes to opens at once and reads as empty instead of
// blocking the tool.
TEST(BoundedFile, FifoWithoutWriterDoesNotBlock) {
    TemporaryFolder folder;
    std::string fifo = folder.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BoundedFile file = readBoundedFile(fifo, 1000);
    EXPECT_TRUE(file.ok) << file.error;
    EXPECT_TRUE(file.bytes.empty());
}

}  // namespace
