// The tools' output writer: a finished file moved over its target (the C
// library's rename refuses that on Windows), a temporary file that nothing
// left under a likely name can redirect or destroy, names up to the longest
// a file system allows, concurrent writers that never mix their files,
// devices and pipes written directly with their errors reported, and the
// same-file test that keeps a tool from writing over its input.

#include "tools/songtools/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A folder of its own per test, removed with the files left in it.
struct Folder {
    std::string path;
    explicit Folder(const char* name) {
        path = ::testing::TempDir() + "replace_file_test_" + name + "_" + std::to_string(::getpid()) + "/";
#if defined(_WIN32)
        ::mkdir(path.c_str());
#else
        ::mkdir(path.c_str(), 0777);
#endif
    }
    ~Folder() {
        for (const std::string& name : namesIn(path)) std::remove((path + name).c_str());
        ::rmdir(path.c_str());
    }
};

void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReplaceFile, MovesOntoAMissingOrAnExistingTarget) {
    Folder folder("move");
    const std::string from = folder.path + "from";
    const std::string to = folder.path + "to";
    write(from, "first");
    ASSERT_TRUE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(read(to), "first");
    EXPECT_EQ(read(from), "<missing>");

    write(from, "second");
    ASSERT_TRUE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(read(to), "second");
    EXPECT_EQ(read(from), "<missing>");
}

TEST(ReplaceFile, AMissingSourceFailsAndLeavesTheTarget) {
    Folder folder("missing");
    const std::string from = folder.path + "absent";
    const std::string to = folder.path + "kept";
    write(to, "kept");
    errno = 0;
    EXPECT_FALSE(replaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read(to), "kept");
}

// A file someone left where the old writer put its temporary file
// (OUT.partial) is neither written nor removed.
TEST(WriteFileReplacing, LeavesAFileUnderTheOldTemporaryNameAlone) {
    Folder folder("partial");
    const std::string out = folder.path + "out.bin";
    write(out + ".partial", "someone's file");
    std::string error;
    ASSERT_TRUE(writeFileReplacing(out, "song", &error)) << error;
    EXPECT_EQ(read(out), "song");
    EXPECT_EQ(read(out + ".partial"), "someone's file");
}

// A writer that cannot create its file leaves nothing and says why.
TEST(WriteFileReplacing, FailsWithAReasonAndLeavesNothing) {
    Folder folder("fail");
    struct Case {
        std::string output;
        std::string message;
    } cases[] = {
        {folder.path + "absent/out.bin", std::strerror(ENOENT)},
        {folder.path, "is a directory"},
        {folder.path + "absent/", "names a folder"},
        {"", "has no name"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writeFileReplacing(c.output, "bytes", &error)) << c.output;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.output << ": " << error;
    }
    EXPECT_EQ(read(folder.path + "absent"), "<missing>");
}

// Two writers onto one output at once: each write replaces the file with
// the whole of its bytes, never a mixture or a cut file, and no temporary
// file is left.
TEST(WriteFileReplacing, ConcurrentWritersNeverMixTheirFiles) {
    Folder folder("concurrent");
    const std::string out = folder.path + "out.bin";
    const std::string a(200000, 'a'), b(300000, 'b');
    bool failed[2] = {false, false};
    auto writer = [&](const std::string& bytes, bool& failure) {
        for (int i = 0; i < 40; ++i) failure = !writeFileReplacing(out, bytes) || failure;
    };
    std::thread first(writer, std::cref(a), std::ref(failed[0]));
    std::thread second(writer, std::cref(b), std::ref(failed[1]));
    first.join();
    second.join();
    EXPECT_FALSE(failed[0] || failed[1]);
    const std::string result = read(out);
    EXPECT_TRUE(result == a || result == b) << result.size() << " bytes";
    EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"out.bin"});
}

TEST(SameFile, TellsTheSameFileFromAnother) {
    Folder folder("same");
    const std::string a = folder.path + "a", b = folder.path + "b";
    write(a, "a");
    write(b, "b");
    EXPECT_TRUE(sameFile(a, a));
    EXPECT_TRUE(sameFile(a, folder.path + "./a"));
    EXPECT_FALSE(sameFile(a, b));
    EXPECT_FALSE(sameFile(a, folder.path + "absent"));
    EXPECT_FALSE(sameFile(folder.path + "absent", folder.path + "absent"));
}

#if !defined(_WIN32)

bool isFifo(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISFIFO(s.st_mode);
}

// A link planted at the old temporary name pointed the write at any file;
// now the victim keeps its bytes and the link stays a link.
TEST(WriteFileReplacing, NeverFollowsALinkBesideTheTarget) {
    Folder folder("link");
    const std::string out = folder.path + "out.bin", victim = folder.path + "victim.txt";
    write(victim, "victim");
    ASSERT_EQ(::symlink(victim.c_str(), (out + ".partial").c_str()), 0);
    std::string error;
    ASSERT_TRUE(writeFileReplacing(out, "song", &error)) << error;
    EXPECT_EQ(read(out), "song");
    EXPECT_EQ(read(victim), "victim");
    struct stat s {};
    ASSERT_EQ(::lstat((out + ".partial").c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));
}

// A target that is a link to a regular file: the file it names gets the
// bytes, in one step, and the link stays.
TEST(WriteFileReplacing, ReplacesTheFileALinkNames) {
    Folder folder("through");
    const std::string file = folder.path + "file.bin", link = folder.path + "link.bin";
    write(file, "old");
    ASSERT_EQ(::symlink("file.bin", link.c_str()), 0);
    ASSERT_TRUE(writeFileReplacing(link, "new"));
    EXPECT_EQ(read(file), "new");
    struct stat s {};
    ASSERT_EQ(::lstat(link.c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));
}

// Names of 241 to 255 bytes, the longest a file system takes, are written
// like any other; the temporary file's name never grows past that.
TEST(WriteFileReplacing, TakesNamesUpToTheLongest) {
    Folder folder("long");
    for (size_t length : {241, 250, 255}) {
        const std::string out = folder.path + std::string(length, 'n');
        std::string error;
        EXPECT_TRUE(writeFileReplacing(out, "long", &error)) << length << ": " << error;
        EXPECT_EQ(read(out), "long") << length;
        ::unlink(out.c_str());
    }
    EXPECT_TRUE(namesIn(folder.path).empty());
}

// A new file gets the mode a shell's redirection would give it.
TEST(WriteFileReplacing, GivesANewFileTheUmasksMode) {
    Folder folder("mode");
    const mode_t before = ::umask(027);
    const bool written = writeFileReplacing(folder.path + "out.bin", "x");
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat s {};
    ASSERT_EQ(::stat((folder.path + "out.bin").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0640u);
}

// A pipe is written, not replaced by a file beside it; /dev/full reports
// the disk-full error and stays the device. (The pipe comes first: a writer
// that replaced it would replace /dev/full as well when run as root.)
TEST(WriteFileReplacing, WritesPipesAndDevicesDirectly) {
    Folder folder("fifo");
    const std::string fifo = folder.path + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const std::string bytes(100000, 'p');
    std::string error;
    const bool written = writeFileReplacing(fifo, bytes, &error);
    if (!written) {
        // Let the reader go.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received, bytes);
    ASSERT_TRUE(isFifo(fifo)) << "the pipe was replaced by a file";
    EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"fifo"});

    EXPECT_FALSE(writeFileReplacing("/dev/full", bytes, &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    struct stat s {};
    ASSERT_EQ(::stat("/dev/full", &s), 0);
    EXPECT_TRUE(S_ISCHR(s.st_mode));
    EXPECT_TRUE(writeFileReplacing("/dev/null", bytes, &error)) << error;
}

TEST(SameFile, SeesThroughHardAndSymbolicLinks) {
    Folder folder("links");
    const std::string a = folder.path + "a";
    write(a, "a");
    ASSERT_EQ(::link(a.c_str(), (folder.path + "hard").c_str()), 0);
    ASSERT_EQ(::symlink("a", (folder.path + "soft").c_str()), 0);
    EXPECT_TRUE(sameFile(a, folder.path + "hard"));
    EXPECT_TRUE(sameFile(folder.path + "soft", a));
}

#endif

}  // namespace
