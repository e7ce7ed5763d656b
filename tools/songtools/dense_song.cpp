/*
 * Builds a fixed, repeatable load for the synthesiser: every channel has its own patch and strikes
 * two keys per round. The load comes in two forms, live through start followed by playRequest with
 * rising request numbers, or as a song image from songImage. Both take keys from note() and use
 * the same velocities, but they release differently: the song ends each round's keys at the next
 * strike, while the live form leaves them held until the same key returns.
 */
#include "tools/songtools/dense_song.h"

namespace dense {

namespace {

// The round moves each key through three neighbouring semitones, while a channel's two keys lie 7
// apart, so they do not meet in any round. Channel 15, second key, round 2 gives 36 + 45 + 7 + 2 =
// 90, within the MIDI range.
uint8_t note(int c, int k, int round) {
    return static_cast<uint8_t>(36 + 3 * c + 7 * k + (round % 3));
}

}  // namespace

PatchDescription patch(int c) {
    PatchDescription p;
    auto& v = p.params;
    v[0] = static_cast<uint8_t>(16 + 6 * c);  // pan
    v[1] = 64;
    const uint8_t oscModes[3] = {1, 2, static_cast<uint8_t>(c % 2 ? 4 : 5)};
    for (int k = 0; k < 3; ++k) {
        // Six bytes per oscillator, starting at 2, 8 and 14, so the three fill slots 2 to 19.
        const int o = 2 + 6 * k;
        v[o] = oscModes[k];
        v[o + 1] = 0;
        v[o + 2] = static_cast<uint8_t>(64 + 12 * (k == 1));
        v[o + 3] = static_cast<uint8_t>(60 + 4 * k);
        v[o + 4] = static_cast<uint8_t>(30 + 20 * k);
        v[o + 5] = 80;
    }
    v[20] = 1;  // filter 1 low-pass
    v[21] = 80;
    v[22] = 60;
    v[23] = 2;  // filter 2 band-pass
    v[24] = 90;
    v[25] = 70;
    v[26] = static_cast<uint8_t>(c % 2 ? 2 : 1);
    v[27] = 64;
    v[28] = static_cast<uint8_t>(1 + c % 9);  // distortion 1..9
    v[29] = 40;
    v[30] = 90;
    v[31] = 70;
    const uint8_t env[2][6] = {{10, 60, 100, 64, 50, 110}, {20, 70, 60, 64, 40, 127}};
    for (int e = 0; e < 2; ++e) {
        // Fills slots 32 to 43, six for each row.
        for (int k = 0; k < 6; ++k) v[32 + 6 * e + k] = env[e][k];
    }
    const uint8_t lfo[7] = {3, 0, 0, 70, 0, 2, 40};  // sine, bipolar
    for (int k = 0; k < 7; ++k) v[44 + k] = lfo[k];
    for (int k = 0; k < 7; ++k) v[51 + k] = lfo[k];
    // Has to follow the copy, which gave both groups the same seven values; this changes the first
    // byte of the second group from 3 to 1.
    v[51] = 1;
    v[58] = 0;

    v[59] = 0;    // channel gain from controller 7
    v[60] = 40;   // reverb send
    v[61] = 30;   // delay send
    v[62] = static_cast<uint8_t>(c % 2);
    v[63] = 40;   // boost
    v[64] = 2;    // clip
    v[65] = 36;
    v[66] = 110;
    v[67] = 64;
    const uint8_t chorus[7] = {90, 70, 20, 24, 60, 30, 80};
    for (int k = 0; k < 7; ++k) v[68 + k] = chorus[k];
    const uint8_t comp[9] = {2, 0, 1, 10, 90, 64, 20, 60, 64};
    for (int k = 0; k < 9; ++k) v[75 + k] = comp[k];
    v[84] = 2;

    p.mods = {{7, 127, 59}, {10, 100, 21}, {9, 90, 24}, {0, 80, 7}, {11, 80, 0}};
    return p;
}

std::vector<uint8_t> patchBank() {
    std::vector<PatchDescription> patches;
    // Patch c lands at index c, and both selectPrograms and songImage count on that when they send
    // program c on channel c.
    for (int c = 0; c < kChannelCount; ++c) patches.push_back(patch(c));
    return writePatchBank(patches);
}


void strikeAll(SynthEngine& engine, int round) {
    std::vector<uint8_t> stream;
    for (int c = 0; c < kChannelCount; ++c) {
        const uint8_t status = static_cast<uint8_t>(0x90 | c);
        for (int k = 0; k < 2; ++k) {
            const uint8_t n = note(c, k, round);
            // The note-off is for the key about to be struck, last used three rounds earlier. The
            // keys of the two rounds in between stay held, up to six per channel.
            stream.insert(stream.end(), {static_cast<uint8_t>(0x80 | c), n, 0});
            stream.insert(stream.end(), {status, n, static_cast<uint8_t>(70 + 3 * c)});
        }
    }
    // processMidi gets no length, so this byte has to end the stream.
    stream.push_back(0xFD);
    engine.processMidi(stream.data());
}

// A note-on with velocity 0 acts as the note-off. The round must be that of the strike; keys held
// from other rounds are not touched.
void releaseAll(SynthEngine& engine, int round) {
    std::vector<uint8_t> stream;
    for (int c = 0; c < kChannelCount; ++c) {
        for (int k = 0; k < 2; ++k) {
            stream.insert(stream.end(), {static_cast<uint8_t>(0x90 | c), note(c, k, round), 0});
        }
    }
    stream.push_back(0xFD);
    engine.processMidi(stream.data());
}

void selectPrograms(SynthEngine& engine) {
    std::vector<uint8_t> stream;
    for (int c = 0; c < kChannelCount; ++c) {
        stream.insert(stream.end(), {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(c)});
    }
    stream.push_back(0xFD);
    engine.processMidi(stream.data());
}

// The programs come last because they select patches from the bank given to init.
void start(SynthEngine& engine, const std::vector<uint8_t>& bank) {
    engine.init(bank.data(), kRate);
    engine.setGlobalParams(kGlobals);
    selectPrograms(engine);
}

std::vector<uint8_t> songImage(int seconds) {
    constexpr uint32_t kTicksPerStrike = 4 * 128;  // a whole note of 128-tick quarters
    SongDescription song;
    song.ticksPerQuarter = 128;
    song.globalEvents.push_back(TempoEvent{0, 500000});
    song.globalBlock.assign(std::begin(kGlobals), std::end(kGlobals));
    song.patchData = patchBank();
    // At 500000 microseconds per quarter, four quarters last 2 seconds. For 11 seconds this gives
    // 5 rounds and an end tick of 5 * 512 = 2560; below 2 seconds there are no notes.
    const int rounds = seconds / 2;
    const uint32_t endTick = uint32_t(rounds) * kTicksPerStrike;
    song.songLength = endTick;
    for (int c = 0; c < kChannelCount; ++c) {
        ChannelEvents& channel = song.channels[c];
        channel.programs.push_back(ValueEvent{0, static_cast<uint8_t>(c)});
        // Runs one pass beyond the last strike: that pass adds only the note-offs, at the end
        // tick, so no key is left sounding.
        for (int round = 0; round <= rounds; ++round) {
            const uint32_t tick = uint32_t(round) * kTicksPerStrike;
            for (int k = 0; k < 2; ++k) {
                if (round > 0) channel.notes.push_back(NoteEvent{tick, note(c, k, round - 1), 0});
                if (round < rounds)
                    channel.notes.push_back(NoteEvent{tick, note(c, k, round), static_cast<uint8_t>(70 + 3 * c)});
            }
        }
    }
    return writeSongImage(song);
}

void playRequest(SynthEngine& engine, int r, float* out) {
    // Request 0 strikes at once, before its frames are rendered. A caller that skips a multiple of
    // kStrikeEvery skips that round.
    if (r % kStrikeEvery == 0) strikeAll(engine, r / kStrikeEvery);
    engine.render(out, kRequestFrames, nullptr, 0);
}

}  // namespace dense
