// The loader against valid and malformed images. Every malformed image is
// handed over in a heap block of exactly its length, so that a read past
// the end shows up under AddressSanitizer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "player/song_image.h"
#include "tools/songtools/song_writer.h"

namespace {

// Builds song images with the writer, parses them and checks the result code, 1 for accepted and 0
// for refused, with the counts and pointers left in ParsedSong. Malformed images are valid ones
// cut short or with bytes overwritten, or are written from a description that breaks a limit.
// Offsets are worked out by hand from the layout: a 12-byte header, global events, sixteen
// channels, then global block, patch data and speech block, each behind a 4-byte size. Parsed
// pointers lead into the image, so it must outlive the checks that follow them.
std::vector<uint8_t> minimalBank() {
    return writePatchBank({PatchDescription{}});
}

// Offsets in other tests depend on these contents: one global event of 10 bytes and two unused
// channels of 4 bytes each put channel 2 at 12 + 10 + 4 + 4 = 30. Adding an event or using a lower
// channel moves it.
SongDescription smallSong() {
    SongDescription song;
    song.ticksPerQuarter = 128;
    song.songLength = 4096;
    song.globalEvents = {{0, 371519}};
    song.channels[2].notes = {{0, 60, 100}, {64, 60, 0}};
    song.channels[2].programs = {{0, 1}};
    song.channels[2].controllers[6] = {{0, 100}};
    song.globalBlock.assign(22, 0);
    song.patchData = writePatchBank({PatchDescription{}, PatchDescription{}});
    song.texts = {"!aa_ ", "sh"};
    return song;
}

// A copy of the image on the heap with nothing after its last byte.
struct ExactImage {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length;
    // n may be less than the data's size but not more, since memcpy reads n bytes from it. For n
    // == 0 one byte is allocated while length stays 0.
    explicit ExactImage(const std::vector<uint8_t>& data, size_t n)
        : bytes(new uint8_t[n == 0 ? 1 : n]), length(n) {
        std::memcpy(bytes.get(), data.data(), n);
    }
    // The view borrows the heap block. A temporary ExactImage lives until the end of the full
    // expression, enough for one parseSong call; a test that reads through parsed pointers
    // afterwards needs a named one.
    SongImage image() const { return SongImage{bytes.get(), length}; }
};

// Overwrites four bytes in place, lowest byte first: 8191 = 0x1FFF becomes FF 1F 00 00. The image
// must already reach to at + 4.
void putU32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

// Offset of the speech block's size word: the image ends with it and its block.
size_t speechSizeOffset(const std::vector<uint8_t>& image, uint32_t speechSize) {
    return image.size() - speechSize - 4;
}

TEST(SongImage, ParsesAllSectionsOfAValidImage) {
    auto bytes = writeSongImage(smallSong());
    ExactImage exact(bytes, bytes.size());
    static ParsedSong parsed{};
    ASSERT_EQ(parseSong(exact.image(), parsed), 1);
    EXPECT_EQ(parsed.ticksPerQuarter, 128u);
    // The divisor is 128 ticks per quarter times 10000.
    EXPECT_EQ(parsed.tickDivisor, 1280000u);
    EXPECT_EQ(parsed.songLength, 4096u);
    EXPECT_EQ(parsed.globalEventCount, 1u);
    EXPECT_EQ(parsed.channels[2].noteCount, 2u);
    EXPECT_EQ(parsed.channels[2].programCount, 1u);
    EXPECT_EQ(parsed.channels[2].controllers[6].count, 1u);
    EXPECT_EQ(parsed.channels[0].noteCount, 0u);
    EXPECT_STREQ(parsed.textSlots[0], "!aa_ ");
    EXPECT_STREQ(parsed.textSlots[1], "sh");
    // The global block is the 22 bytes right before the patch data's size word.
    EXPECT_EQ(parsed.globalBlock + 22 + 4, parsed.patchData);
}

TEST(SongImage, EveryTruncationIsRejectedWithoutReadingPastTheEnd) {
    auto bytes = writeSongImage(smallSong());
    // The longest cut lacks a single byte. As the speech block comes last, its size word then
    // promises one byte more than the image has.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ExactImage exact(bytes, n);
        ParsedSong parsed{};
        EXPECT_EQ(parseSong(exact.image(), parsed), 0) << "truncated to " << n << " bytes";
    }
}

TEST(SongImage, SixteenUnusedChannelsTakeSixtyFourBytes) {
    SongDescription song;
    song.patchData = minimalBank();
    auto bytes = writeSongImage(song);
    static ParsedSong parsed{};
    ExactImage exact(bytes, bytes.size());
    ASSERT_EQ(parseSong(exact.image(), parsed), 1);
    // header 12, no global events, 16 x 4 channel bytes, then the global size word
    EXPECT_EQ(parsed.globalBlock, parsed.globalEvents + 64 + 4);
}

TEST(SongImage, BlockSizeLimits) {
    struct Case {
        size_t globalSize;
        size_t patchSize;
        int expected;
    } cases[] = {
        {16384, 90, 1},
        {16385, 90, 0},
        {22, 1048576, 1},
        {22, 1048577, 0},
    };
    for (const Case& c : cases) {
        SongDescription song;
        song.globalBlock.assign(c.globalSize, 0);
        song.patchData = minimalBank();
        // The bank's one patch stays intact and only zeros are added behind it, so the size alone
        // decides. Both limits are inclusive: 16384 and 1048576 pass, one byte more does not.
        song.patchData.resize(c.patchSize, 0);
        auto bytes = writeSongImage(song);
        auto parsed = std::make_unique<ParsedSong>();
        EXPECT_EQ(parseSong(ExactImage(bytes, bytes.size()).image(), *parsed), c.expected)
            << c.globalSize << " / " << c.patchSize;
    }
}

TEST(SongImage, NegativeBlockSizesAreRejected) {
    SongDescription song;
    song.globalBlock.assign(22, 0);
    song.patchData = minimalBank();
    auto bytes = writeSongImage(song);
    // With no global events and sixteen unused channels the global size word sits at byte 76. The
    // patch size word follows the 22-byte block at 76 + 4 + 22 = 102.
    size_t globalSizeAt = 12 + 64;
    auto broken = bytes;
    // As signed 32-bit numbers the two sizes are the lowest value and -1, so a signed comparison
    // against the upper limit alone would let them through.
    putU32(broken, globalSizeAt, 0x80000000u);
    ParsedSong parsed{};
    EXPECT_EQ(parseSong(ExactImage(broken, broken.size()).image(), parsed), 0);
    // Start again from the valid bytes, so that the second refusal is due to the patch size alone.
    broken = bytes;
    putU32(broken, globalSizeAt + 4 + 22, 0xFFFFFFFFu);
    EXPECT_EQ(parseSong(ExactImage(broken, broken.size()).image(), parsed), 0);
}

TEST(SongImage, SpeechSizeOf8191IsABlockAnd8192IsAbsent) {
    SongDescription song;
    song.patchData = minimalBank();
    song.texts = {"aa"};
    auto bytes = writeSongImage(song);
    // Grow the speech block to 8191 bytes: the text stays zero-terminated.
    uint32_t speechSize = 4 + 4 + 3;
    // The 11 bytes are the text count, one offset and "aa" with its zero. The size word keeps its
    // place when the block grows, because bytes are added only behind it.
    size_t sizeAt = speechSizeOffset(bytes, speechSize);
    bytes.resize(sizeAt + 4 + 8191, 0);
    putU32(bytes, sizeAt, 8191);
    static ParsedSong parsed{};
    ExactImage withBlock(bytes, bytes.size());
    ASSERT_EQ(parseSong(withBlock.image(), parsed), 1);
    EXPECT_STREQ(parsed.textSlots[0], "aa");

    bytes.resize(sizeAt + 4 + 8192, 0);
    putU32(bytes, sizeAt, 8192);
    ExactImage withoutBlock(bytes, bytes.size());
    ASSERT_EQ(parseSong(withoutBlock.image(), parsed), 1);
    // The record still held "aa" from the parse before. A size of 8192 is no error, but it resets
    // every slot to a single space.
    for (const char* slot : parsed.textSlots) EXPECT_STREQ(slot, " ");
}

TEST(SongImage, OneTextAtOffsetEightFollowsTheOffsetTable) {
    SongDescription song;
    song.patchData = minimalBank();
    song.texts = {"!DHAX_ "};
    auto bytes = writeSongImage(song);
    static ParsedSong parsed{};
    ExactImage exact(bytes, bytes.size());
    ASSERT_EQ(parseSong(exact.image(), parsed), 1);
    // Four bytes of text count and four for the single offset put the text at 8.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(parsed.textSlots[0]), parsed.speechBlock + 8);
    EXPECT_EQ(parsed.textSlots[1], nullptr);  // fresh record: slots past T stay empty
}

TEST(SongImage, SlotsPastTheTextCountKeepTheirPreviousContents) {
    SongDescription two;
    two.patchData = minimalBank();
    two.texts = {"aa", "iy"};
    SongDescription one = two;
    one.texts = {"uw"};
    auto first = writeSongImage(two);
    auto second = writeSongImage(one);
    // Both images go into the same record. The second has one text and rewrites slot 0, while slot
    // 1 still points into the first image, which must stay alive until the last check.
    static ParsedSong parsed{};
    ASSERT_EQ(parseSong(SongImage{first.data(), first.size()}, parsed), 1);
    ASSERT_EQ(parseSong(SongImage{second.data(), second.size()}, parsed), 1);
    EXPECT_STREQ(parsed.textSlots[0], "uw");
    EXPECT_STREQ(parsed.textSlots[1], "iy");
}

// Damaged speech blocks: each case edits the block of a song with two texts
// and says which slots must fall back to the one-space text.
TEST(SongImage, DamagedSpeechBlocksAreRejected) {
    SongDescription song;
    song.patchData = minimalBank();
    song.texts = {"aa", "iy"};
    const auto bytes = writeSongImage(song);
    const uint32_t speechSize = 4 + 8 + 3 + 3;
    // Inside these 18 bytes the count is at 0, the offsets at 4 and 8, "aa" at 12 and "iy" at 15,
    // with the last zero at 17.
    const size_t block = bytes.size() - speechSize;

    struct Case {
        const char* what;
        size_t at;  // offset inside the speech block
        uint32_t value;
        bool slot0Default;
        bool slot1Default;
    } cases[] = {
        {"offset past the block", 4, speechSize, true, false},
        {"offset far past the block", 8, 0xFFFFFFF0u, false, true},
        {"text runs to the block's end", 8, speechSize - 1, false, true},
    };
    for (const Case& c : cases) {
        auto broken = bytes;
        if (std::strcmp(c.what, "text runs to the block's end") == 0)
            broken.back() = 'x';  // the last text loses its terminator
        // Offset 18 is the first one outside the block. Offset 17 is still inside, so that case
        // fails only because the byte there is now 'x' and no zero follows before the block ends.
        putU32(broken, block + c.at, c.value);
        static ParsedSong parsed{};
        ExactImage exact(broken, broken.size());
        EXPECT_EQ(parseSong(exact.image(), parsed), 0) << c.what;
        // A refused song still has readable slots: the damaged text becomes one space and the
        // intact one stays. The slots are read here, so exact must still be alive.
        EXPECT_EQ(std::strcmp(parsed.textSlots[0], " ") == 0, c.slot0Default) << c.what;
        EXPECT_EQ(std::strcmp(parsed.textSlots[1], " ") == 0, c.slot1Default) << c.what;
    }

    // The offset table takes four bytes per text: 257 texts need 1028 bytes in an 18-byte block.
    // In 32 bits 4 x 0x40000000 wraps to 0, as does 4 + 4 x 0xFFFFFFFF, so a wrapped table size
    // would seem to fit.
    for (uint32_t count : {257u, 0x40000000u, 0xFFFFFFFFu}) {
        auto broken = bytes;
        putU32(broken, block, count);
        ParsedSong parsed{};
        EXPECT_EQ(parseSong(ExactImage(broken, broken.size()).image(), parsed), 0) << count;
    }
}

TEST(SongImage, HugeCountsAreRejected) {
    const auto bytes = writeSongImage(smallSong());
    // globalEventCount, then the first used channel's note, program and
    // controller counts.
    size_t channel2 = 12 + 10 + 4 + 4;
    // The note count at byte 30 and two notes of 5 bytes put the program count at 44.
    size_t programCountAt = channel2 + 4 + 2 * 5;
    for (size_t at : {size_t(8), channel2, programCountAt}) {
        // 0x00100000 entries simply outrun the image. 0x33333334 is chosen for its product: times
        // 5 it is 2^32 + 4, which wraps to 4 in 32 bits, and times 10 it wraps to 8.
        for (uint32_t count : {0x00100000u, 0x33333334u, 0xFFFFFFFFu}) {
            auto broken = bytes;
            putU32(broken, at, count);
            ParsedSong parsed{};
            EXPECT_EQ(parseSong(ExactImage(broken, broken.size()).image(), parsed), 0)
                << "count " << count << " at " << at;
        }
    }
}

TEST(SongImage, ProgramsMustNameCompletePatches) {
    SongDescription song = smallSong();
    song.patchData = minimalBank();  // 90 bytes: no table entry for program 30
    song.channels[2].programs = {{0, 30}};
    auto bytes = writeSongImage(song);
    ParsedSong parsed{};
    EXPECT_EQ(parseSong(ExactImage(bytes, bytes.size()).image(), parsed), 0);

    // A Patch whose modulation list runs past the bank.
    song.channels[2].programs.clear();
    song.patchData = minimalBank();
    // The bank is 4 bytes of table and an 86-byte patch, so this is its last byte. A list length
    // of 200 here leaves no room for even one entry.
    song.patchData[4 + 85] = 200;
    bytes = writeSongImage(song);
    EXPECT_EQ(parseSong(ExactImage(bytes, bytes.size()).image(), parsed), 0);

    // An empty bank cannot serve even program 0.
    song.patchData.clear();
    bytes = writeSongImage(song);
    EXPECT_EQ(parseSong(ExactImage(bytes, bytes.size()).image(), parsed), 0);
}

TEST(SongImage, TickDivisorOfZeroIsRejected) {
    // Zero gives a zero divisor directly. 0x10000000 x 10000 is 625 x 2^32, which wraps to 0 in 32
    // bits, so the product has to be checked and not just the input.
    for (uint32_t ticksPerQuarter : {0u, 0x10000000u}) {
        SongDescription song;
        song.ticksPerQuarter = ticksPerQuarter;
        song.patchData = minimalBank();
        auto bytes = writeSongImage(song);
        ParsedSong parsed{};
        EXPECT_EQ(parseSong(ExactImage(bytes, bytes.size()).image(), parsed), 0) << ticksPerQuarter;
    }
}

}  // namespace
