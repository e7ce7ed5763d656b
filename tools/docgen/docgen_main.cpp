// docgen: writes the composer's parameter reference (DOCS/reference.md) from
// the tables the song compiler uses and from the engine's own set-up
// routines, or checks that the written manual still agrees with them.
//
//   docgen DOCS              write DOCS/reference.md
//   docgen --check DOCS      exit 1, naming the first line that differs,
//                            when DOCS/reference.md is not what docgen
//                            writes now, or when DOCS/manual.md leaves out
//                            a statement or an event of the song source
//
// Every worked value is taken from the routine that the engine runs: the
// filter and LFO set-ups for cutoffs and rates, the envelope's own tick for
// its times, the voice's note-on for pitches, the effect units' set-ups for
// delays and gains. Only the step from a coefficient to a figure a composer
// reads (a coefficient to hertz, a gain to decibels) is computed here.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dsp/rate_constants.h"
#include "effects/boost_eq.h"
#include "effects/compressor.h"
#include "effects/mod_delay.h"
#include "engine/channel_strip.h"
#include "engine/synth_engine.h"
#include "speech/frame_table.h"
#include "speech/phoneme_table.h"
#include "tools/midi/default_bank.h"
#include "tools/songtools/byte_readings.h"
#include "tools/songtools/song_source_names.h"
#include "voice/distortion.h"
#include "voice/envelope.h"
#include "voice/lfo.h"
#include "voice/state_variable_filter.h"
#include "voice/voice.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kBlockSeconds = 128.0 / kRate;  // one control block: envelope and LFO tick
const RateConstants kRates{};  // the 44100 Hz values

// ------------------------------------------------------------ the words

// What each parameter does, by its name with the unit's number written N
// (osc1.mode and osc2.mode share "oscN.mode"). Every name of the compiler's
// tables must have one, and every entry must name a parameter.
struct Meaning {
    const char* name;
    const char* text;
};

constexpr Meaning kMeanings[] = {
    {"pan", "Stereo place of the voice, equal power: 0 left, 64 centre, 127 almost right. See *Pan*."},
    {"transpose", "Semitones added to every key the patch plays: p - 64. At 64 key 69 (a4) sounds at "
                  "220 Hz, so a patch meant to sound at concert pitch sets 76. See *Pitch*."},
    {"oscN.mode", "The oscillator's wave. `triangle` and `pulse` take their shape from the colour; "
                  "`noise` is a resonant band of noise; `fm` reads what the oscillators before it "
                  "wrote as its phase offset and replaces it with its own sine; `off` adds nothing."},
    {"oscN.ring", "`on`: the oscillator multiplies what the oscillators before it wrote (ring "
                  "modulation) instead of adding to it."},
    {"oscN.transpose", "p - 64 semitones on this oscillator alone. For `noise` it places the band "
                       "(the key does not move noise): see *Noise band*."},
    {"oscN.detune", "(p - 64)/128 semitones: up to half a semitone either way (1/128 semitone, "
                    "0.78 cent, per step)."},
    {"oscN.colour", "`triangle`: where the wave peaks (64 symmetric, 0 or 127 a saw); `pulse`: the "
                    "pulse width (64 square); `noise`: how narrow the band is (damping "
                    "1 - sqrt(p/128): 0 wide, 127 very narrow)."},
    {"oscN.level", "Gain p/128 of the oscillator. All three start at 0: a patch without a level "
                   "is silent."},
    {"filterN.mode", "A two-pole state-variable filter, run at twice the sample rate: `bypass`, "
                     "`lowpass`, `bandpass`, `highpass`, `notch`, `peak`."},
    {"filterN.cutoff", "Corner frequency, ten octaves over the byte: 13.7 Hz at 0, 439 Hz at 64, "
                       "13.9 kHz at 127. See *Filter cutoff*."},
    {"filterN.resonance", "Damping 1 - p/128 (Q = 1/damping): 0 is Q 1, 64 Q 2, 127 Q 128, a "
                          "whistling peak at the corner."},
    {"filter.routing", "`single`: filter 1 only; `serial`: filter 1, then filter 2; `parallel`: both "
                       "on the oscillators' sum, mixed by the balance."},
    {"filter.balance", "The parallel mix: at 64 both filters at full gain; towards 0 filter 2 fades "
                       "out; towards 127 filter 1 fades to 1/64. See *Filter balance*."},
    {"distortion.mode", "The voice's insert after the filters: `overdrive` (a soft arctangent), "
                        "`clip` (hard), `crush` (bit crusher with bit flips), `reduce` (sample-rate "
                        "reduction), or a third filter: `lowpass`, `bandpass`, `highpass`, `notch`, "
                        "`peak` (A its cutoff, B its resonance)."},
    {"distortion.drive", "Input gain 2^((p - 32)/16) for `overdrive`, `clip` and `crush`: 32 unity, "
                         "6 dB more per 16. See *Distortion*."},
    {"distortion.a", "`overdrive`, `clip`: the output level, p/128 at a full-scale input; `crush`: "
                     "coarseness (a step of p x 256 + 1 in 32768); `reduce`: how often a new sample "
                     "is taken (see *Distortion*); filter modes: the cutoff, as `filter1.cutoff`."},
    {"distortion.b", "`overdrive`, `clip`: bias, drive x (p - 64)/64, 64 none; `crush`: the bits "
                     "flipped, p shifted left by 9 (the default 64 flips the sign bit: set 0 for a "
                     "plain crush); filter modes: the resonance, as `filter1.resonance`."},
    {"envN.attack", "Rise to the peak (128), a straight line: one control block (2.9 ms) at 0, "
                    "twice as long every 10.7 steps, 11.1 s at 127. See *Envelope times*."},
    {"envN.decay", "Fall from the peak to the sustain level, exponential: one block at 0. See "
                   "*Envelope times*."},
    {"envN.sustain", "The level held while the key is down, 0..128 on the envelope's scale (the "
                     "peak is 128). The default 127 holds the peak."},
    {"envN.sustainTime", "What the held level does: 64 holds it; below 64 it fades out and the note "
                         "ends by itself (a percussive sound); above 64 it grows back to the "
                         "peak. See *Envelope times*."},
    {"envN.release", "Fall after the key is released, exponential: one block at 0. Envelope 1 "
                     "reaching its end frees the voice. See *Envelope times*."},
    {"env1.gain", "Envelope 1 is the voice's loudness: its output, level x p/128, over 128 is the "
                  "voice's amplitude, a linear gain. The default 127 is a full-scale voice; the "
                  "example songs use 7 to 26 (-25 to -14 dB) so that chords and channels add up "
                  "without clipping. See *Levels*."},
    {"env2.gain", "Envelope 2 acts only through modulation: its output as a source is level x "
                  "p/128 (0..128)."},
    {"lfoN.wave", "`saw` (rising), `triangle`, `square`, `sine`, `samplehold` (a new random value "
                  "each cycle)."},
    {"lfoN.keySync", "`on`: every note-on restarts the LFO at its start phase; `off`: it runs on."},
    {"lfoN.oneShot", "`on`: the LFO stops at the end of its first cycle (a second envelope)."},
    {"lfoN.rate", "Cycles per second, ten octaves over the byte: 0.084 Hz at 0, 2.6 Hz at 64, "
                  "81.6 Hz at 127. See *LFO rates*."},
    {"lfoN.startPhase", "Where a key-synced LFO starts: p/128 of a cycle."},
    {"lfoN.polarity", "`positive`: 0 to +amount; `negative`: 0 to -amount; `bipolar`: -amount/2 "
                      "to +amount/2."},
    {"lfoN.amount", "The peak of the LFO's output as a modulation source, in parameter units "
                    "before a `mod` line's amount scales it: `lfo1.amount 8` with "
                    "`mod lfo1 +32 transpose` swings the pitch by 4 semitones."},
    {"osc.keySync", "`on`: every note-on starts the three oscillators at phase 0, so each note "
                    "begins alike; `off`: they run on from where they were."},
    {"channel.gain", "The channel's level into the mix, linear: p/128 x 0.6. The example songs set "
                     "0 and add `mod cc7 127 channel.gain`, so that controller 7 is the channel's "
                     "volume. See *Levels*."},
    {"channel.reverb", "Send to the master reverb: p/128 x 0.6 x the channel's gain."},
    {"channel.delay", "Send to the master delay: p/128 x 0.6 x the channel's gain."},
    {"channel.effectOrder", "0: the strip's distortion, then its modulated delay; any other value: "
                            "the delay first."},
    {"channel.boost", "Bass boost, a low shelf at 150 Hz: +6 dB at 64, +12 dB at 127 (at 0 Hz); 0 "
                      "off. See *Boost*."},
    {"channel.distortion.mode", "The channel strip's distortion, in stereo on the channel's sum; "
                                "modes as `distortion.mode`."},
    {"channel.distortion.drive", "As `distortion.drive`."},
    {"channel.distortion.a", "As `distortion.a`."},
    {"channel.distortion.b", "As `distortion.b`."},
    {"modDelay.amount", "The strip's chorus and flanger: wet level (p - 64)/64, dry 1 - |wet|; 64 "
                        "switches it off, below 64 the wet signal is inverted."},
    {"modDelay.feedback", "(p - 64)/64 of the output fed back: 64 none, below 64 inverted."},
    {"modDelay.timeLeft", "Delay of the left tap: 8 samples (0.18 ms) per step. See *Modulated "
                          "delay*."},
    {"modDelay.timeRight", "Delay of the right tap, as the left."},
    {"modDelay.rate", "Rate of the triangle that sweeps both taps, ten octaves over the byte: "
                      "0.0198 Hz at 0. See *Modulated delay*."},
    {"modDelay.depth", "Sweep depth p/128 x 1023 samples."},
    {"modDelay.phase", "The right tap's sweep against the left: (p - 64)/128 of a cycle; 64 in step, "
                       "0 half a cycle apart."},
    {"compressor.mode", "The strip's compressor, first in the strip: `off`, `peak` or `rms` "
                        "detector."},
    {"compressor.stereo", "`linked`: one gain for both sides; `independent`: one per side."},
    {"compressor.autoGain", "`off`: the output undoes the threshold's scaling, so a sound below the "
                            "knee keeps its level; `on`: it does not, so the output is louder by "
                            "1/(8T) (a make-up gain)."},
    {"compressor.lookahead", "The signal runs this far behind the detector: p x 44.1 samples "
                             "(1 ms per step), plus one sample."},
    {"compressor.threshold", "The knee, at a level of 8T with T = 2^(10(p/128 - 1)). See "
                             "*Compressor*."},
    {"compressor.ratio", "p/128: 0 no reduction at all; above the knee the target gain is "
                         "1/(1 + (e - 1) x ratio) for a level e times the knee; 128 holds the "
                         "level at the knee. See *Compressor*."},
    {"compressor.attack", "Smoothing while the gain falls: a coefficient 2^(-12p/128) per sample, "
                          "0 instant."},
    {"compressor.release", "Smoothing while the gain rises: 2^(-16p/128) per sample, 0 instant."},
    {"compressor.outputGain", "2^((p - 64)/16): 64 unity, 6 dB more per 16 (times 8T unless auto "
                              "gain is on)."},
    {"polyphony", "The most voices the channel holds before a note-on takes one of its own (the "
                  "oldest in its release, else the oldest): 1 to 32. There are 32 voices in all, shared by the channels; a note-on "
                  "that finds all 32 busy takes one from any channel."},
    {"reverbTime", "Decay, about 6 x ((p + 1)/64)^2 seconds to silence. See *Reverb*."},
    {"reverbDamping", "The low-pass in the reverb's loops: p/128, higher values damp less (0 is "
                      "darkest)."},
    {"reverbLowCut", "High-pass on the reverb's output: coefficient (p/128)^4. See *Reverb*."},
    {"reverbVolume", "Input gain p/128 of the reverb: 0 (the default) silences it."},
    {"delayAmount", "The master delay, fed by the channels' delay sends: wet level (p - 64)/64; 64 "
                    "(the default) switches it off."},
    {"delayFeedback", "(p - 64)/64 of the output fed back: 64 none."},
    {"delayTimeLeft", "Delay of the left side: 248 samples (5.6 ms) per step, up to 714 ms. See "
                      "*Master delay*."},
    {"delayTimeRight", "Delay of the right side, as the left."},
    {"delayModRate", "Rate of the triangle that sweeps both delays, as `modDelay.rate`."},
    {"delayModDepth", "Sweep depth p/128 x 1023 samples."},
    {"delayModPhase", "The right side's sweep against the left: (p - 64)/128 of a cycle."},
    {"masterLowCut", "One-pole high-pass on the whole mix, coefficient ((p + 1)/128)^2: 0 is a DC "
                     "blocker. See *Master filters*."},
    {"masterHighCut", "One-pole low-pass on the whole mix, coefficient ((p + 1)/128)^2; 127 (the "
                      "default) switches it off. See *Master filters*."},
    {"compMode", "The master compressor, the last stage: `off`, `peak` or `rms`; as "
                 "`compressor.mode`."},
    {"compStereo", "As `compressor.stereo`."},
    {"compAutoGain", "As `compressor.autoGain`."},
    {"compLookahead", "As `compressor.lookahead`."},
    {"compThreshold", "As `compressor.threshold`."},
    {"compRatio", "As `compressor.ratio`. A limiter that keeps the output below full scale needs a "
                  "knee below it and an output gain that does not lift it above: `render` warns "
                  "when the output clips."},
    {"compAttack", "As `compressor.attack`."},
    {"compRelease", "As `compressor.release`."},
    {"compOutputGain", "As `compressor.outputGain`."},
};

// What a modulation source gives, by name.
constexpr Meaning kSourceMeanings[] = {
    {"velocity", "The note's velocity, 1..127 (voice parameters only)."},
    {"cc1", "The channel's controller 1, 0..127 (the `cc` and `ramp` events set it)."},
    {"cc2", "Controller 2, 0..127."},
    {"cc3", "Controller 3, 0..127."},
    {"cc4", "Controller 4, 0..127 (on channel 15 it also selects the speech text)."},
    {"cc5", "Controller 5, 0..127 (on channel 15 it also scales the formants)."},
    {"cc6", "Controller 6, 0..127."},
    {"cc7", "Controller 7, 0..127; it starts at 127 on every channel."},
    {"env1", "Envelope 1's output, level x gain, 0..128 (voice parameters only)."},
    {"env2", "Envelope 2's output, 0..128 (voice parameters only)."},
    {"lfo1", "LFO 1's output, as its polarity and amount give it (voice parameters only)."},
    {"lfo2", "LFO 2's output (voice parameters only)."},
    {"key", "(key - 48) x 2: 0 at c3 (48), 24 at c4 (60), 128 at e8 (112); negative below 48 "
            "(voice parameters only)."},
};

// The sound of each phoneme, by its name in the phoneme table.
constexpr Meaning kPhonemeSounds[] = {
    {"sil", "silence"},          {"ng", "si*ng*"},         {"th", "*th*in"},
    {"sh", "*sh*e"},             {"dh", "*th*is"},         {"zh", "mea*s*ure"},
    {"ch", "*ch*in"},            {"ih", "b*i*t"},          {"eh", "b*e*t"},
    {"ae", "b*a*t"},             {"ah", "b*u*t"},          {"oh", "h*o*t"},
    {"uh", "b*oo*k"},            {"ax", "*a*bout"},        {"iy", "b*ee*t"},
    {"er", "b*ir*d"},            {"aa", "f*a*ther"},       {"ao", "b*ough*t"},
    {"uw", "b*oo*t"},            {"ey", "b*ai*t"},         {"ay", "b*i*te"},
    {"oy", "b*oy*"},             {"aw", "b*ou*t"},         {"ow", "b*oa*t"},
    {"ia", "n*ea*r"},            {"ea", "f*ai*r"},         {"ua", "p*oo*r"},
    {"ll", "fu*ll* (dark l)"},   {"wh", "*wh*ich"},        {"ix", "ros*e*s"},
    {"el", "bott*le*"},          {"rx", "ca*r*"},          {"h", "*h*at"},
    {"p", "*p*in"},              {"t", "*t*in"},           {"k", "*k*in"},
    {"b", "*b*in"},              {"d", "*d*in"},           {"g", "*g*o"},
    {"m", "*m*e"},               {"n", "*n*o"},            {"f", "*f*in"},
    {"s", "*s*in"},              {"v", "*v*an"},           {"z", "*z*oo"},
    {"l", "*l*et"},              {"r", "*r*ed"},           {"w", "*w*et"},
    {"q", "a glottal stop, uh*-*oh"}, {"y", "*y*es"},      {"j", "*j*am"},
};

// ------------------------------------------------------------ helpers

bool failed = false;

void problem(const std::string& message) {
    std::fprintf(stderr, "docgen: %s\n", message.c_str());
    failed = true;
}

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure with three significant digits (at least), for values of any size.
std::string figure(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 100) return number(value, 0);
    if (magnitude >= 10) return number(value, 1);
    if (magnitude >= 1) return number(value, 2);
    if (magnitude >= 0.1) return number(value, 3);
    if (magnitude == 0) return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string hertz(double hz) {
    return hz >= 1000 ? figure(hz / 1000) + " kHz" : figure(hz) + " Hz";
}

std::string seconds(double s) {
    if (s <= 0) return "0";
    if (s >= 1) return figure(s) + " s";
    return figure(s * 1000) + " ms";
}

std::string decibels(double gain) {
    if (gain <= 0) return "silent";
    const double db = 20 * std::log10(gain);
    return (db > 0.005 ? "+" : "") + number(db, 1) + " dB";
}

// The generic name: "osc2.mode" -> "oscN.mode".
std::string genericName(const std::string& name) {
    for (const char* unit : {"osc", "filter", "env", "lfo"}) {
        const size_t n = std::strlen(unit);
        if (name.size() > n + 1 && name.compare(0, n, unit) == 0 && name[n] >= '1' && name[n] <= '9' &&
            name[n + 1] == '.')
            return std::string(unit) + "N" + name.substr(n + 1);
    }
    return name;
}

// The text written for `name` in `table`, or null.
template <size_t N>
const char* lookUp(const Meaning (&table)[N], const std::string& name) {
    for (const Meaning& m : table)
        if (name == m.name) return m.text;
    return nullptr;
}

const char* meaningOf(const std::string& name) {
    const char* text = lookUp(kMeanings, name);
    return text ? text : lookUp(kMeanings, genericName(name));
}

// 0, 1, ..., count - 1 plus `first`.
std::vector<int> run(int first, int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(first + i);
    return values;
}

// ------------------------------------------------------------ routines

// Patch bytes with their neutral values, as floats for the set-ups.
std::vector<float> neutralParams() {
    std::vector<float> p;
    for (const ParameterName& name : kPatchParameterNames) p.push_back(float(name.neutral));
    return p;
}

// A voice set up from the neutral patch with some bytes changed, and
// struck at `key` when one is given (then set up again, as the engine's
// next block does).
const Voice& voiceWith(std::initializer_list<std::pair<int, float>> changes, int key = -1) {
    static Voice voice;
    voiceInit(voice);
    std::vector<float> p = neutralParams();
    for (const auto& [index, value] : changes) p[size_t(index)] = value;
    voiceSetup(voice, p.data(), kRates);
    if (key >= 0) {
        voiceNoteOn(voice, key, 100, kRates);
        voiceSetup(voice, p.data(), kRates);
    }
    return voice;
}

// The pitch in Hz of `key` on oscillator 1 (a sine) of a voice with voice
// transpose `transpose`.
double keyHertz(int key, int transpose) {
    const Voice& voice = voiceWith({{1, float(transpose)}, {2, 3.0f}}, key);
    return double(voice.osc[0].increment) / 4294967296.0 * kRate;
}

double cutoffHertz(int byte) {
    StateVariableFilter filter{};
    const float p[3] = {1.0f, float(byte), 0.0f};
    svfSetup(filter, p, kRates);
    return svfHertz(filter.freqCoef, 2 * kRate);
}

// Centre of the noise band of an oscillator transposed to `byte`: the noise
// filter runs once per sample.
double noiseHertz(int byte) {
    Oscillator osc{};
    const float p[6] = {4.0f, 0.0f, float(byte), 64.0f, 64.0f, 64.0f};
    oscSetup(osc, p, kRates);
    return svfHertz(osc.noiseCoef, kRate);
}

double lfoHertz(int byte) {
    Lfo lfo{};
    const float p[7] = {0, 0, 0, float(byte), 0, 0, 0};
    lfoSetup(lfo, p);
    return double(lfo.increment) / 4294967296.0 / kBlockSeconds;
}

// Envelope set-up bytes: attack, decay, sustain, sustain time, release, gain.
struct EnvelopeBytes {
    float p[6];
};

// Blocks until `done` holds, ticking with `gate`, at most `limit`.
template <typename Done>
long ticksUntil(Envelope& env, int32_t gate, long limit, Done done) {
    for (long n = 1; n <= limit; ++n) {
        envTick(env, gate);
        if (done(env)) return n;
    }
    return -1;
}

constexpr long kLongest = 100000000;  // blocks: 80 hours

// An envelope at its peak with the gate held, after an instant attack.
Envelope envelopeAtPeak(const EnvelopeBytes& bytes) {
    Envelope env{};
    envReset(env);
    envSetup(env, bytes.p);
    envTick(env, 1);
    return env;
}

double attackSeconds(int byte) {
    Envelope env{};
    envReset(env);
    const EnvelopeBytes b{{float(byte), 0, 127, 64, 0, 127}};
    envSetup(env, b.p);
    const long n = ticksUntil(env, 1, kLongest, [](const Envelope& e) { return e.stage != 1; });
    return double(n) * kBlockSeconds;
}

// Blocks for the level to fall from the peak to `level`, in the decay (gate
// held, sustain 0) or in the release (gate let go at the peak).
double fallSeconds(int byte, bool release, float level) {
    const EnvelopeBytes b{{0, release ? 0.0f : float(byte), release ? 127.0f : 0.0f, 64,
                           release ? float(byte) : 0.0f, 127}};
    Envelope env = envelopeAtPeak(b);
    if (env.level <= level) return 0;
    const long n = ticksUntil(env, release ? 0 : 1, kLongest,
                              [&](const Envelope& e) { return e.level <= level || e.stage == 0; });
    return n < 0 ? -1 : double(n) * kBlockSeconds;
}

// ------------------------------------------------------------ the page

struct Page {
    std::ostringstream out;

    void line(const std::string& text = "") { out << text << "\n"; }

    // A heading of the given level, and the paragraph under it, if any.
    void section(const std::string& heading, const std::string& text = "") {
        line(heading);
        line();
        if (text.empty()) return;
        line(text);
        line();
    }

    void table(const std::vector<std::string>& heads, const std::vector<std::vector<std::string>>& rows) {
        std::string head = "|", rule = "|";
        for (const std::string& h : heads) {
            head += " " + h + " |";
            rule += "---|";
        }
        line(head);
        line(rule);
        for (const auto& row : rows) {
            std::string text = "|";
            for (const std::string& cell : row) text += " " + cell + " |";
            line(text);
        }
        line();
    }

    // A table with one row per byte, each made by `rowOf`.
    template <typename RowOf>
    void byteTable(const std::vector<int>& bytes, const std::vector<std::string>& heads, RowOf rowOf) {
        std::vector<std::vector<std::string>> rows;
        for (int byte : bytes) rows.push_back(rowOf(byte));
        table(heads, rows);
    }
};

std::string valuesOf(const ParameterName& p) {
    std::string text;
    if (p.check == ValueCheck::polyphony) return "1..127";
    if (p.values.empty()) return "0..127";
    for (const ValueName& v : p.values) text += (text.empty() ? "" : ", ") + std::string("`") + v.name + "` " + std::to_string(v.value);
    return text;
}

std::string defaultOf(const ParameterName& p) {
    for (const ValueName& v : p.values)
        if (v.value == p.neutral) return std::to_string(p.neutral) + " (`" + v.name + "`)";
    return std::to_string(p.neutral);
}

// The rows of a unit's second and third copy (osc2, osc3, ...) point to
// the first one's.
void parameterTable(Page& page, std::span<const ParameterName> names, int first, int count, bool bytes) {
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, std::string> firstOfKind;
    for (int i = first; i < first + count; ++i) {
        const ParameterName& p = names[size_t(i)];
        const char* meaning = meaningOf(p.name);
        if (!meaning) problem(std::string("no meaning written for ") + p.name);
        const std::string kind = genericName(p.name);
        std::string text = meaning ? meaning : "?";
        if (kind != p.name) {
            auto [at, fresh] = firstOfKind.emplace(kind, p.name);
            if (!fresh) text = "As `" + at->second + "`.";
        }
        rows.push_back({std::to_string(i), std::string("`") + p.name + "`", valuesOf(p),
                        defaultOf(p), text});
    }
    page.table({bytes ? "Byte" : "Index", "Name", "Values", "Default", "What it does"}, rows);
}

// The bytes the worked tables show: every eighth or sixteenth of the range.
const std::vector<int> kSteps = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 127};
const std::vector<int> kEighths = {0, 16, 32, 48, 64, 80, 96, 112, 127};

using Row = std::vector<std::string>;

void pitchSection(Page& page) {
    page.section("### Pitch",
                 "A key's pitch on an oscillator with transpose and detune at 64, by the voice's own note-on. "
                 "Key 60 is c4 (the note names count c4 = 60). With the patch's `transpose` at 64 the "
                 "synthesiser sounds every key an octave below a piano's (key 60 at 130.8 Hz); `transpose 76` "
                 "puts every key where a piano has it.");
    page.byteTable({21, 24, 36, 48, 57, 60, 69, 72, 81, 84, 96, 108, 127}, {"Key", "`transpose 64`", "`transpose 76`"},
                   [](int key) -> Row {
                       return {std::to_string(key), hertz(keyHertz(key, 64)), hertz(keyHertz(key, 76))};
                   });
}

void noiseSection(Page& page) {
    page.section("### Noise band",
                 "The centre of a `noise` oscillator's band by its `oscN.transpose` (detune 64). The key "
                 "played does not move it: a hat or a snare needs an oscillator transpose of about 100 to 124, "
                 "and the colour sets how narrow the band is.");
    page.byteTable({0, 16, 32, 48, 64, 76, 88, 96, 100, 104, 108, 112, 116, 120, 124, 127},
                   {"`oscN.transpose`", "Band centre"},
                   [](int byte) -> Row { return {std::to_string(byte), hertz(noiseHertz(byte))}; });
}

void cutoffSection(Page& page) {
    page.section("### Filter cutoff",
                 "The corner of `filterN.cutoff` (and of the distortion's filter modes' A), by the filter's "
                 "set-up: each step is 10/128 of an octave.");
    page.byteTable(kSteps, {"Byte", "Corner"},
                   [](int byte) -> Row { return {std::to_string(byte), hertz(cutoffHertz(byte))}; });
}

void envelopeSection(Page& page) {
    page.section("### Envelope times",
                 "By the envelope's own steps, one per control block of 128 samples (2.9 ms). Attack: from "
                 "silence to the peak. Decay (to sustain 0) and release: from the peak to a tenth (-20 dB), "
                 "to a thousandth (-60 dB) and, for the release of envelope 1, until the voice ends (the "
                 "level below 2^-13). Sustain time below 64: from the peak until the held note ends.");
    // Decay and release share their curve: the decay's columns serve both.
    page.byteTable(kSteps,
                   {"Byte", "Attack", "Decay or release to -20 dB", "to -60 dB", "Release until the voice ends",
                    "Sustain time: the held note ends after"},
                   [](int byte) -> Row {
                       return {std::to_string(byte), seconds(attackSeconds(byte)),
                               seconds(fallSeconds(byte, false, 12.8f)), seconds(fallSeconds(byte, false, 0.128f)),
                               seconds(fallSeconds(byte, true, 0.0001220703125f)),
                               byte < 64 ? seconds(sustainFadeSeconds(byte)) : byte == 64 ? "holds" : "grows back"};
                   });
}

void lfoSection(Page& page) {
    page.section("### LFO rates", "By the LFO's set-up: its phase moves once per control block.");
    page.byteTable(kSteps, {"Byte", "Rate", "One cycle"}, [](int byte) -> Row {
        const double hz = lfoHertz(byte);
        return {std::to_string(byte), hertz(hz), seconds(1 / hz)};
    });
}

void levelSection(Page& page) {
    page.section("### Levels",
                 "Gains of the linear level bytes: `oscN.level` and `envN.gain` (p/128), `channel.gain` (p/128 x "
                 "0.6, by the strip's set-up) and the distortion's drive (2^((p - 32)/16)). A voice's "
                 "amplitude is envelope 1's output over 128: oscillator level x envelope gain x the envelope's "
                 "level. Velocity changes nothing unless a `mod velocity ...` line routes it.");
    page.byteTable({1, 4, 8, 12, 16, 24, 32, 48, 64, 80, 96, 112, 127}, {"Byte", "p/128", "`channel.gain`", "drive"},
                   [](int byte) -> Row {
                       static Channel channel;
                       const std::vector<float> all = neutralParams();
                       std::vector<float> p(all.begin() + kFirstChannelParam, all.begin() + kPatchPolyphony);
                       p[0] = float(byte);
                       channelSetup(channel, p.data(), kRates);
                       Distortion unit{};
                       const float d[4] = {1.0f, float(byte), 127.0f, 64.0f};
                       distortionSetup(unit, d, kRates);
                       return {std::to_string(byte), decibels(byte / 128.0), decibels(channel.mainGain),
                               decibels(unit.drive)};
                   });
}

void panSection(Page& page) {
    page.section("### Pan");
    page.byteTable(kEighths, {"`pan`", "Left gain", "Right gain"}, [](int byte) -> Row {
        const Voice& voice = voiceWith({{0, float(byte)}});
        return {std::to_string(byte), number(voice.panLeft, 3), number(voice.panRight, 3)};
    });
}

void balanceSection(Page& page) {
    page.section("### Filter balance");
    page.byteTable(kEighths, {"`filter.balance`", "Filter 1", "Filter 2"}, [](int byte) -> Row {
        const FilterBalance mix = filterBalance(byte);
        return {std::to_string(byte), number(mix.filter1, 4), number(mix.filter2, 4)};
    });
}

void distortionSection(Page& page) {
    page.section("### Distortion",
                 "`reduce` takes a new input sample each time its phase wraps; A sets how often. `crush` rounds "
                 "to steps of A x 256 + 1 in 32768 (0 is plain 16-bit rounding).");
    page.byteTable(kEighths, {"A", "`reduce`: samples taken per second", "`crush`: step (of 32768)"},
                   [](int byte) -> Row {
                       return {std::to_string(byte), hertz(reduceHertz(byte)), std::to_string(crushStep(byte))};
                   });
}

// Delay times and sweep rates of a modulated delay with lines of `length`
// samples.
void delayTable(Page& page, int length) {
    page.byteTable(kSteps, {"Byte", "Time", "Sweep rate", "Sweep depth"}, [&](int byte) -> Row {
        const DelayReading delay = delayReading(byte, length);
        return {std::to_string(byte), seconds(delay.timeSeconds), hertz(delay.rateHz), seconds(delay.depthSeconds)};
    });
}

void compressorSection(Page& page) {
    page.section("### Compressor",
                 "The same unit in every channel strip (`compressor.*`) and on the master bus (`comp*`). The "
                 "knee is at a level of 8T (full scale is 1.0); lookahead, attack and release by the unit's "
                 "set-up; the attack and release columns give the time constant of the gain's smoothing.");
    page.byteTable(kSteps, {"Byte", "Lookahead", "Knee (threshold)", "Ratio", "Attack", "Release", "Output gain"},
                   [](int byte) -> Row {
                       const CompressorReading unit = compressorReading(byte);
                       return {std::to_string(byte), seconds(unit.lookaheadSeconds), decibels(unit.knee),
                               number(unit.ratio, 3), seconds(unit.attackSeconds), seconds(unit.releaseSeconds),
                               decibels(unit.outputGain)};
                   });
    page.line("What the ratio does to a steady level above the knee (after the gain has settled):");
    page.line();
    page.byteTable({0, 16, 32, 64, 96, 127}, {"Ratio byte", "+6 dB in gives", "+12 dB in gives", "+18 dB in gives"},
                   [](int byte) -> Row {
                       Row row = {std::to_string(byte)};
                       for (double above : {2.0, 4.0, 8.0})
                           row.push_back(decibels(compressedLevel(above, compressorReading(byte).ratio)));
                       return row;
                   });
}

void boostSection(Page& page) {
    page.section("### Boost");
    page.byteTable(kEighths, {"`channel.boost`", "Gain at 0 Hz (150 Hz shelf)"}, [](int byte) -> Row {
        return {std::to_string(byte), decibels(boostGain(byte))};
    });
}

void reverbSection(Page& page) {
    page.section("### Reverb");
    page.byteTable(kSteps, {"Byte", "`reverbTime`: decay, about", "`reverbLowCut`: corner"}, [](int byte) -> Row {
        return {std::to_string(byte), seconds(reverbDecaySeconds(byte)),
                byte == 0 ? "none" : hertz(reverbLowCutHertz(byte))};
    });
}

void masterFilterSection(Page& page) {
    page.section("### Master filters");
    page.byteTable(kSteps, {"Byte", "`masterLowCut`: corner", "`masterHighCut`: corner"}, [](int byte) -> Row {
        const double corner = masterCutHertz(byte);
        return {std::to_string(byte), hertz(corner), byte == 127 ? "off" : hertz(corner)};
    });
}

void sourcesSection(Page& page) {
    page.section("## Modulation",
                 "`mod SOURCE AMOUNT DESTINATION` in a patch adds source x (amount - 64)/64 to the destination "
                 "at every control block (344.5 times a second). AMOUNT is the byte 0..127 or an offset from 64: "
                 "`+63` adds 0.984 of the source, `-64` subtracts all of it, `+0` and `64` nothing. Each sum is "
                 "held to 0..128 before the next line of the patch adds to it, so the order of the `mod` lines "
                 "matters where a sum passes an end. The destination is any parameter above except "
                 "`polyphony`; the channel parameters (bytes 59..83) follow only the controllers `cc1` to "
                 "`cc7`.");
    page.byteTable(run(0, int(kModulationSourceNames.size())), {"Source", "Number", "Value"}, [](int i) -> Row {
        const ValueName& source = kModulationSourceNames[size_t(i)];
        const char* meaning = lookUp(kSourceMeanings, source.name);
        if (!meaning) problem(std::string("no meaning written for the source ") + source.name);
        return {std::string("`") + source.name + "`", std::to_string(source.value), meaning ? meaning : "?"};
    });
    for (const Meaning& m : kSourceMeanings)
        if (!findValueName(kModulationSourceNames, m.name)) problem(std::string("no source named ") + m.name);
}

void phonemeSection(Page& page) {
    page.section("## Phonemes",
                 "The names a speech text is written in, in the order the reader tries them (so `sh` is one "
                 "sound, not `s` then `h`), with the length of each at the default speed 3 (a duration "
                 "unit is 3 control blocks, 8.7 ms; a digit before the name multiplies it).");
    auto nameOf = [](int row) {
        return std::string(phonemeTable[row].name, size_t(phonemeNameLength(phonemeTable[row])));
    };
    page.byteTable(run(0, kSearchedRows), {"Name", "As in", "Parts", "Length at speed 3"}, [&](int row) -> Row {
        const PhonemeRow& phoneme = phonemeTable[row];
        const char* sound = lookUp(kPhonemeSounds, nameOf(row));
        if (!sound) problem("no sound written for the phoneme " + nameOf(row));
        int units = 0, elements = 0;
        for (int e = 0; e < kRowElements && phoneme.frames[e] != kNoFrame; ++e, ++elements) {
            const int duration = int(std::nearbyint(frameTable[phoneme.frames[e]][FrameParam::duration]));
            units += duration > 0 ? duration : 1;
        }
        return {"`" + nameOf(row) + "`", sound ? sound : "?", std::to_string(elements),
                seconds(units * 3 * kBlockSeconds)};
    });
    for (const Meaning& m : kPhonemeSounds) {
        bool found = false;
        for (int row = 0; row < kSearchedRows; ++row) found = found || nameOf(row) == m.name;
        if (!found) problem(std::string("no phoneme named ") + m.name);
    }
}

void drumSection(Page& page) {
    page.section("## General MIDI drum keys",
                 "With the default bank, the keys of MIDI channel 10 go by group to the kick, snare, hat, tom and "
                 "cymbal patches (each on a channel of its own where one is free), played at the key given "
                 "here with its velocity scaled (at most 127, at least 1), which sets the key's level within its "
                 "group (the amplitude goes with the square of the velocity); keys outside 27..87 play the snare "
                 "at their own key.");
    page.byteTable(run(27, 87 - 27 + 1), {"MIDI key", "Group", "Played key", "Velocity scale", "Level"},
                   [](int key) -> Row {
                       const DrumKey drum = drumKey(uint8_t(key));
                       const double scale = drum.velocityScale / double(kUnscaledVelocity);
                       return {std::to_string(key), drumGroupName(drum.group), std::to_string(drum.key),
                               number(scale, 2), decibels(scale * scale)};
                   });
    page.section("## General MIDI program levels",
                 "With the default bank, a program plays its family's patch at its own level below the family's "
                 "loudest program: the import multiplies it into the level it sends on controller 7, "
                 "127 (volume / 127)^2 (expression / 127)^2.");
    page.byteTable(run(0, 16), {"Programs", "Levels"}, [](int family) -> Row {
        std::string levels;
        for (int program = family * 8; program < family * 8 + 8; ++program)
            levels += (levels.empty() ? "" : ", ") +
                      decibels(programGain(uint8_t(program)) / double(kUnityGain));
        return {std::to_string(family * 8) + ".." + std::to_string(family * 8 + 7), levels};
    });
}

std::string reference() {
    for (const Meaning& m : kMeanings) {
        bool found = false;
        for (const auto table : {kPatchParameterNames, kGlobalParameterNames})
            for (const ParameterName& p : table) found = found || p.name == std::string(m.name) || genericName(p.name) == m.name;
        if (!found) problem(std::string("a meaning is written for ") + m.name + ", which no table names");
    }

    Page page;
    page.line("# Parameter reference");
    page.line();
    page.line("<!-- Written by tools/docgen from the song compiler's name tables and the engine's set-up "
              "routines: regenerate with `build/tools/docgen docs`; the test docs_reference "
              "fails when this file and the code disagree. Do not edit by hand. -->");
    page.line();
    page.line("Every patch line is `NAME VALUE`, a global block line the same; VALUE is a byte 0..127 or one "
              "of the named values. Names ignore case. A patch starts from the defaults below (or from the "
              "patch named after `from`); the global block's defaults leave the reverb and the delay "
              "silent, the master filters open and the master compressor off. \"p\" is the byte. The "
              "figures in the worked tables come from the engine's own set-up routines at 44100 Hz.");
    page.line();
    page.section("## Voice parameters (patch bytes 0..58)");
    parameterTable(page, kPatchParameterNames, 0, kVoiceParamCount, true);
    page.section("## Channel strip (patch bytes 59..83) and polyphony (byte 84)",
                 "A channel's strip follows the patch its current program selects: compressor, boost, "
                 "distortion and modulated delay (in `channel.effectOrder`), then the sends and the gain.");
    parameterTable(page, kPatchParameterNames, kFirstChannelParam, kPatchParamCount - kFirstChannelParam, true);
    page.section("## Global block",
                 "The `global ... end` block sets up the master bus once for the whole song: the reverb, the "
                 "delay, the master low cut and high cut, the master compressor.");
    parameterTable(page, kGlobalParameterNames, 0, kGlobalParamCount, false);
    sourcesSection(page);
    page.section("## Worked values");
    pitchSection(page);
    noiseSection(page);
    cutoffSection(page);
    envelopeSection(page);
    lfoSection(page);
    levelSection(page);
    panSection(page);
    balanceSection(page);
    distortionSection(page);
    page.section("### Modulated delay",
                 "The channel strip's `modDelay.*` (lines of 2048 samples: 8 samples per time step):");
    delayTable(page, kChannelDelayLength);
    page.section("### Master delay",
                 "The global block's `delay*` (lines of 32768 samples: 248 samples per time step):");
    delayTable(page, kGlobalDelayLength);
    compressorSection(page);
    boostSection(page);
    reverbSection(page);
    masterFilterSection(page);
    phonemeSection(page);
    drumSection(page);
    return page.out.str();
}

std::string readFile(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every statement of the song source has a heading in the manual and every
// event a row of its table.
bool manualNamesEverything(const std::string& path) {
    bool ok = false;
    const std::string manual = readFile(path.c_str(), ok);
    if (!ok) {
        std::fprintf(stderr, "docgen: cannot read %s\n", path.c_str());
        return false;
    }
    // A statement has a heading of its own, an event a row of the events' table.
    for (const char* name : kStatementNames)
        if (manual.find(std::string("### `") + name) == std::string::npos)
            problem(path + " has no heading for the statement `" + name + "`, which the song compiler reads");
    for (const char* name : kEventNames)
        if (manual.find(std::string("| `") + name + "` |") == std::string::npos)
            problem(path + " has no row for the event `" + name + "`, which the song compiler reads");
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 && argv[1][0] != '-') && !check) {
        std::fputs("usage: docgen DOCS | docgen --check DOCS\n", stderr);
        return 2;
    }
    const std::string text = reference();
    if (failed) return 1;
    const std::string docs = argv[argc - 1];
    const std::string path = docs + "/reference.md";
    if (!check) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        return out.good() ? 0 : 1;
    }
    if (!manualNamesEverything(docs + "/manual.md")) return 1;
    bool ok = false;
    const std::string written = readFile(path.c_str(), ok);
    if (!ok) {
        std::fprintf(stderr, "docgen: cannot read %s\n", path.c_str());
        return 1;
    }
    if (written == text) return 0;
    std::istringstream a(written), b(text);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, x)), moreB = bool(std::getline(b, y));
        if (!moreA && !moreB) break;
        if (!moreA || !moreB || x != y) {
            std::fprintf(stderr,
                         "docgen: %s:%d differs from what the code gives:\n  written: %s\n  code:    %s\n"
                         "regenerate it with: build/tools/docgen %s\n",
                         path.c_str(), line, moreA ? x.c_str() : "(end of file)", moreB ? y.c_str() : "(end)",
                         docs.c_str());
            break;
        }
    }
    return 1;
}
