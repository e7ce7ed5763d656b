// The patch editor's model: which parameter each control edits and where it
// sits, how values are shown and typed, drags and wheel steps, the values
// shown after a channel switch, the frequency view and the feedback ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "plugin/plugin_instrument.h"
#include "plugin/ui/editor_feedback.h"
#include "plugin/ui/editor_model.h"

namespace {

uint32_t parameterNamed(std::string_view name) {
    for (uint32_t i = 0; i < kPluginParameterCount; ++i)
        if (name == pluginParameter(i).name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

std::string unitOf(uint32_t parameter) {
    for (const EditorUnit& unit : editorUnits())
        for (uint32_t p : unit.parameters)
            if (p == parameter) return unit.title;
    return "";
}

TEST(EditorLayout, PutsEveryParameterInOneUnitAsTheSourceNamesIt) {
    std::map<uint32_t, int> seen;
    for (const EditorUnit& unit : editorUnits())
        for (uint32_t p : unit.parameters) ++seen[p];
    EXPECT_EQ(seen.size(), size_t(kPluginParameterCount - 1));
    for (uint32_t p = kFirstPatchParameter; p < kPluginParameterCount; ++p)
        EXPECT_EQ(seen[p], 1) << pluginParameter(p).name;
    const std::pair<const char*, const char*> cases[] = {
        {"osc1.mode", "osc1"},          {"osc2.detune", "osc2"},
        {"osc3.level", "osc3"},         {"osc.keySync", "voice"},
        {"pan", "voice"},               {"polyphony", "voice"},
        {"filter1.cutoff", "filter1"},  {"filter2.resonance", "filter2"},
        {"filter.routing", "filter routing"}, {"filter.balance", "filter routing"},
        {"distortion.drive", "distortion"},   {"env1.attack", "env1"},
        {"env2.release", "env2"},       {"lfo1.rate", "lfo1"},
        {"lfo2.amount", "lfo2"},        {"channel.gain", "channel"},
        {"channel.distortion.drive", "channel"}, {"channel.boost", "channel"},
        {"compressor.ratio", "compressor"},      {"modDelay.rate", "modDelay"},
        {"reverbLowCut", "reverb"},     {"delayModRate", "delay"},
        {"compThreshold", "master compressor"},  {"masterLowCut", "master cut"},
        {"masterHighCut", "master cut"},
    };
    for (const auto& [name, unit] : cases) EXPECT_EQ(unitOf(parameterNamed(name)), unit) << name;
}

TEST(EditorLayout, EachControlEditsItsParameterAndNoneOverlap) {
    const EditorLayout layout = layoutEditor();
    std::set<uint32_t> parameters;
    for (const EditorControl& c : layout.controls) {
        parameters.insert(c.parameter);
        const EditorRect& r = c.frame;
        EXPECT_EQ(controlAt(layout, r.x + r.w / 2, r.y + r.h / 2), c.parameter) << pluginParameter(c.parameter).name;
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.w, layout.width) << pluginParameter(c.parameter).name;
        EXPECT_LE(r.y + r.h, layout.meters.y) << pluginParameter(c.parameter).name;
        for (const EditorControl& other : layout.controls) {
            if (&other == &c) continue;
            const EditorRect& o = other.frame;
            const bool apart = o.x >= r.x + r.w || r.x >= o.x + o.w || o.y >= r.y + r.h || r.y >= o.y + o.h;
            EXPECT_TRUE(apart) << pluginParameter(c.parameter).name << " and " << pluginParameter(other.parameter).name;
        }
    }
    EXPECT_EQ(parameters.size(), size_t(kPluginParameterCount));
    EXPECT_EQ(controlAt(layout, layout.channel.x + 2, layout.channel.y + 2), kChannelParameter);
    EXPECT_EQ(controlAt(layout, layout.scope.x + 5, layout.scope.y + 5), std::nullopt);
    // The live feedback side by side along the bottom, inside the window.
    const EditorRect strip[] = {layout.meters, layout.voices, layout.scope, layout.frequencies};
    for (size_t i = 0; i < std::size(strip); ++i) {
        EXPECT_GT(strip[i].w, 80) << i;
        if (i > 0) {
            EXPECT_GE(strip[i].x, strip[i - 1].x + strip[i - 1].w) << i;
        }
    }
    EXPECT_LE(layout.frequencies.x + layout.frequencies.w, layout.width);
    EXPECT_LE(layout.frequencies.y + layout.frequencies.h, layout.height);
    // Envelope curves sit inside their panels, above the controls.
    for (const EditorPanel& panel : layout.panels)
        if (editorUnits()[panel.unit].kind == UnitKind::envelope) {
            EXPECT_GT(panel.curve.w, 0);
        }
}

struct Typed {
    const char* parameter;
    const char* text;
    std::optional<int> byte;
};

TEST(EditorValues, ShowsAndReadsValueNamesAndQuantities) {
    EXPECT_EQ(controlValueText(parameterNamed("osc1.mode"), 3), "sine");
    EXPECT_EQ(controlValueText(parameterNamed("pan"), 64), "centre");
    EXPECT_EQ(controlValueText(parameterNamed("osc1.transpose"), 71), "+7 semitones");
    EXPECT_EQ(controlValueText(kChannelParameter, 5), "5");
    const Typed cases[] = {
        {"osc1.mode", "SINE", 3},
        {"osc1.mode", "3", std::nullopt},  // a mode takes names only
        {"osc1.mode", "#3", 3},
        {"osc1.mode", "loud", std::nullopt},
        {"pan", "centre", 64},
        {"pan", "50 % left", 32},
        {"pan", "-50", 32},
        {"osc1.transpose", "+7 semitones", 71},
        {"osc1.transpose", "-12", 52},
        {"osc1.transpose", "-12 st", 52},
        {"osc1.transpose", "-12 Hz", std::nullopt},  // no byte shows hertz
        {"osc1.level", "-inf dB", 0},
        {"osc1.level", "-6 dB", 64},  // gain 64/128
        {"channel", "16", 16},
        {"channel", "17", std::nullopt},
        {"channel", "#0", std::nullopt},
        {"polyphony", "3 voices", 3},
        {"delayAmount", "off", 64},
        {"distortion.a", "40", 40},
        {"distortion.a", "40 ms", std::nullopt},
        {"distortion.a", "", std::nullopt},
    };
    for (const Typed& c : cases)
        EXPECT_EQ(parseControlValue(parameterNamed(c.parameter), c.text), c.byte) << c.parameter << " '" << c.text << "'";
    // Both units of a frequency, and the nearest byte to a value between two.
    const uint32_t cutoff = parameterNamed("filter1.cutoff");
    for (int byte : {20, 64, 100, 127}) {
        const std::string shown = controlValueText(cutoff, byte);
        EXPECT_EQ(parseControlValue(cutoff, shown), byte) << shown;
    }
    EXPECT_EQ(controlValueText(cutoff, *parseControlValue(cutoff, "1000 Hz")),
              controlValueText(cutoff, *parseControlValue(cutoff, "1 kHz")));
}

// Whatever a control shows, typed back, gives a byte that shows the same.
TEST(EditorValues, EveryShownValueReadsBack) {
    for (uint32_t p = 0; p < kPluginParameterCount; ++p) {
        const PluginParameter parameter = pluginParameter(p);
        for (int byte = parameter.minimum; byte <= parameter.maximum; ++byte) {
            const std::string shown = controlValueText(p, byte);
            const std::optional<int> back = parseControlValue(p, shown);
            if (!parameter.values.empty() && std::none_of(parameter.values.begin(), parameter.values.end(),
                                                          [&](const ValueName& v) { return v.value == byte; }))
                continue;  // a byte between a mode's named values
            ASSERT_TRUE(back.has_value()) << parameter.name << " " << shown;
            EXPECT_EQ(controlValueText(p, *back), shown) << parameter.name;
        }
    }
}

TEST(EditorValues, DragAndWheelStayInRangeAndStepNamedValues) {
    struct Case {
        const char* parameter;
        int start;
        int pixelsUp;
        bool fine;
        int dragged;
    };
    const Case cases[] = {
        {"osc1.level", 60, 20, false, 70},   {"osc1.level", 60, 20, true, 61},
        {"osc1.level", 60, -400, false, 0},  {"osc1.level", 60, 400, false, 127},
        {"osc1.mode", 0, 16, false, 2},      {"osc1.mode", 0, 400, false, 5},
        {"channel", 1, 400, false, 16},      {"polyphony", 8, -100, false, 1},
        {"osc1.level", 60, -3, false, 59},
    };
    for (const Case& c : cases)
        EXPECT_EQ(draggedByte(parameterNamed(c.parameter), c.start, c.pixelsUp, c.fine), c.dragged)
            << c.parameter << " " << c.pixelsUp;
    EXPECT_EQ(wheeledByte(parameterNamed("osc1.level"), 127, 1), 127);
    EXPECT_EQ(wheeledByte(parameterNamed("osc1.level"), 10, -1), 9);
    EXPECT_EQ(wheeledByte(parameterNamed("lfo1.polarity"), 0, 1), 1);
    EXPECT_EQ(wheeledByte(parameterNamed("lfo1.polarity"), 2, 1), 2);
    EXPECT_EQ(defaultByte(parameterNamed("pan")), 64);
    EXPECT_EQ(defaultByte(parameterNamed("polyphony")), 8);
    EXPECT_EQ(defaultByte(parameterNamed("masterHighCut")), 127);
    EXPECT_EQ(defaultByte(kChannelParameter), 1);
}

// Wheel steps quicker than the host's round trip: a read of the older value
// between an edit and its arrival in the plugin leaves the edit shown, so
// the next step builds on it; once the plugin reports the value it is
// followed again, and an edit the host never passes on gives way.
TEST(EditorValues, AnEditOutlivesReadsOfTheValueBeforeIt) {
    PluginInstrument instrument;
    instrument.activate(44100.0);
    std::vector<float> left(64), right(64);
    auto arrive = [&] {  // the audio thread takes the edits at a buffer's start
        instrument.beginBuffer(left.data(), right.data(), 64);
        instrument.endBuffer();
    };
    auto read = [&](uint32_t i) { return instrument.parameter(i); };
    EditorValues values;
    values.refresh(read);
    const uint32_t level = parameterNamed("osc1.level");
    const int before = values.bytes[level];
    ASSERT_LT(before, 120);

    values.edited(level, before + 1);
    values.edited(level, wheeledByte(level, values.bytes[level], 1));
    EXPECT_EQ(values.bytes[level], before + 2);
    EXPECT_TRUE(values.refresh(read).empty());  // the plugin still has the old value
    EXPECT_EQ(values.bytes[level], before + 2);
    EXPECT_FALSE(values.report(level, before));  // nor does the host's late echo undo it

    instrument.setParameter(level, float(before + 2));  // the edit arrives
    arrive();
    EXPECT_TRUE(values.refresh(read).empty());
    instrument.setParameter(level, 127.0f);  // automation afterwards moves the control
    arrive();
    EXPECT_EQ(values.refresh(read), std::vector<uint32_t>{level});
    EXPECT_EQ(values.bytes[level], 127);

    values.edited(level, 5);  // the host never passes this one on
    for (int i = 0; i < EditorValues::kEditSettleReads; ++i) values.refresh(read);
    EXPECT_EQ(values.bytes[level], 5);
    values.refresh(read);
    EXPECT_EQ(values.bytes[level], 127);
}

// A channel switch is an edit of the channel parameter; the values the
// editor reads afterwards are the patch of the program that channel plays.
TEST(EditorValues, AChannelSwitchShowsThatChannelsPatch) {
    PluginInstrument instrument;
    std::vector<SourceError> errors;
    ASSERT_TRUE(instrument.loadBankSource("patch 0\n  osc1.level 90\n  filter1.cutoff 127\nend\n"
                                          "patch 1\n  osc1.level 30\n  filter1.cutoff 50\nend\n",
                                          errors));
    instrument.activate(44100.0);
    std::vector<float> left(256), right(256);
    instrument.beginBuffer(left.data(), right.data(), 256);
    const uint8_t programChange[2] = {0xC3, 1};  // channel 4 plays program 1
    instrument.midiAt(0, programChange, 2);
    instrument.endBuffer();

    EditorValues values;
    auto read = [&](uint32_t i) { return instrument.parameter(i); };
    values.refresh(read);
    const uint32_t level = parameterNamed("osc1.level"), cutoff = parameterNamed("filter1.cutoff");
    EXPECT_EQ(values.bytes[level], 90);
    EXPECT_EQ(instrument.channelProgram(3), 1u);

    instrument.setParameter(kChannelParameter, 4.0f);
    const std::vector<uint32_t> changed = values.refresh(read);
    EXPECT_EQ(values.bytes[kChannelParameter], 4);
    EXPECT_EQ(values.bytes[level], 30);
    EXPECT_EQ(values.bytes[cutoff], 50);
    EXPECT_EQ(changed, (std::vector<uint32_t>{kChannelParameter, level, cutoff}));
    EXPECT_TRUE(values.refresh(read).empty());  // nothing new: nothing to redraw

    // The voices the editor shows per channel: two notes on channel 4.
    int32_t voices[17];
    instrument.voiceUsage(voices);
    EXPECT_EQ(voices[3], 0);
    instrument.beginBuffer(left.data(), right.data(), 256);
    const uint8_t notes[2][3] = {{0x93, 60, 100}, {0x93, 64, 100}};
    for (const auto& note : notes) instrument.midiAt(0, note, 3);
    instrument.endBuffer();
    instrument.voiceUsage(voices);
    EXPECT_EQ(voices[3], 2);
    EXPECT_EQ(voices[16], 2);
    EditorFeedback feedback;
    feedback.setVoices(voices);
    EXPECT_EQ(feedback.voices[3].load(), 2);
    EXPECT_EQ(feedback.voices[0].load(), 0);
}

TEST(EditorFrequencies, FindsASineAtItsBinAndLevel) {
    std::vector<float> samples(kAnalysisSize);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 64.0 * double(i) / double(samples.size())));
    std::vector<float> bins(kAnalysisSize / 2);
    magnitudeBands(samples, bins);
    const size_t loudest = size_t(std::max_element(bins.begin(), bins.end()) - bins.begin());
    EXPECT_EQ(loudest, 64u);
    EXPECT_NEAR(bins[64], 20.0 * std::log10(0.5), 0.1);
    EXPECT_LT(bins[200], -100.0f);
}

TEST(FeedbackRing, KeepsOrderAcrossTheWrapAndDropsWhatFindsItFull) {
    auto ring = std::make_unique<FeedbackRing>();
    const uint32_t n = FeedbackRing::kFrames;
    std::vector<float> left(n + 100), right(n + 100), out(2 * (n + 100));
    for (uint32_t i = 0; i < left.size(); ++i) {
        left[i] = float(i);
        right[i] = -float(i);
    }
    ring->write(left.data(), right.data(), n - 10);
    EXPECT_EQ(ring->read(out.data(), n - 20), n - 20);
    ring->write(left.data(), right.data(), 40);  // wraps round the end
    ASSERT_EQ(ring->read(out.data(), 1000), 50u);
    EXPECT_EQ(out[0], float(n - 20));
    EXPECT_EQ(out[2 * 9], float(n - 11));
    EXPECT_EQ(out[2 * 10], 0.0f);
    EXPECT_EQ(out[2 * 49 + 1], -39.0f);
    EXPECT_EQ(ring->droppedFrames(), 0u);
    ring->write(left.data(), right.data(), n + 100);  // more than it holds
    EXPECT_EQ(ring->droppedFrames(), 100u);
    EXPECT_EQ(ring->read(out.data(), n + 100), n);
    EXPECT_EQ(out[2 * (n - 1)], float(n - 1));
    EXPECT_EQ(ring->read(out.data(), 10), 0u);
}

}  // namespace

namespace {

// A copied patch pastes back as the same bytes; a pasted song source gives
// its patch as the compiler reads it.
TEST(EditorPatchText, CopiesAndPastesAPatchAsSongSource) {
    EditorValues values;
    for (uint32_t i = 0; i < kPluginParameterCount; ++i) values.bytes[i] = defaultByte(i);
    values.bytes[parameterNamed("osc1.mode")] = 2;
    values.bytes[parameterNamed("osc1.level")] = 90;
    values.bytes[parameterNamed("filter1.cutoff")] = 40;
    values.bytes[kChannelParameter] = 3;
    const std::vector<ModulationEntry> mods = {{10, 100, uint8_t(patchParameterIndex("filter1.cutoff"))}};
    const std::string text = patchSourceText(values, 7, mods);
    EXPECT_EQ(text, "# program 7 on channel 3\npatch 0\n  osc1.mode pulse\n  osc1.level 90\n  filter1.cutoff 40\n"
                    "  mod lfo1 100 filter1.cutoff\nend\n");
    std::string error;
    const auto pasted = readPatchSource(text, error);
    ASSERT_TRUE(pasted.has_value()) << error;
    for (uint32_t i = 0; i < kPatchParamCount; ++i)
        EXPECT_EQ(pasted->bytes[i], values.bytes[kFirstPatchParameter + i]) << pluginParameter(kFirstPatchParameter + i).name;
    EXPECT_EQ(pasted->modulations, mods);

    const auto inherited = readPatchSource("patch 0\n  osc2.level 50\nend\npatch 1 from 0\n  pan 10\nend\n", error);
    ASSERT_TRUE(inherited.has_value()) << error;
    EXPECT_EQ(inherited->bytes[parameterNamed("osc2.level") - kFirstPatchParameter], 50);
    EXPECT_EQ(inherited->bytes[parameterNamed("pan") - kFirstPatchParameter], 10);

    EXPECT_FALSE(readPatchSource("patch 0\n  osc1.mode loud\nend\n", error).has_value());
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(readPatchSource("just words", error).has_value());
}

}  // namespace

namespace {

// The modulation entries of one patch in the bank the instrument writes,
// changed and written back: the other patches and lines stay as they were,
// and the instrument reads the result with the entries changed.
TEST(EditorModulations, ReadsAndReplacesAPatchsEntries) {
    PluginInstrument instrument;
    std::vector<SourceError> errors;
    ASSERT_TRUE(instrument.loadBankSource("patch 0\n  osc1.level 90\n  mod cc1 +32 filter1.cutoff\nend\n"
                                          "patch 1\n  osc1.level 30\n  mod lfo1 -20 pan\n  mod env2 +63 osc2.level\nend\n",
                                          errors));
    const std::string bank = instrument.bankSource();
    const uint8_t pan = uint8_t(patchParameterIndex("pan")), osc2 = uint8_t(patchParameterIndex("osc2.level"));
    EXPECT_EQ(patchModulations(bank, 0),
              (std::vector<ModulationEntry>{{1, 96, uint8_t(patchParameterIndex("filter1.cutoff"))}}));
    std::vector<ModulationEntry> entries = patchModulations(bank, 1);
    ASSERT_EQ(entries, (std::vector<ModulationEntry>{{10, 44, pan}, {9, 127, osc2}}));
    EXPECT_TRUE(patchModulations(bank, 2).empty());
    EXPECT_EQ(modulationAmountText(44), "-20");
    EXPECT_EQ(modulationAmountText(127), "+63");
    EXPECT_EQ(modulationAmountText(64), "+0");

    entries.erase(entries.begin());
    entries.push_back(steppedModulation({10, 64, pan}, ModulationPart::amount, 5));
    entries.back() = steppedModulation(entries.back(), ModulationPart::source, 1);
    const std::optional<std::string> changed = withModulations(bank, 1, entries);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(patchModulations(*changed, 1), (std::vector<ModulationEntry>{{9, 127, osc2}, {11, 69, pan}}));
    EXPECT_EQ(patchModulations(*changed, 0), patchModulations(bank, 0));
    ASSERT_TRUE(instrument.loadBankSource(*changed, errors)) << (errors.empty() ? "" : errors[0].message);
    EXPECT_EQ(patchModulations(instrument.bankSource(), 1), entries);
    EXPECT_EQ(instrument.parameter(parameterNamed("osc1.level")), 90.0f);
    EXPECT_FALSE(withModulations(bank, 5, entries).has_value());

    // The message the editor sends for one patch, and a neutral amount
    // surviving it (an unsigned "0" would be the byte 0).
    const std::vector<ModulationEntry> neutral = {{10, 64, pan}};
    const std::string message = modulationMessage(1, neutral);
    EXPECT_EQ(message, "patch 1\n  mod lfo1 +0 pan\nend\n");
    const std::optional<ModulationChange> read = readModulationMessage(message);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->program, 1u);
    EXPECT_EQ(read->entries, neutral);
    EXPECT_EQ(readModulationMessage(modulationMessage(3, {}))->entries.size(), 0u);
    EXPECT_FALSE(readModulationMessage("patch x\nend\n").has_value());
    EXPECT_FALSE(readModulationMessage("patch 1\n").has_value());
}

TEST(EditorModulations, RowsAndPartsUnderThePointer) {
    const EditorLayout layout = layoutEditor();
    EXPECT_GE(visibleModulations(layout), 4u);
    const EditorRect first = modulationRow(layout, 0), second = modulationAddRow(layout);
    const EditorRect last = modulationRow(layout, visibleModulations(layout) - 1);
    EXPECT_LE(last.y + last.h, second.y);
    EXPECT_LE(second.y + second.h, layout.modulations.y + layout.modulations.h);
    auto at = [&](int x, int y) { return modulationAt(layout, 1, x, y); };
    ASSERT_TRUE(at(first.x + 5, first.y + 5).has_value());
    EXPECT_EQ(at(first.x + 5, first.y + 5)->part, ModulationPart::source);
    EXPECT_EQ(at(first.x + first.w / 2 + 5, first.y + 5)->part, ModulationPart::amount);
    EXPECT_EQ(at(first.x + first.w - 5, first.y + 5)->part, ModulationPart::remove);
    EXPECT_EQ(at(first.x + 5, first.y + first.h - 3)->part, ModulationPart::destination);
    EXPECT_EQ(at(second.x + 5, second.y + 5)->part, ModulationPart::add);
    EXPECT_EQ(at(second.x + 5, second.y + 5)->entry, 1u);
    EXPECT_FALSE(modulationAt(layout, 1, layout.scope.x + 5, layout.scope.y + 5).has_value());
    // An entry beyond the rows shown is not under any row.
    EXPECT_FALSE(modulationAt(layout, 0, first.x + 5, first.y + 5).has_value());
    // Scrolled on by two, the first row is the third entry.
    EXPECT_EQ(modulationAt(layout, 9, first.x + 5, first.y + 5, 2)->entry, 2u);
    EXPECT_FALSE(modulationAt(layout, 2, first.x + 5, first.y + 5, 2).has_value());
    // Steps stay within the sources, amounts and destinations.
    EXPECT_EQ(steppedModulation({12, 127, 83}, ModulationPart::source, 1).source, 12);
    EXPECT_EQ(steppedModulation({12, 127, 83}, ModulationPart::amount, 1).amount, 127);
    EXPECT_EQ(steppedModulation({12, 127, 83}, ModulationPart::destination, 1).destination, 83);
    EXPECT_EQ(steppedModulation({0, 0, 0}, ModulationPart::destination, -1).destination, 0);
}

}  // namespace

namespace {

// Every program of a full bank has a place in the list, inside the patch
// area, and a click there chooses it.
TEST(EditorPrograms, ListsAllProgramsInsideThePatchArea) {
    const EditorLayout layout = layoutEditor();
    for (uint32_t i = 0; i < uint32_t(kMaxPatches); ++i) {
        const EditorRect r = programListItem(layout, i);
        EXPECT_GE(r.y, layout.channel.y + layout.channel.h) << i;
        EXPECT_LE(r.y + r.h, layout.meters.y) << i;
        EXPECT_LE(r.x + r.w, layout.width) << i;
        EXPECT_EQ(programListAt(layout, kMaxPatches, r.x + 3, r.y + 3), i);
    }
    const EditorRect last = programListItem(layout, 10);
    EXPECT_EQ(programListAt(layout, 10, last.x + 3, last.y + 3), std::nullopt);  // past the bank's end
}

}  // namespace

namespace {

// A typed bank path is a whole path to a file (from the root or from the
// home folder); the next dialog starts in that file's folder.
TEST(EditorBankPaths, TakesWholePathsToFilesOnly) {
    const struct {
        const char* typed;
        std::optional<std::string> path;
    } cases[] = {
        {"/tmp/banks/mine.song", "/tmp/banks/mine.song"},
        {"  /tmp/mine.song \t", "/tmp/mine.song"},
        {"~/mine.song", "/home/u/mine.song"},
        {"mine.song", std::nullopt},      // relative to the host's folder
        {"./mine.song", std::nullopt},
        {"~mine.song", std::nullopt},
        {"/tmp/banks/", std::nullopt},    // a folder
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(typedBankPath(c.typed, "/home/u"), c.path) << c.typed;
    EXPECT_EQ(typedBankPath("~/mine.song", ""), std::nullopt);  // no home folder known
    EXPECT_EQ(bankFolder("/tmp/banks/mine.song"), "/tmp/banks/");
    EXPECT_EQ(bankFolder("/mine.song"), "/");
    EXPECT_EQ(bankFolder("mine.song"), "");
}

}  // namespace
