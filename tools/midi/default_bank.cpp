/*
 * Supplies the built-in sound bank as text and translates General MIDI drum keys into the terms of
 * that bank. The bank is one raw string literal which nothing here parses: defaultBankSource hands
 * it out and the song compiler turns it into patches. drumKey works beside it, giving a group and
 * a key to play; the group added to kFirstDrumPatch is the number of the patch that sounds. The
 * order of the DrumGroup values, of patches 16 to 20 in the text and of the names in drumGroupName
 * must therefore stay the same, and a change to one has to be carried through to the others.
 */
#include "tools/midi/default_bank.h"

namespace {

// Loudness: env1.gain sets a voice's level, so patches that play chords keep
// it lower than those that play single lines; velocity adds to it. Drum
// patches have no sustain and a release as long as their decay, since drum
// notes in MIDI files are often far shorter than the sound they stand for.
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
  masterHighCut 116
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

# 0: pianos. A bright, slightly asymmetric triangle with a pulse an octave up;
# the filter closes as envelope 2 falls, harder keys stay brighter.
patch 0 piano
  transpose 76
  osc1.mode triangle
  osc1.colour 24
  osc1.level 60
  osc2.mode pulse
  osc2.transpose 76
  osc2.colour 40
  osc2.detune 66
  osc2.level 14
  filter1.mode lowpass
  filter1.cutoff 70
  filter1.resonance 10
  env1.attack 0
  env1.decay 84
  env1.sustain 0
  env1.release 44
  env1.gain 6
  mod velocity +10 env1.gain
  env2.attack 0
  env2.decay 70
  env2.sustain 20
  env2.release 50
  mod env2 +20 filter1.cutoff
  mod velocity +14 filter1.cutoff
  mod key +6 filter1.cutoff
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 36
  polyphony 12
end

# 1: chromatic percussion. A sine frequency-modulating a sine 3.5 octaves
# up makes a bell; the modulation fades faster than the tone.
patch 1 bells
  transpose 76
  osc1.mode sine
  osc1.transpose 99
  osc1.detune 70
  osc2.mode fm
  osc2.level 64
  env1.attack 0
  env1.decay 86
  env1.sustain 0
  env1.release 70
  env1.gain 6
  mod velocity +10 env1.gain
  env2.attack 0
  env2.decay 62
  env2.sustain 0
  env2.release 50
  osc1.level 0
  mod env2 +30 osc1.level
  mod velocity +6 osc1.level
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 52
  polyphony 8
end

# 2: organs. Drawbars of sines at the unison, the octave and the twelfth,
# held as long as the key, with a slow chorus.
patch 2 organ
  transpose 76
  osc1.mode sine
  osc1.level 54
  osc2.mode sine
  osc2.transpose 76
  osc2.level 34
  osc3.mode sine
  osc3.transpose 83
  osc3.level 20
  env1.attack 4
  env1.sustain 127
  env1.release 24
  env1.gain 6
  mod velocity +4 env1.gain
  lfo2.wave sine
  lfo2.rate 60
  lfo2.polarity bipolar
  lfo2.amount 0
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 30
  modDelay.amount 78
  modDelay.timeLeft 10
  modDelay.timeRight 14
  modDelay.rate 44
  modDelay.depth 20
  polyphony 12
end

# 3: guitars. A pulse and a saw plucked by envelope 2 on the filter.
patch 3 guitar
  transpose 76
  osc1.mode pulse
  osc1.colour 36
  osc1.level 44
  osc2.mode triangle
  osc2.colour 0
  osc2.detune 67
  osc2.level 36
  filter1.mode lowpass
  filter1.cutoff 58
  filter1.resonance 30
  env1.attack 0
  env1.decay 80
  env1.sustain 0
  env1.release 40
  env1.gain 7
  mod velocity +10 env1.gain
  env2.attack 0
  env2.decay 60
  env2.sustain 0
  env2.release 40
  mod env2 +26 filter1.cutoff
  mod velocity +10 filter1.cutoff
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 26
  polyphony 8
end

# 4: basses. A square and a sine under it, plucked on the filter. (A sine
# an octave below would outweigh the key and play the line an octave low.)
patch 4 bass
  transpose 76
  osc1.mode pulse
  osc1.colour 64
  osc1.level 50
  osc2.mode sine
  osc2.level 36
  filter1.mode lowpass
  filter1.cutoff 46
  filter1.resonance 40
  env1.attack 0
  env1.decay 84
  env1.sustain 80
  env1.release 40
  env1.gain 12
  mod velocity +10 env1.gain
  env2.attack 0
  env2.decay 66
  env2.sustain 0
  env2.release 50
  mod env2 +20 filter1.cutoff
  mod velocity +10 filter1.cutoff
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 8
  channel.boost 20
  polyphony 4
end

# 5: strings. Two detuned saws, a bowed swell, the modulation wheel adds
# vibrato.
patch 5 strings
  transpose 76
  osc1.mode triangle
  osc1.colour 0
  osc1.level 44
  osc2.mode triangle
  osc2.colour 0
  osc2.detune 71
  osc2.level 44
  filter1.mode lowpass
  filter1.cutoff 78
  filter1.resonance 20
  env1.attack 48
  env1.decay 0
  env1.sustain 127
  env1.release 74
  env1.gain 4
  mod velocity +8 env1.gain
  mod velocity +10 filter1.cutoff
  lfo2.wave sine
  lfo2.rate 78
  lfo2.polarity bipolar
  lfo2.amount 10
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  mod lfo2 127 osc2.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 56
  modDelay.amount 80
  modDelay.timeLeft 12
  modDelay.timeRight 17
  modDelay.rate 30
  modDelay.depth 26
  polyphony 14
end

# 6: ensembles, choirs and hits: the strings with a pulse in the mix, a
# slower swell and a wider chorus.
patch 6 ensemble from strings
  osc3.mode pulse
  osc3.colour 50
  osc3.level 20
  filter1.cutoff 72
  env1.attack 56
  env1.release 80
  modDelay.amount 90
  modDelay.depth 40
end

# 7: brass. A saw whose filter opens with the breath of envelope 2.
patch 7 brass
  transpose 76
  osc1.mode triangle
  osc1.colour 0
  osc1.level 56
  osc2.mode triangle
  osc2.colour 0
  osc2.detune 66
  osc2.level 30
  filter1.mode lowpass
  filter1.cutoff 54
  filter1.resonance 24
  env1.attack 14
  env1.decay 60
  env1.sustain 110
  env1.release 44
  env1.gain 5
  mod velocity +9 env1.gain
  env2.attack 24
  env2.decay 64
  env2.sustain 60
  env2.release 40
  mod env2 +26 filter1.cutoff
  mod velocity +14 filter1.cutoff
  lfo2.wave sine
  lfo2.rate 76
  lfo2.polarity bipolar
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 34
  polyphony 10
end

# 8: reeds. A hollow square, a reedy band of the filter, a delayed vibrato.
patch 8 reed
  transpose 76
  osc1.mode pulse
  osc1.colour 60
  osc1.level 50
  osc2.mode triangle
  osc2.colour 20
  osc2.level 24
  filter1.mode lowpass
  filter1.cutoff 66
  filter1.resonance 40
  env1.attack 12
  env1.decay 50
  env1.sustain 112
  env1.release 36
  env1.gain 6
  mod velocity +8 env1.gain
  mod velocity +12 filter1.cutoff
  env2.attack 72
  env2.sustain 127
  lfo2.wave sine
  lfo2.rate 78
  lfo2.polarity bipolar
  lfo2.keySync on
  mod env2 +8 lfo2.amount
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 34
  polyphony 6
end

# 9: pipes. Sine and a little breath noise, a gentle delayed vibrato.
patch 9 pipe
  transpose 76
  osc1.mode sine
  osc1.level 70
  osc2.mode triangle
  osc2.colour 64
  osc2.transpose 76
  osc2.level 10
  osc3.mode noise
  osc3.transpose 112
  osc3.colour 40
  osc3.level 6
  env1.attack 16
  env1.decay 40
  env1.sustain 116
  env1.release 34
  env1.gain 7
  mod velocity +8 env1.gain
  env2.attack 70
  env2.sustain 127
  lfo2.wave sine
  lfo2.rate 80
  lfo2.polarity bipolar
  lfo2.keySync on
  mod env2 +8 lfo2.amount
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  mod lfo2 127 osc2.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 44
  polyphony 6
end

# 10: synth leads. A pulse with a moving width and a saw, vibrato, echoes.
patch 10 lead
  transpose 76
  osc1.mode pulse
  osc1.colour 48
  osc1.level 48
  osc2.mode triangle
  osc2.colour 0
  osc2.detune 68
  osc2.level 30
  filter1.mode lowpass
  filter1.cutoff 90
  filter1.resonance 40
  env1.attack 4
  env1.decay 80
  env1.sustain 100
  env1.release 50
  env1.gain 7
  mod velocity +8 env1.gain
  mod velocity +14 filter1.cutoff
  lfo1.wave triangle
  lfo1.rate 40
  lfo1.polarity bipolar
  lfo1.amount 36
  mod lfo1 127 osc1.colour
  lfo2.wave sine
  lfo2.rate 76
  lfo2.polarity bipolar
  lfo2.keySync on
  mod cc1 +40 lfo2.amount
  mod lfo2 127 osc1.detune
  mod lfo2 127 osc2.detune
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 28
  channel.delay 30
  polyphony 6
end

# 11: synth pads. Detuned saws and a thin pulse, a slow swell, a breathing
# filter and a wide chorus.
patch 11 pad
  transpose 76
  osc1.mode triangle
  osc1.colour 0
  osc1.level 44
  osc2.mode triangle
  osc2.colour 0
  osc2.detune 72
  osc2.level 44
  osc3.mode pulse
  osc3.colour 36
  osc3.transpose 76
  osc3.level 14
  filter1.mode lowpass
  filter1.cutoff 72
  filter1.resonance 36
  env1.attack 66
  env1.sustain 127
  env1.release 90
  env1.gain 4
  mod velocity +6 env1.gain
  lfo1.wave triangle
  lfo1.rate 14
  lfo1.polarity bipolar
  lfo1.amount 24
  mod lfo1 127 filter1.cutoff
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 56
  modDelay.amount 84
  modDelay.timeLeft 12
  modDelay.timeRight 17
  modDelay.rate 36
  modDelay.depth 28
  modDelay.phase 100
  polyphony 14
end

# 12: synth effects: the pad through a resonant band pass that an LFO sweeps,
# with echoes.
patch 12 effects from pad
  filter1.mode bandpass
  filter1.cutoff 70
  filter1.resonance 70
  lfo1.rate 24
  lfo1.amount 50
  channel.delay 50
end

# 13: ethnic: a bright, resonant pluck.
patch 13 pluck from guitar
  osc1.colour 20
  osc2.transpose 76
  osc2.level 20
  filter1.cutoff 64
  filter1.resonance 64
  env1.decay 76
  channel.reverb 40
end

# 14: percussive: a short, woody frequency-modulated tone.
patch 14 percussive
  transpose 76
  osc1.mode sine
  osc1.transpose 83
  osc1.level 0
  osc2.mode fm
  osc2.level 70
  env1.attack 0
  env1.decay 70
  env1.sustain 0
  env1.release 66
  env1.gain 10
  mod velocity +10 env1.gain
  env2.attack 0
  env2.decay 50
  env2.sustain 0
  env2.release 40
  mod env2 +24 osc1.level
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 40
  polyphony 6
end

# 15: sound effects: noise through a resonant filter that follows the key.
patch 15 noise
  transpose 76
  osc1.mode noise
  osc1.transpose 100
  osc1.colour 80
  osc1.level 50
  filter1.mode bandpass
  filter1.cutoff 50
  filter1.resonance 50
  mod key +40 filter1.cutoff
  env1.attack 20
  env1.sustain 127
  env1.release 60
  env1.gain 6
  mod velocity +8 env1.gain
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 60
  polyphony 6
end

# 16: kick. A sine whose pitch envelope 2 sweeps down two octaves in a few
# blocks; key 36 sounds near 55 Hz.
patch 16 kick
  transpose 73
  osc1.mode sine
  osc1.level 120
  osc2.mode triangle
  osc2.transpose 76
  osc2.level 16
  filter1.mode lowpass
  filter1.cutoff 96
  env1.attack 0
  env1.decay 74
  env1.sustain 0
  env1.release 74
  env1.gain 14
  mod velocity +12 env1.gain
  env2.attack 0
  env2.decay 54
  env2.sustain 0
  env2.release 54
  mod env2 +12 osc1.transpose
  mod env2 +12 osc2.transpose
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 8
  channel.boost 24
  polyphony 2
end

# 17: snare. A band of noise over a short dropping tone.
patch 17 snare
  transpose 88
  osc1.mode noise
  osc1.transpose 104
  osc1.colour 30
  osc1.level 84
  osc2.mode sine
  osc2.level 56
  filter1.mode highpass
  filter1.cutoff 56
  env1.attack 0
  env1.decay 70
  env1.sustain 0
  env1.release 70
  env1.gain 8
  mod velocity +9 env1.gain
  env2.attack 0
  env2.decay 50
  env2.sustain 0
  env2.release 50
  mod env2 +8 osc2.transpose
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 50
  pan 68
  polyphony 3
end

# 18: hats. Narrow high noise; the key lengthens the ring (key 42 closed,
# 56 open).
patch 18 hats
  transpose 82
  osc1.mode noise
  osc1.transpose 124
  osc1.colour 56
  osc1.level 14
  mod velocity +34 osc1.level
  filter1.mode highpass
  filter1.cutoff 104
  filter1.resonance 30
  env1.attack 0
  env1.decay 52
  env1.sustain 0
  env1.release 52
  env1.gain 14
  mod key +63 env1.decay
  mod key +63 env1.release
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 30
  pan 82
  polyphony 3
end

# 19: toms. A sine with a short downward sweep; key 41 sounds near 82 Hz.
patch 19 tom from kick
  transpose 75
  env1.decay 76
  env1.release 76
  env1.gain 10
  mod velocity +10 env1.gain
  mod env2 -8 osc1.transpose
  channel.reverb 30
  channel.boost 10
  pan 54
  polyphony 4
end

# 20: cymbals. Bright noise with a long ring that the key sets (key 49 a
# crash, 40 a ride).
patch 20 cymbal
  transpose 76
  osc1.mode noise
  osc1.transpose 120
  osc1.colour 40
  osc1.level 30
  osc2.mode noise
  osc2.transpose 110
  osc2.colour 70
  osc2.level 12
  mod velocity +20 osc1.level
  filter1.mode highpass
  filter1.cutoff 90
  filter1.resonance 20
  env1.attack 0
  env1.decay 74
  env1.sustain 0
  env1.release 74
  env1.gain 10
  mod key +63 env1.decay
  mod key +63 env1.release
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 46
  pan 46
  polyphony 3
end

# 21: the speech channel's source: a bright, steady saw and pulse for the
# formant filters, with a release long enough for the consonants after
# each note off.
patch 21 voice
  transpose 76
  osc1.mode triangle
  osc1.colour 0
  osc1.level 70
  osc2.mode pulse
  osc2.colour 40
  osc2.detune 66
  osc2.level 40
  env1.attack 6
  env1.gain 60
  env1.sustain 127
  env1.release 84
  channel.gain 0
  mod cc7 127 channel.gain
  channel.reverb 36
  polyphony 2
end
)";

// General MIDI drum keys 27..87, each with its group and played key.
struct DrumRow {
    // Also decides the patch: kFirstDrumPatch plus this value, so kick (0) is patch 16, hat (2) is
    // patch 18 and cymbal (4) is patch 20. Renumbering the drum patches in the source text without
    // moving the enum would make the rows play the wrong instrument.
    DrumGroup group;
    // Chosen for how the group's patch sounds at it, so it often differs from the incoming key.
    // The patch's transpose is added before the pitch is formed, with 64 as no shift: the kick's
    // 73 raises key 36 by 9 to 45, which is 24 semitones below key 69 at 220 Hz, hence 55 Hz. The
    // tom's 75 raises key 41 by 11 to 52, 17 semitones below, hence about 82 Hz. Changing a
    // transpose in the text thus retunes each row of that group.
    uint8_t key;
};
// Used twice in drumKey, as the lower bound and as the offset from a MIDI key to a table index.
// Adding rows in front of the table means lowering this by the same number, together with the
// literal 27 in the assertion below; otherwise the keys slide onto their neighbours' sounds.
constexpr uint8_t kFirstDrumKey = 27;
// The position of a row is its MIDI key less 27, and nothing in the row itself names that key, so
// a row inserted or removed in the middle shifts all that follow. Several keys may share a row's
// values: 29 and 30 both become hat 48, and 71 and 72 both become tom 72. The mapping therefore
// can't be reversed to find the key the file used. Open hat 46 plays as hat 56 and closed hat 42
// as hat 42, because in the hats patch a higher key gives a longer decay and release.
constexpr DrumRow kDrumKeys[] = {
    {hat, 46},    {snare, 45},  {hat, 48},    {hat, 48},    {snare, 48},   // 27..31
    {hat, 44},    {hat, 44},    {hat, 50},                                 // 32..34
    {kick, 34},   {kick, 36},   {snare, 45},  {snare, 38},  {snare, 41},   // 35..39
    {snare, 40},  {tom, 41},    {hat, 42},    {tom, 43},    {hat, 44},     // 40..44
    {tom, 45},    {hat, 56},    {tom, 47},    {tom, 48},    {cymbal, 49},  // 45..49
    {tom, 50},    {cymbal, 40}, {cymbal, 52}, {cymbal, 46}, {hat, 52},     // 50..54
    {cymbal, 45}, {tom, 58},    {cymbal, 50}, {hat, 55},    {cymbal, 41},  // 55..59
    {tom, 57},    {tom, 54},    {tom, 53},    {tom, 52},    {tom, 49},     // 60..64
    {tom, 56},    {tom, 53},    {tom, 64},    {tom, 60},    {hat, 44},     // 65..69
    {hat, 44},    {tom, 72},    {tom, 72},    {hat, 46},    {hat, 54},     // 70..74
    {tom, 68},    {tom, 66},    {tom, 62},    {tom, 58},    {tom, 55},     // 75..79
    {cymbal, 36}, {cymbal, 44}, {hat, 44},    {hat, 52},    {cymbal, 48},  // 80..84
    {snare, 50},  {kick, 38},   {kick, 37},                                // 85..87
};
// Taken from the initialiser instead of being written down, so the bound in drumKey follows the
// table when rows are added at its end. With the present rows it is 61.
constexpr size_t kDrumKeyCount = sizeof kDrumKeys / sizeof kDrumKeys[0];
// Keys 27 to 87 inclusive need 61 rows. A forgotten or doubled row stops the build here instead of
// shifting the later keys unnoticed. Two rows in swapped places still pass, so the key ranges
// noted beside the table need checking by eye after an edit.
static_assert(kDrumKeyCount == 87 - 27 + 1);

}  // namespace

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

// Gives a result for each possible byte, so callers need no range check of their own and no error
// path. The group comes back rather than a patch number, which lets a caller give each group a
// channel of its own as well as a patch; the key is the one to send in place of midiKey, for the
// note-off as much as for the note-on, since a release sent with the original key would not match
// the sounding note.
DrumKey drumKey(uint8_t midiKey) {
    // Both bounds are needed before the subtraction below: key 26 would give index -1, and key 88
    // would give 61, one past the last row. The upper bound is the sum 27 + 61 = 88, computed as
    // size_t, so it can't wrap in eight bits, and it is exclusive, which leaves 87 as the last key
    // found in the table.
    if (midiKey >= kFirstDrumKey && midiKey < kFirstDrumKey + kDrumKeyCount) {
        // Key 46, for example, gives index 19, the row {hat, 56}; key 27 gives index 0 and key 87
        // gives index 60.
        const DrumRow& row = kDrumKeys[midiKey - kFirstDrumKey];
        return {row.group, row.key};
    }
    // The key passes through unchanged here, unlike in the table: 26 becomes snare 26 and 88
    // becomes snare 88, so a file with unusual drum keys keeps those notes.
    return {snare, midiKey};  // keys outside the drum map: a snare at that pitch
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
