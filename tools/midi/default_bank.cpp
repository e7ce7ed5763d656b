#include "tools/midi/default_bank.h"

namespace {

// The patches are the starter sounds (sounds/*.song), each taken `from` its
// sound and given what a General MIDI file needs on top: the pan from
// controller 5 (where the import puts the file's controller 10: pan 1 plus
// 63/64 of the controller gives 64 at its centre, the drums their own place
// around it), and a level trim. The starter sounds take their level from
// controller 7 (which carries the file's volume and expression) and from
// the velocity on two stages, so that, as in a General MIDI player, the
// amplitude goes with the square of each. A trim `mod cc7 -N channel.gain`
// takes N/64 of controller 7 away again, -20 log10(63 / (63 - N)) dB; an
// extra `mod velocity +N env1.gain` adds level. The trims, the program gains
// and the drum velocity scales below hold each family's, program's and drum
// key's loudness 3 dB above the reference renderer's for the same notes:
// scripts/gm_tune.py measures them and writes them here.
constexpr std::string_view kSource = R"(
global
  reverbTime 96
  reverbDamping 100
  reverbLowCut 20
  reverbVolume 48
  delayAmount 80
  delayFeedback 90
  delayTimeLeft 70
  delayTimeRight 74
  delayModRate 30
  delayModDepth 40
  delayModPhase 78
  masterHighCut 124
  compMode peak
  compStereo independent
  compAutoGain off
  compLookahead 30
  compThreshold 80
  compRatio 127
  compAttack 70
  compRelease 96
  compOutputGain 73
end

# 0: pianos.
patch 0 gmpiano from piano
  pan 1
  mod cc5 +63 pan
  mod cc7 -21 channel.gain
end

# 1: chromatic percussion: celesta, glockenspiel, music box, vibraphone,
# marimba, xylophone, tubular bells, dulcimer.
patch 1 gmbells from bell
  pan 1
  mod cc5 +63 pan
  mod cc7 -48 channel.gain
end

# 2: organs.
patch 2 gmorgan from organ
  pan 1
  mod cc5 +63 pan
  mod cc7 -11 channel.gain
end

# 3: guitars.
patch 3 gmguitar from guitar
  pan 1
  mod cc5 +63 pan
  mod velocity +2 env1.gain
end

# 4: basses.
patch 4 gmbass from fatbass
  pan 1
  mod cc5 +63 pan
  mod cc7 -17 channel.gain
end

# 5: strings.
patch 5 gmstrings from strings
  pan 1
  mod cc5 +63 pan
  mod cc7 -32 channel.gain
end

# 6: ensembles, choirs and hits: the strings, slower and wider.
patch 6 gmensemble from strings
  env1.attack 54
  env1.release 76
  modDelay.amount 90
  modDelay.depth 40
  pan 1
  mod cc5 +63 pan
  mod velocity +38 env1.gain
end

# 7: brass.
patch 7 gmbrass from brass
  pan 1
  mod cc5 +63 pan
  mod velocity +17 env1.gain
end

# 8: reeds.
patch 8 gmreed from reed
  pan 1
  mod cc5 +63 pan
  mod cc7 -29 channel.gain
end

# 9: pipes.
patch 9 gmpipe from flute
  pan 1
  mod cc5 +63 pan
  mod cc7 -30 channel.gain
end

# 10: synth leads.
patch 10 gmlead from sawlead
  pan 1
  mod cc5 +63 pan
  mod velocity +30 env1.gain
end

# 11: synth pads.
patch 11 gmpad from warmpad
  pan 1
  mod cc5 +63 pan
  mod velocity +29 env1.gain
end

# 12: synth effects.
patch 12 gmeffects from sweep
  pan 1
  mod cc5 +63 pan
  mod velocity +5 env1.gain
end

# 13: ethnic: sitar, banjo, shamisen, koto, kalimba, bagpipe, fiddle, shanai.
patch 13 gmethnic from pluck
  pan 1
  mod cc5 +63 pan
  mod cc7 -34 channel.gain
end

# 14: percussive: tinkle bell, agogo, steel drums, woodblock, taiko, toms,
# synth drum, reverse cymbal.
patch 14 gmpercussive from marimba
  pan 1
  mod cc5 +63 pan
  mod cc7 -37 channel.gain
end

# 15: sound effects: the wind, quicker, since most of these programs are
# short noises (fret noise, breath, a seashore's waves, a gunshot).
patch 15 gmsoundeffects from wind
  env1.attack 24
  pan 1
  mod cc5 +63 pan
  mod cc7 -45 channel.gain
end

# 16: kick. Key 36 sounds near 52 Hz.
patch 16 gmkick from kick
  pan 1
  mod cc5 +63 pan
  mod cc7 -52 channel.gain
end

# 17: snare.
patch 17 gmsnare from snare
  pan 5
  mod cc5 +63 pan
  mod cc7 -47 channel.gain
end

# 18: hats: key 42 closed, 56 open.
patch 18 gmhats from hats
  pan 19
  mod cc5 +63 pan
  mod cc7 -47 channel.gain
end

# 19: toms: key 41 sounds near 87 Hz.
patch 19 gmtom from tom
  pan 1
  mod cc5 +63 pan
  mod cc7 -52 channel.gain
end

# 20: cymbals: the key sets the ring (key 49 a crash, 40 a ride).
patch 20 gmcymbal from cymbal
  pan 1
  mod cc5 +63 pan
  mod cc7 -43 channel.gain
end

# 21: the speech channel's source.
patch 21 gmvoice from voice
  pan 1
  mod cc5 +63 pan
end
)";

// General MIDI drum keys 27..87, each with its group, played key and
// velocity scale: the reference renderer plays the keys of one group at
// levels of their own (a ride some 9 dB under a crash, a side stick 4 dB
// under a snare), which one patch per group cannot; the scale is 128 times
// 10^(dB / 40), the amplitude going with the square of the velocity.
struct DrumRow {
    DrumGroup group;
    uint8_t key;
    uint8_t velocityScale;  // in 1/128
};
constexpr uint8_t kFirstDrumKey = 27;
constexpr DrumRow kDrumKeys[] = {
    {hat, 46, 123}, {snare, 45, 149}, {hat, 48, 106}, {hat, 48, 113}, {snare, 48, 93},  // 27..31
    {hat, 44, 96}, {hat, 44, 97}, {hat, 50, 168}, {kick, 34, 131}, {kick, 36, 128},  // 32..36
    {snare, 45, 103}, {snare, 38, 128}, {snare, 41, 134}, {snare, 40, 111}, {tom, 41, 153},  // 37..41
    {hat, 42, 128}, {tom, 43, 165}, {hat, 44, 118}, {tom, 45, 128}, {hat, 56, 62},  // 42..46
    {tom, 47, 131}, {tom, 48, 128}, {cymbal, 49, 128}, {tom, 50, 118}, {cymbal, 40, 76},  // 47..51
    {cymbal, 52, 91}, {cymbal, 46, 78}, {hat, 52, 141}, {cymbal, 45, 90}, {tom, 58, 113},  // 52..56
    {cymbal, 50, 120}, {hat, 55, 136}, {cymbal, 41, 73}, {tom, 57, 113}, {tom, 54, 124},  // 57..61
    {tom, 53, 97}, {tom, 52, 129}, {tom, 49, 144}, {tom, 56, 139}, {tom, 53, 146},  // 62..66
    {tom, 64, 107}, {tom, 60, 105}, {hat, 44, 181}, {hat, 44, 161}, {tom, 72, 157},  // 67..71
    {tom, 72, 181}, {hat, 46, 157}, {hat, 54, 101}, {tom, 68, 140}, {tom, 66, 124},  // 72..76
    {tom, 62, 127}, {tom, 58, 173}, {tom, 55, 181}, {cymbal, 36, 98}, {cymbal, 44, 106},  // 77..81
    {hat, 44, 176}, {hat, 52, 152}, {cymbal, 48, 181}, {snare, 50, 80}, {kick, 38, 150},  // 82..86
    {kick, 37, 181},  // 87..87
};
// Taken from the initialiser instead of being written down, so the bound in drumKey follows the
// table when rows are added at its end. With the present rows it is 61.
constexpr size_t kDrumKeyCount = sizeof kDrumKeys / sizeof kDrumKeys[0];
// Keys 27 to 87 inclusive need 61 rows. A forgotten or doubled row stops the build here instead of
// shifting the later keys unnoticed. Two rows in swapped places still pass, so the key ranges
// noted beside the table need checking by eye after an edit.
static_assert(kDrumKeyCount == 87 - 27 + 1);

// Each General MIDI program's level against the loudest of its family, in
// 1/1024: 1024 times 10^(dB / 20). The reference renderer's programs of one
// family lie up to 15 dB apart (a muted guitar against a distorted one,
// string ensembles against synth strings), one patch per family does not.
constexpr uint16_t kProgramGain[128] = {
     406,  394,  473,  393, 1024,  852,  468,  452,  // 0..7
     956,  892,  823,  541,  742,  295, 1024,  569,  // 8..15
     631, 1024,  781,  902,  777,  631,  661,  617,  // 16..23
     832,  585,  758, 1024,  300,  907,  763,  961,  // 24..31
     500,  534,  498,  624,  394,  269,  730, 1024,  // 32..39
     432,  692,  684,  285,  703, 1024,  986,  214,  // 40..47
     208,  269, 1024, 1024,  195,  254,  221,  236,  // 48..55
     276,  282,  576,  351,  343,  339, 1024,  956,  // 56..63
     768,  721,  725,  654,  777,  550,  684, 1024,  // 64..71
     669,  437,  759,  750,  781, 1024,  610,  700,  // 72..79
     646,  842, 1024,  563,  544,  507,  556,  654,  // 80..87
    1024,  164,  422,  452,  624,  669,  786, 1024,  // 88..95
    1024,  862,  583,  408,  989,  151,  669,  631,  // 96..103
     795,  563,  463,  603,  351, 1024,  913,  823,  // 104..111
     473,  276, 1001,  202,  525,  490, 1024,  214,  // 112..119
     823,  624,  531, 1024,  989,   83,  624,  795,  // 120..127
};

}  // namespace

uint16_t programGain(uint8_t program) {
    return kProgramGain[program & 0x7F];
}

// Returns a view of static storage, so nothing is copied or allocated and the text stays valid for
// the whole run of the program; a caller that wants to alter the bank has to make its own string
// first.
std::string_view defaultBankSource() {
    // The text begins with the line break that follows the opening parenthesis of the literal, so
    // the first line a parser meets is empty and line numbers in its messages count from there.
    // Being a raw literal it takes no escapes, and a closing parenthesis directly followed by a
    // double quote would end it early, even inside one of the bank's # comments. Patches written
    // with "from" list just their differences: an edit to strings, pad, guitar or kick is also
    // heard in ensemble, effects, pluck or tom.
    return kSource;
}

DrumKey drumKey(uint8_t midiKey) {
    if (midiKey >= kFirstDrumKey && midiKey < kFirstDrumKey + kDrumKeyCount) {
        const DrumRow& row = kDrumKeys[midiKey - kFirstDrumKey];
        return {row.group, row.key, row.velocityScale};
    }
    return {snare, midiKey, kUnscaledVelocity};  // keys outside the drum map: a snare at that pitch
}

// The name is meant for messages such as the drum line of importSummary, which walks the groups by
// number and casts each to DrumGroup. The pointer refers to a string literal, so the caller must
// not free it and may keep it.
const char* drumGroupName(DrumGroup group) {
    // Listed in enum order, as the group value is the index. The array size is fixed by
    // kDrumGroups: too many names would not compile, but too few would leave null pointers at the
    // end, so a new group needs its name here at the same time.
    static const char* const kNames[kDrumGroups] = {"kick", "snare", "hat", "tom", "cymbal"};
    // The index isn't checked, so a value cast from an integer must lie in 0 to kDrumGroups - 1.
    return kNames[group];
}
