/*
 * Builds a set of short songs that each exercise one part of the synthesizer, renders them offline
 * and condenses the resulting frames into a hash text. The cases are small functions that alter a
 * common base variant, so each song differs from the base only in what its case touches.
 * referenceSongs applies every case to a fresh base and has songImage write the result as a song
 * image. renderReference then plays such an image with a fixed seed, tail and request pattern, and
 * renderHash takes the floats it returns. Parameter offsets double as modulation targets, so the
 * offset constants serve both the patch bytes and the modulation lists.
 */
#include "tools/songtools/reference_corpus.h"

// Header-only use: nothing to link, on every target.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "tools/songtools/song_writer.h"

namespace corpus {

namespace {

// Voice parameter offsets.
constexpr int kOsc[3] = {2, 8, 14};  // mode, ring, transpose, detune, colour, level
// Three values each, directly after the last oscillator block, which covers 14 to 19. The blocks
// are contiguous, so an offset plus an index must stay inside its block or it lands in the next
// unit.
constexpr int kFilter[2] = {20, 23};  // mode, cutoff, resonance
constexpr int kRouting = 26;
constexpr int kBalance = 27;
// Same four-value layout as kStripDistortion, which lets setDistortion serve both units by offset.
constexpr int kDistortion = 28;       // mode, drive, A, B
// Six values each, 32 to 37 and 38 to 43, so the LFO blocks begin at 44.
constexpr int kEnv[2] = {32, 38};
constexpr int kLfo[2] = {44, 51};     // wave, key sync, one-shot, rate, start, polarity, amount
// The voice's own key sync switch, separate from the key sync value inside each LFO block.
constexpr int kKeySync = 58;
// Channel parameter offsets.
constexpr int kGain = 59;
constexpr int kReverbSend = 60;
constexpr int kDelaySend = 61;
constexpr int kOrder = 62;
constexpr int kBoost = 63;
constexpr int kStripDistortion = 64;
constexpr int kChorus = 68;           // amount, feedback, time L, time R, rate, depth, phase
constexpr int kCompressor = 75;       // mode, stereo, auto gain, lookahead, threshold, ratio,
                                      // attack, release, output gain
constexpr int kPolyphony = 84;

// Modulation sources.
constexpr uint8_t kVelocity = 0;
// For controllers the source number equals the controller number, while the song's controller
// lanes in songImage are indexed one lower.
constexpr uint8_t kCc1 = 1;
constexpr uint8_t kCc7 = 7;
constexpr uint8_t kEnv2 = 9;
constexpr uint8_t kLfo1 = 10;
constexpr uint8_t kLfo2 = 11;
constexpr uint8_t kKey = 12;

// Channels are indexed from 0, so 15 is the channel musicians call 16.
constexpr int kSpeechChannel = 15;

// Everything in which one song can differ from another. The phrase, tempo and length are fixed in
// songImage, so a case cannot change them here.
struct Variant {
    PatchDescription patch;
    // Master values by position: 0 to 3 reverb, 4 to 10 delay, 11 and 12 the master filters, 13 to
    // 21 the master compressor.
    std::array<uint8_t, 22> globals;
    int channel = 0;
    // When true, songImage adds events for controllers 1 and 7. They are heard through modulation
    // entries, which the case must add itself.
    bool controllers = false;
    std::vector<std::string> texts;
};

// A bright two-oscillator voice through a low-pass whose cutoff LFO 1
// sweeps; the strip passes at a fixed gain; every master unit is off.
Variant baseVariant() {
    // Parameters not set below keep the value PatchDescription starts with. Cases build on these
    // numbers, so changing one changes the song of each case that does not overwrite it, and with
    // it that song's hash.
    Variant v;
    auto& p = v.patch.params;
    p[0] = 64;
    p[1] = 64;
    const uint8_t osc[3][6] = {{1, 0, 64, 64, 20, 70}, {2, 0, 76, 70, 40, 40}, {0, 0, 64, 64, 64, 0}};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 6; ++i) p[kOsc[k] + i] = osc[k][i];
    }
    // Filter 2 gets settings too, although routing 0 leaves filter 1 alone in the path. Cases that
    // only switch the routing, such as filter-routing3, then find a usable second filter.
    p[kFilter[0]] = 1;
    p[kFilter[0] + 1] = 90;
    p[kFilter[0] + 2] = 50;
    p[kFilter[1]] = 2;
    p[kFilter[1] + 1] = 70;
    p[kFilter[1] + 2] = 80;
    p[kRouting] = 0;
    p[kBalance] = 64;
    p[kDistortion + 1] = 32;
    const uint8_t env[2][6] = {{4, 70, 90, 60, 60, 120}, {30, 60, 40, 64, 50, 127}};
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 6; ++i) p[kEnv[e] + i] = env[e][i];
    }
    const uint8_t lfo[2][7] = {{3, 0, 0, 80, 0, 2, 40}, {1, 1, 0, 60, 32, 0, 20}};
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 7; ++i) p[kLfo[l] + i] = lfo[l][i];
    }
    p[kGain] = 110;
    p[kChorus] = 64;
    p[kChorus + 1] = 64;
    p[kCompressor] = 0;
    p[kCompressor + 8] = 64;
    p[kPolyphony] = 4;
    // Each entry is source, amount, target. The targets here are 20 + 1 = 21, the cutoff of filter
    // 1, and 2 + 5 = 7, the level of oscillator 1. Cases append to this list, so both entries stay
    // active in them.
    v.patch.mods = {{kLfo1, 100, kFilter[0] + 1}, {kVelocity, 80, kOsc[0] + 5}};

    v.globals = {63, 64, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127, 0, 0, 0, 0, 64, 0, 0, 0, 64};
    return v;
}

using Tweak = std::function<void(Variant&)>;

// The tweak is stored here and runs later, in referenceSongs, after cases() has returned. It must
// therefore hold its own copies of loop values, which is why the parameterised lambdas capture by
// value.
struct Case {
    std::string name;
    Tweak tweak;
};

// Overwrites all six values of oscillator k, counted from 0, so nothing of the base setting for
// that oscillator survives.
void setOsc(Variant& v, int k, std::array<uint8_t, 6> values) {
    for (int i = 0; i < 6; ++i) v.patch.params[kOsc[k] + i] = values[i];
}

void setFilter(Variant& v, int k, uint8_t mode, uint8_t cutoff, uint8_t resonance) {
    v.patch.params[kFilter[k]] = mode;
    v.patch.params[kFilter[k] + 1] = cutoff;
    v.patch.params[kFilter[k] + 2] = resonance;
}

// Writes the mode and its three companions at offset, which is kDistortion for the voice or
// kStripDistortion for the strip. The mode indexes the table directly and must be 0 to 9. Mode 2
// at offset 64, for example, stores 2, 60, 100, 50 in parameters 64 to 67.
void setDistortion(Variant& v, int offset, uint8_t mode) {
    // Per mode: drive, A, B chosen to make the mode audible.
    static constexpr uint8_t kSettings[10][3] = {
        {32, 64, 64}, {70, 90, 80}, {60, 100, 50}, {40, 30, 20}, {32, 70, 0},
        {32, 80, 90}, {32, 70, 100}, {32, 60, 40}, {32, 75, 60}, {32, 85, 110},
    };
    auto& p = v.patch.params;
    p[offset] = mode;
    for (int i = 0; i < 3; ++i) p[offset + 1 + i] = kSettings[mode][i];
}

void setChorus(Variant& v, std::array<uint8_t, 7> values) {
    for (int i = 0; i < 7; ++i) v.patch.params[kChorus + i] = values[i];
}

void setCompressor(Variant& v, std::array<uint8_t, 9> values) {
    for (int i = 0; i < 9; ++i) v.patch.params[kCompressor + i] = values[i];
}

// Lists the cases in the order the songs will have. Names are assembled from the loop values and
// are the only label a song carries, so they have to stay distinct.
std::vector<Case> cases() {
    std::vector<Case> list;
    const char* oscNames[6] = {"off", "triangle", "pulse", "sine", "noise", "fm"};
    // The tested mode on oscillator 2 over oscillator 1's triangle (so ring
    // and FM have a signal to work on) and on oscillator 3, which LFO 2
    // moves through its colour.
    for (int mode = 0; mode < 6; ++mode) {
        for (int ring = 0; ring < 2; ++ring) {
            for (int sync = 0; sync < 2; ++sync) {
                // Mode 2 with ring 1 and sync 0 gives "osc-pulse-ring". The three loops make 6 x 2
                // x 2 = 24 songs.
                list.push_back({std::string("osc-") + oscNames[mode] + (ring ? "-ring" : "") +
                                    (sync ? "-sync" : ""),
                                [=](Variant& v) {
                                    // The loop variables are ints, and a braced list of bytes
                                    // refuses a non-constant int as a narrowing conversion, hence
                                    // the casts.
                                    const auto m = static_cast<uint8_t>(mode);
                                    setOsc(v, 1, {m, static_cast<uint8_t>(ring), 76, 66, 48, 90});
                                    setOsc(v, 2, {m, 0, 52, 60, 64, 50});
                                    v.patch.params[kKeySync] = static_cast<uint8_t>(sync);
                                    v.patch.mods.push_back({kLfo2, 110, kOsc[2] + 4});
                                }});
            }
        }
    }
    // Colour extremes of the box-filtered modes, a high detuned pair that
    // wraps every few samples and an oscillator whose pitch the key and
    // envelope 2 move.
    for (uint8_t colour : {0, 1, 127}) {
        // to_string widens the byte to an int, so the name ends in digits such as "127" rather
        // than in a character.
        list.push_back({"osc-triangle-colour" + std::to_string(colour), [=](Variant& v) {
                            setOsc(v, 0, {1, 0, 64, 64, colour, 90});
                            // Oscillator 2 is switched off and oscillator 3 is already off in the
                            // base, so the colour under test is heard alone.
                            setOsc(v, 1, {0, 0, 64, 64, 64, 0});
                        }});
        list.push_back({"osc-pulse-colour" + std::to_string(colour), [=](Variant& v) {
                            setOsc(v, 0, {2, 0, 64, 64, colour, 90});
                            setOsc(v, 1, {0, 0, 64, 64, 64, 0});
                        }});
    }
    list.push_back({"osc-high-keys", [](Variant& v) {
                        setOsc(v, 0, {1, 0, 100, 64, 70, 60});
                        setOsc(v, 1, {2, 0, 112, 80, 20, 50});
                        setOsc(v, 2, {3, 0, 124, 40, 64, 40});
                    }});
    list.push_back({"osc-pitch-modulated", [](Variant& v) {
                        setOsc(v, 2, {3, 0, 64, 64, 64, 70});
                        // The three entries reach the transpose of oscillator 1 (4), the detune of
                        // oscillator 3 (17) and the detune of oscillator 2 (11), so each
                        // oscillator's pitch has a different mover.
                        v.patch.mods.push_back({kEnv2, 100, kOsc[0] + 2});
                        v.patch.mods.push_back({kKey, 90, kOsc[2] + 3});
                        v.patch.mods.push_back({kLfo2, 30, kOsc[1] + 3});
                    }});
    list.push_back({"osc-noise-colours", [](Variant& v) {
                        setOsc(v, 0, {4, 0, 40, 64, 0, 60});
                        setOsc(v, 1, {4, 0, 90, 64, 120, 60});
                        setOsc(v, 2, {4, 1, 64, 64, 64, 127});
                    }});

    // Filter 1 alone in every mode (6 and 7 bypass as 0 does), then the two
    // routings over mode pairs and balances.
    for (uint8_t mode = 0; mode < 8; ++mode) {
        list.push_back({"filter-single-mode" + std::to_string(mode),
                        [=](Variant& v) { setFilter(v, 0, mode, 84, 90); }});
    }
    list.push_back({"filter-resonant-edges", [](Variant& v) {
                        setFilter(v, 0, 1, 127, 127);
                        // Envelope 2 drives the resonance, parameter 22, so the filter moves
                        // through resonance settings with the cutoff parameter at its top value.
                        v.patch.mods.push_back({kEnv2, 127, kFilter[0] + 2});
                    }});
    const uint8_t pairs[6][2] = {{1, 2}, {3, 4}, {5, 1}, {2, 5}, {4, 0}, {0, 3}};
    for (const auto& pair : pairs) {
        const std::string modes = std::to_string(pair[0]) + std::to_string(pair[1]);
        // Capturing pair by value copies the two bytes even though pair is a reference. A
        // reference capture would point into the local pairs array, which is gone when the tweak
        // runs.
        list.push_back({"filter-serial-" + modes, [=](Variant& v) {
                            setFilter(v, 0, pair[0], 96, 70);
                            setFilter(v, 1, pair[1], 60, 100);
                            v.patch.params[kRouting] = 1;
                        }});
        list.push_back({"filter-parallel-" + modes, [=](Variant& v) {
                            setFilter(v, 0, pair[0], 96, 70);
                            setFilter(v, 1, pair[1], 60, 100);
                            v.patch.params[kRouting] = 2;
                        }});
    }
    for (uint8_t balance : {0, 30, 100, 127}) {
        list.push_back({"filter-parallel-balance" + std::to_string(balance), [=](Variant& v) {
                            setFilter(v, 1, 3, 100, 60);
                            v.patch.params[kRouting] = 2;
                            v.patch.params[kBalance] = balance;
                        }});
    }
    list.push_back({"filter-routing3", [](Variant& v) { v.patch.params[kRouting] = 3; }});
    list.push_back({"filter-balance-modulated", [](Variant& v) {
                        v.patch.params[kRouting] = 2;
                        v.patch.mods.push_back({kLfo2, 120, kBalance});
                        v.patch.mods.push_back({kKey, 40, kFilter[1] + 1});
                    }});

    // LFO waves, each sweeping the cutoff and the pan, in the three
    // polarities; key sync and one-shot.
    const char* waveNames[5] = {"saw", "triangle", "square", "sine", "hold"};
    for (uint8_t wave = 0; wave < 5; ++wave) {
        list.push_back({std::string("lfo-") + waveNames[wave], [=](Variant& v) {
                            auto& p = v.patch.params;
                            p[kLfo[0]] = wave;
                            p[kLfo[0] + 3] = 100;
                            // Five waves over three polarities give 0, 1, 2, 0, 1, so each
                            // polarity occurs at least once without a song for every combination.
                            p[kLfo[0] + 5] = wave % 3;
                            p[kLfo[1]] = wave;
                            p[kLfo[1] + 3] = 70;
                            // Target 0 is the pan. LFO 1 already sweeps the cutoff through the
                            // base list, so both LFOs are audible.
                            v.patch.mods.push_back({kLfo2, 127, 0});
                        }});
    }
    list.push_back({"lfo-oneshot-keysync", [](Variant& v) {
                        auto& p = v.patch.params;
                        p[kLfo[0]] = 1;
                        p[kLfo[0] + 1] = 1;
                        p[kLfo[0] + 2] = 1;
                        p[kLfo[0] + 3] = 90;
                        p[kLfo[0] + 4] = 20;
                        p[kLfo[1]] = 4;
                        // Key sync for LFO 2 is already 1 in the base, so this makes it a
                        // key-synced one-shot as well.
                        p[kLfo[1] + 2] = 1;
                        v.patch.mods.push_back({kLfo2, 20, kOsc[0] + 3});
                    }});

    // The voice's distortion unit (mono) and the strip's (stereo).
    for (uint8_t mode = 0; mode < 10; ++mode) {
        list.push_back({"distortion-voice-mode" + std::to_string(mode),
                        [=](Variant& v) { setDistortion(v, kDistortion, mode); }});
        list.push_back({"distortion-strip-mode" + std::to_string(mode), [=](Variant& v) {
                            setDistortion(v, kStripDistortion, mode);
                            v.patch.params[0] = 20;  // off centre, so the sides differ
                        }});
    }

    // Strip effects.
    const char* compNames[4] = {"peak-linked", "peak-independent", "rms-linked",
                                "rms-independent"};
    for (int c = 0; c < 4; ++c) {
        list.push_back({std::string("strip-compressor-") + compNames[c], [=](Variant& v) {
                            // c / 2 selects peak (1) or rms (2) and c % 2 linked or independent,
                            // matching compNames: c = 3 gives mode 2, stereo 1. Auto gain is on
                            // for c = 1 alone.
                            const auto mode = static_cast<uint8_t>(1 + c / 2);
                            const auto stereo = static_cast<uint8_t>(c % 2);
                            setCompressor(v, {mode, stereo, static_cast<uint8_t>(c == 1), 10, 70,
                                              90, 30, 50, 70});
                            // Off centre, so that left and right carry different levels. With
                            // equal sides, linked and independent detection would have nothing to
                            // tell them apart.
                            v.patch.params[0] = 30;
                        }});
    }
    list.push_back({"strip-compressor-lookahead", [](Variant& v) {
                        setCompressor(v, {2, 1, 1, 100, 60, 127, 10, 80, 64});
                    }});
    list.push_back({"strip-boost", [](Variant& v) { v.patch.params[kBoost] = 90; }});
    list.push_back({"strip-chorus", [](Variant& v) {
                        setChorus(v, {100, 80, 30, 34, 70, 50, 90});
                    }});
    list.push_back({"strip-flanger-negative", [](Variant& v) {
                        // Amount and feedback lie below the base's 64 here, where strip-chorus has
                        // them above it, and both times are shorter.
                        setChorus(v, {20, 20, 10, 12, 40, 90, 20});
                    }});
    for (uint8_t order = 0; order < 2; ++order) {
        list.push_back({"strip-order" + std::to_string(order), [=](Variant& v) {
                            // Distortion and chorus are both active because a change of order can
                            // only be heard when more than one unit alters the signal.
                            setDistortion(v, kStripDistortion, 2);
                            setChorus(v, {100, 100, 40, 44, 60, 40, 80});
                            v.patch.params[kOrder] = order;
                        }});
    }
    list.push_back({"strip-reverb-send", [](Variant& v) {
                        // The send alone is not enough: the base keeps the master units off, so
                        // the reverb's globals have to be raised too. The delay case below does
                        // the same.
                        v.patch.params[kReverbSend] = 100;
                        v.globals[0] = 90;
                        v.globals[1] = 100;
                        v.globals[2] = 30;
                        v.globals[3] = 100;
                    }});
    list.push_back({"strip-delay-send", [](Variant& v) {
                        v.patch.params[kDelaySend] = 100;
                        const uint8_t delay[7] = {110, 100, 20, 27, 50, 40, 90};
                        for (int i = 0; i < 7; ++i) v.globals[4 + i] = delay[i];
                    }});
    list.push_back({"strip-everything", [](Variant& v) {
                        setCompressor(v, {1, 0, 0, 0, 80, 80, 20, 40, 64});
                        v.patch.params[kBoost] = 50;
                        setDistortion(v, kStripDistortion, 1);
                        setChorus(v, {90, 70, 20, 24, 60, 30, 80});
                        v.patch.params[kOrder] = 1;
                        v.patch.params[kReverbSend] = 60;
                        v.patch.params[kDelaySend] = 50;
                        // Targets parameter 66, value A of the strip distortion, so a channel
                        // parameter is modulated as well as the voice's.
                        v.patch.mods.push_back({kLfo1, 100, kStripDistortion + 2});
                        v.globals = {100, 90, 20, 70, 90, 90, 60, 70, 40, 20, 80,
                                     10,  100, 2, 1, 1, 5, 80, 64, 30, 40, 64};
                    }});

    // Master bus.
    list.push_back({"master-filters", [](Variant& v) {
                        v.globals[11] = 40;
                        v.globals[12] = 90;
                    }});
    const char* masterNames[2] = {"peak", "rms"};
    for (int c = 0; c < 2; ++c) {
        list.push_back({std::string("master-compressor-") + masterNames[c], [=](Variant& v) {
                            // Mode is 1 for peak and 2 for rms, as in the strip compressor, and
                            // the nine values fill globals 13 to 21, the end of the array.
                            const uint8_t comp[9] = {static_cast<uint8_t>(c + 1), 1, 1, 3, 60, 100,
                                                     20, 40, 64};
                            for (int i = 0; i < 9; ++i) v.globals[13 + i] = comp[i];
                        }});
    }

    // Voice handling: hard pans, stealing under a polyphony of 1, the mod
    // wheel and the volume controller through the modulation list, speech on
    // channel 16.
    list.push_back({"voice-pan-left", [](Variant& v) { v.patch.params[0] = 0; }});
    list.push_back({"voice-pan-right", [](Variant& v) { v.patch.params[0] = 127; }});
    // The phrase starts its second note at tick 40 while the first is held until 256, so one voice
    // cannot serve both.
    list.push_back({"voice-steal", [](Variant& v) { v.patch.params[kPolyphony] = 1; }});
    list.push_back({"voice-controllers", [](Variant& v) {
                        v.controllers = true;
                        // With the gain parameter at 0, the level comes from controller 7 through
                        // the entry below. Any base gain would mask part of its movement.
                        v.patch.params[kGain] = 0;
                        v.patch.mods.push_back({kCc1, 120, kFilter[0] + 1});
                        v.patch.mods.push_back({kCc7, 127, kGain});
                    }});
    list.push_back({"speech", [](Variant& v) {
                        v.channel = kSpeechChannel;
                        setOsc(v, 0, {2, 0, 64, 64, 30, 100});
                        v.texts = {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks "};
                    }});
    return list;
}

constexpr uint32_t kTicksPerQuarter = 128;
constexpr uint32_t kTempo = 500000;  // a quarter note per half second

// The phrase: a long low note, two higher ones over it, a short very low
// one and a short very high one, with gaps so that releases are heard.
std::vector<uint8_t> songImage(const Variant& v) {
    SongDescription song;
    song.ticksPerQuarter = kTicksPerQuarter;
    song.globalEvents = {{0, kTempo}};
    struct Note {
        uint32_t tick, length;
        uint8_t key, velocity;
    };
    const Note phrase[] = {{0, 256, 48, 100},  {40, 100, 72, 90},  {96, 120, 84, 127},
                           {200, 40, 24, 70},  {260, 30, 108, 110}, {300, 60, 60, 80}};
    std::vector<NoteEvent> events;
    for (const Note& n : phrase) {
        events.push_back({n.tick, n.key, n.velocity});
        // A note ends with a second event for the same key at velocity 0. The first note gives
        // tick 0 velocity 100 and tick 256 velocity 0.
        events.push_back({n.tick + n.length, n.key, 0});
    }
    // Notes overlap, so starts and ends were appended out of time order. A stable sort also fixes
    // the order of events on one tick, which keeps the image identical across library
    // implementations if the phrase ever gains such ties.
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.tick < b.tick; });
    ChannelEvents& channel = song.channels[v.channel];
    channel.notes = events;
    // Program 0 from tick 0 selects the only patch in the bank written below.
    channel.programs = {{0, 0}};
    if (v.controllers) {
        channel.controllers[0] = {{0, 0}, {60, 90}, {150, 20}, {280, 127}};
        channel.controllers[6] = {{0, 100}, {120, 40}, {250, 127}};
    }
    // The last note ends at 300 + 60 = 360, leaving 40 ticks. At 128 ticks per half second, 400
    // ticks last 1.5625 seconds.
    song.songLength = 400;
    song.globalBlock.assign(v.globals.begin(), v.globals.end());
    song.patchData = writePatchBank({v.patch});
    song.texts = v.texts;
    return writeSongImage(song);
}

}  // namespace

// Each case starts from a new base, so no tweak can leak into the next song and cases can be added
// or reordered without changing the images of the others.
std::vector<ReferenceSong> referenceSongs() {
    std::vector<ReferenceSong> songs;
    for (const Case& c : cases()) {
        Variant v = baseVariant();
        c.tweak(v);
        songs.push_back({c.name, songImage(v)});
    }
    return songs;
}

// Returns interleaved stereo floats, two per frame. The summary of renderSong is not kept, so an
// image that does not parse shows up only as an empty vector. A thread count outside the range
// renderSong accepts makes it throw.
std::vector<float> renderReference(const ReferenceSong& song, int threads) {
    RenderSettings settings;
    settings.threads = threads;
    settings.seed = kSeed;
    settings.tailFrames = kTailFrames;
    // Uneven sizes used in turn, 6040 frames per round. Each must be a multiple of 8 from 8 to
    // kLargestRequest, or renderSong throws.
    settings.requests = {1024, 912, 8, 4096};
    std::vector<float> out;
    // SongImage is built from a pointer and size into the song's own bytes, so the song has to
    // stay alive and unchanged during the call.
    renderSong(SongImage{song.image.data(), song.image.size()}, settings,
               [&](const float* data, size_t frames) {
                   out.insert(out.end(), data, data + 2 * frames);
                   return true;
               });
    return out;
}

// Hashes the raw bytes of the floats, so the smallest difference in one sample changes the text,
// even 0.0 against -0.0, which compare equal as numbers.
std::string renderHash(const std::vector<float>& frames) {
    const XXH64_hash_t hash = XXH64(frames.data(), frames.size() * sizeof(float), 0);
    // Sixteen hex digits and the terminating zero. The format pads with leading zeros, so the text
    // has the same length for every hash.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace corpus
