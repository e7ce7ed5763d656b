// Channel 16 through the whole player: the channel's own voices excite the
// formant network, the text waits for the channel's notes, and the frequency
// content of the rendered song follows the vowel being spoken.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "player/song_player.h"
#include "tools/songtools/song_writer.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// A narrow pulse at 110 Hz is rich in harmonics, so the formants have
// something to shape.
PatchDescription pulsePatch() {
    PatchDescription patch;
    auto& p = patch.params;
    p[0] = 64;
    p[1] = 64;
    p[2] = 2;   // pulse
    p[4] = 64;
    p[5] = 64;
    p[6] = 24;  // narrow pulse
    p[7] = 100;
    for (int i : {10, 11, 16, 17, 27}) p[i] = 64;
    p[29] = 32;
    for (int env : {32, 38}) {
        p[env + 2] = 127;  // sustain level, attack and decay at once
        p[env + 3] = 64;   // held
        p[env + 5] = 127;
    }
    p[59] = 127;
    p[68] = 64;
    p[69] = 64;
    p[84] = 4;
    return patch;
}

// Energy of a signal around one frequency (Goertzel), summed over the
// harmonics of 110 Hz that fall in [low, high].
double bandEnergy(const std::vector<float>& x, double low, double high) {
    double total = 0;
    for (double f = 110.0; f <= high; f += 110.0) {
        if (f < low) continue;
        double w = 2.0 * kPi * f / kRate, c = 2.0 * std::cos(w), s1 = 0, s2 = 0;
        for (float v : x) {
            double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        total += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total;
}

std::vector<float> leftChannel(const std::vector<float>& stereo, double from, double to) {
    std::vector<float> out;
    for (size_t i = size_t(from * kRate); i < size_t(to * kRate); ++i) out.push_back(stereo[2 * i]);
    return out;
}

TEST(SpeechChannel, FormantsFollowTheTextOnTheChannelsNotes) {
    SongDescription song;
    song.ticksPerQuarter = 128;  // default tempo: 256 ticks are one second
    song.globalBlock.assign(22, 0);
    song.globalBlock[4] = 64;    // global delay off
    song.globalBlock[5] = 64;
    song.globalBlock[12] = 127;  // high cut off
    song.patchData = writePatchBank({pulsePatch()});
    // Each word waits for a note-on, speaks, then holds its last frame
    // until the note-off. The reader reaches its first wait at the first
    // block, so the first note comes a little later: a note-on that finds no
    // wait pending is not remembered. (The song's first event point is always
    // processed at frame 0, hence the controller event at tick 0.)
    song.texts = {"!aa_ !iy_ "};
    song.channels[15].notes = {{32, 45, 100}, {256, 45, 0}, {384, 45, 100}, {640, 45, 0}};
    song.channels[15].controllers[6] = {{0, 127}};

    auto image = writeSongImage(song);
    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(3);
    SongPlayer& player = SongPlayer::instance();
    player.open(SongImage{image.data(), image.size()}, nullptr);
    ASSERT_EQ(player.parseResult, 1);
    player.play();
    std::vector<float> out(size_t(2 * 2.6 * kRate));
    renderAudio(nullptr, out.data(), int(out.size() / 2));

    auto aa = leftChannel(out, 0.4, 0.9);
    auto iy = leftChannel(out, 1.9, 2.4);
    // "aa" has its first two formants near 790 and 880 Hz, "iy" near 250
    // and 2320 Hz: the share of energy around 2.3 kHz against 0.8 kHz must
    // swing by a large factor between the two.
    double aaRatio = bandEnergy(aa, 2100, 2550) / bandEnergy(aa, 650, 1000);
    double iyRatio = bandEnergy(iy, 2100, 2550) / bandEnergy(iy, 650, 1000);
    EXPECT_GT(iyRatio, 8.0 * aaRatio) << "aa " << aaRatio << " iy " << iyRatio;
    EXPECT_GT(bandEnergy(iy, 200, 350), bandEnergy(iy, 650, 1000));
    EXPECT_GT(bandEnergy(aa, 650, 1000), bandEnergy(aa, 200, 350));

    // Between the words (after the note-off, before the next note-on) the
    // channel's voice is released and the text waits: next to nothing sounds.
    double held = 0, gap = 0;
    for (float v : leftChannel(out, 0.5, 0.9)) held += double(v) * v;
    for (float v : leftChannel(out, 1.2, 1.45)) gap += double(v) * v;
    EXPECT_LT(gap / 0.25, 1e-3 * held / 0.4);
}

}  // namespace
