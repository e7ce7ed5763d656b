/*
 * Turns the plugin's parameter table, pointer positions and typed text into rectangles, parameter
 * bytes and patch source text, with no drawing and no contact with the host. Parameters are sorted
 * into units once; layoutEditor stacks those units into panels and control frames, and the hit
 * tests search the rectangles it produced. Modulation entries travel as text: patchBlock finds a
 * patch's statement, readModulationLine recognises its entries, and reading, replacing and
 * messaging all build on that pair. Only the unit list is kept between calls; the caller holds the
 * values, the layout and the scroll position and passes them in.
 */
#include "plugin/ui/editor_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

#include "plugin/plugin_bank.h"
#include "tools/songtools/song_source_names.h"

namespace {

// Units by the prefix of their parameters' names, in the order the editor
// shows them; a patch parameter no prefix claims belongs to the voice.
struct UnitRule {
    const char* title;
    UnitKind kind;
    // Unused places are null and buildUnits skips them; the voice rule has none filled, so it gets
    // parameters only as the fallback.
    const char* prefixes[4];
};
// The order matters twice: it is the order of the panels, and the two indices below point into it.
// Rules from kFirstGlobalUnit on are tried for global parameters only, which keeps the short
// prefix "comp" from competing with "compressor." of the patch.
constexpr UnitRule kUnitRules[] = {
    {"osc1", UnitKind::plain, {"osc1."}},
    {"osc2", UnitKind::plain, {"osc2."}},
    {"osc3", UnitKind::plain, {"osc3."}},
    {"voice", UnitKind::plain, {}},
    {"filter1", UnitKind::plain, {"filter1."}},
    {"filter2", UnitKind::plain, {"filter2."}},
    {"filter routing", UnitKind::plain, {"filter."}},
    {"distortion", UnitKind::plain, {"distortion."}},
    {"env1", UnitKind::envelope, {"env1."}},
    {"env2", UnitKind::envelope, {"env2."}},
    {"lfo1", UnitKind::plain, {"lfo1."}},
    {"lfo2", UnitKind::plain, {"lfo2."}},
    {"channel", UnitKind::plain, {"channel."}},
    {"compressor", UnitKind::plain, {"compressor."}},
    {"modDelay", UnitKind::plain, {"modDelay."}},
    {"reverb", UnitKind::plain, {"reverb"}},
    {"delay", UnitKind::plain, {"delay"}},
    {"master compressor", UnitKind::plain, {"comp"}},
    {"master cut", UnitKind::plain, {"masterLowCut", "masterHighCut"}},
};
// Positions in kUnitRules, counted from 0: "voice" is 3 and "reverb" is 15. Inserting or moving a
// rule above either one means changing these too.
constexpr size_t kVoiceUnit = 3;
constexpr size_t kFirstGlobalUnit = 15;

// A text shorter than the prefix gives a shorter substr and compares unequal, so no length check
// is needed.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Makes one unit per rule, in the same order, so that an index into kUnitRules is also an index
// into the result. The walk starts at kFirstPatchParameter, which leaves the channel selector out;
// layoutEditor places that one itself.
std::vector<EditorUnit> buildUnits() {
    std::vector<EditorUnit> units;
    for (const UnitRule& r : kUnitRules) units.push_back({r.title, r.kind, {}});
    for (uint32_t p = kFirstPatchParameter; p < kPluginParameterCount; ++p) {
        const std::string_view name = pluginParameter(p).name;
        const bool global = p >= kFirstGlobalParameter;
        // The fallback when no prefix matches: reverb for a global parameter, voice for a patch
        // parameter. Each parameter is therefore placed exactly once, even one whose name is new
        // to the table.
        size_t unit = global ? kFirstGlobalUnit : kVoiceUnit;
        for (size_t u = global ? kFirstGlobalUnit : 0; u < (global ? std::size(kUnitRules) : kFirstGlobalUnit);
             ++u) {
            const auto& prefixes = kUnitRules[u].prefixes;
            if (std::any_of(std::begin(prefixes), std::end(prefixes),
                            [&](const char* prefix) { return prefix != nullptr && startsWith(name, prefix); })) {
                // The first matching rule wins; without the break a later rule with an overlapping
                // prefix would take the parameter.
                unit = u;
                break;
            }
        }
        units[unit].parameters.push_back(p);
    }
    return units;
}

// Pixels. A control takes kControlHeight + kGap = 32 of a panel's height, and a column takes
// kColumnWidth + kGap = 151 of the width.
constexpr int kTopBar = 44;
constexpr int kFeedbackStrip = 150;
constexpr int kColumnWidth = 148;
constexpr int kGap = 3;
constexpr int kTitleHeight = 18;
constexpr int kControlHeight = 29;
constexpr int kCurveHeight = 56;

// A shown quantity as a number in its unit's base ("1.20 kHz" as 1200 Hz,
// "30 % left" as -30 %), or nothing when the text holds no number.
struct Quantity {
    double value;
    std::string unit;
};
// strtod reads the number and whatever follows it, without outer spaces, is the unit; a bare
// number has an empty unit. strtod also accepts "inf" and "nan", so callers test the value with
// isfinite.
std::optional<Quantity> readQuantity(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return std::nullopt;
    std::string unit(end);
    // For blank or empty text find_first_not_of gives npos, and erasing that many characters
    // clears the string.
    unit.erase(0, unit.find_first_not_of(' '));
    unit.erase(unit.find_last_not_of(' ') + 1);
    Quantity q{value, unit};
    // Brings both the typed and the shown quantity to one unit, so that parseControlValue can
    // compare plain numbers: "1.2 kHz" and "1200 Hz" both become 1200 with unit "Hz", and "30 %
    // left" and "-30 %" both become -30.
    auto replaceUnit = [&](std::string_view from, const char* to, double scale) {
        if (sameName(q.unit, from)) {
            q.unit = to;
            q.value *= scale;
        }
    };
    replaceUnit("kHz", "Hz", 1000.0);
    replaceUnit("% left", "%", -1.0);
    replaceUnit("% right", "%", 1.0);
    replaceUnit("voice", "voices", 1.0);
    replaceUnit("semitone", "semitones", 1.0);
    replaceUnit("st", "semitones", 1.0);
    return q;
}

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

// Built at the first call and kept to the end of the program, so panels can refer to a unit by its
// index.
const std::vector<EditorUnit>& editorUnits() {
    static const std::vector<EditorUnit> units = buildUnits();
    return units;
}

// Places the top bar, then the unit panels column by column, then the feedback strip. Only the
// buttons, the strip and the column height follow the window's size; a narrow window does not
// shrink the columns.
EditorLayout layoutEditor(int width, int height) {
    EditorLayout layout{width, height, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    layout.channel = {8, 8, 150, kControlHeight};
    layout.program = {166, 8, 360, kControlHeight};
    for (int i = 0; i < 4; ++i) {
        // Counted from the right edge in steps of 113: at width 1240 the buttons start at 783,
        // 896, 1009 and 1122, and the last ends at 1232, 8 short of the edge.
        EditorRect* button[] = {&layout.copyPatch, &layout.pastePatch, &layout.loadBank, &layout.saveBank};
        *button[i] = {width - 8 - (4 - i) * (110 + kGap) + kGap, 8, 110, kControlHeight};
    }
    layout.controls.push_back({kChannelParameter, layout.channel});

    const int top = kTopBar;
    const int bottom = height - kFeedbackStrip;
    int x = 8;
    int y = top;
    const std::vector<EditorUnit>& units = editorUnits();
    for (uint32_t u = 0; u < units.size(); ++u) {
        const EditorUnit& unit = units[u];
        // The curve's share of the height includes its gap, so the same amount moves the first
        // control down below.
        const int curve = unit.kind == UnitKind::envelope ? kCurveHeight + kGap : 0;
        const int panelHeight = kTitleHeight + curve + int(unit.parameters.size()) * (kControlHeight + kGap) + kGap;
        // A panel is not split: if it would pass the bottom it starts the next column. The test y
        // > top lets a panel taller than a whole column stay at the top of an empty one instead of
        // leaving that column blank.
        if (y + panelHeight > bottom && y > top) {
            x += kColumnWidth + kGap;
            y = top;
        }
        // The curve starts as an empty rectangle, which contains no point; only envelopes replace
        // it.
        EditorPanel panel{u, {x, y, kColumnWidth, panelHeight}, {0, 0, 0, 0}};
        int cy = y + kTitleHeight;
        if (unit.kind == UnitKind::envelope) {
            panel.curve = {x + kGap, cy, kColumnWidth - 2 * kGap, kCurveHeight};
            cy += curve;
        }
        for (uint32_t p : unit.parameters) {
            layout.controls.push_back({p, {x + kGap, cy, kColumnWidth - 2 * kGap, kControlHeight}});
            cy += kControlHeight + kGap;
        }
        layout.panels.push_back(panel);
        y += panelHeight + kGap;
    }
    // The modulation entries fill the last column below its panels.
    layout.modulations = {x, y, kColumnWidth, bottom - y};
    // At the default 1240 by 800 the strip starts at 653 and is 136 high. The scope starts at 336
    // and is 446 wide; the frequency view runs from 785 to the right margin at 1232, so it takes
    // the odd pixel that halving leaves over.
    const int stripTop = bottom + kGap;
    const int stripHeight = kFeedbackStrip - 2 * kGap - 8;
    layout.meters = {8, stripTop, 90, stripHeight};
    layout.voices = {8 + 90 + kGap, stripTop, 16 * 14 + 8, stripHeight};
    const int scopeX = layout.voices.x + layout.voices.w + kGap;
    layout.scope = {scopeX, stripTop, (width - 8 - scopeX - kGap) / 2, stripHeight};
    layout.frequencies = {layout.scope.x + layout.scope.w + kGap, stripTop, width - 8 - (layout.scope.x + layout.scope.w + kGap),
                       stripHeight};
    return layout;
}

// The first frame that holds the point wins; the gaps between controls belong to none.
std::optional<uint32_t> controlAt(const EditorLayout& layout, int x, int y) {
    for (const EditorControl& c : layout.controls)
        if (c.frame.contains(x, y)) return c.parameter;
    return std::nullopt;
}

std::string controlValueText(uint32_t parameter, int byte) {
    return parameterValueText(parameter, byte);
}

// The clamp keeps the result a legal byte even if the table's neutral value lies outside the
// parameter's range.
int defaultByte(uint32_t parameter) {
    const PluginParameter p = pluginParameter(parameter);
    return std::clamp(p.neutral, p.minimum, p.maximum);
}

// Tries the readings from the most exact to the loosest: "#N", then the full shown text, then a
// number. A shown text has to come before the number, because texts such as "-inf dB" hold no
// finite number to compare.
std::optional<int> parseControlValue(uint32_t parameter, std::string_view typed) {
    const PluginParameter p = pluginParameter(parameter);
    const std::string text = trimmed(typed);
    if (text.empty()) return std::nullopt;
    if (text[0] == '#') {
        char* end = nullptr;
        const long byte = std::strtol(text.c_str() + 1, &end, 10);
        // Refuses "#" alone, trailing characters as in "#12x", and bytes out of range; these are
        // not passed on to the readings below.
        if (end == text.c_str() + 1 || *end != '\0' || byte < p.minimum || byte > p.maximum) return std::nullopt;
        return int(byte);
    }
    // A value's own text (a mode's name, "centre", "off", "-inf dB").
    for (int byte = p.minimum; byte <= p.maximum; ++byte)
        if (sameName(parameterValueText(parameter, byte), text)) return byte;
    const std::optional<Quantity> wanted = readQuantity(text);
    if (!wanted || !std::isfinite(wanted->value)) return std::nullopt;
    if (!p.measured) {
        // A mode accepts only its names or "#N", and a parameter without a unit refuses a number
        // that carries one.
        if (!p.values.empty() || !wanted->unit.empty()) return std::nullopt;
        // Rounded and checked against the range while still a double, so a huge typed number is
        // refused before the conversion to int, where it would overflow.
        const double byte = std::nearbyint(wanted->value);
        if (byte < p.minimum || byte > p.maximum) return std::nullopt;
        return int(byte);
    }
    std::optional<int> best;
    double bestDistance = INFINITY;
    // Searches the shown texts instead of inverting the parameter's curve, so it works for
    // whatever scale the table uses. With no unit typed, all finite quantities compete in base
    // units: "1200" finds "1.20 kHz", while "1.2" means 1.2 Hz.
    for (int byte = p.minimum; byte <= p.maximum; ++byte) {
        const std::optional<Quantity> shown = readQuantity(parameterValueText(parameter, byte));
        if (!shown || !std::isfinite(shown->value)) continue;
        if (!wanted->unit.empty() && !sameName(wanted->unit, shown->unit)) continue;
        const double distance = std::fabs(shown->value - wanted->value);
        // Strictly less, so of several bytes equally near the lowest is taken. A number beyond the
        // scale gives the end nearest to it, and a unit the parameter never shows leaves the
        // result empty.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = byte;
        }
    }
    return best;
}

namespace {

// A mode's position among its named values, and back.
size_t valuePosition(const PluginParameter& p, int byte) {
    for (size_t i = 0; i < p.values.size(); ++i)
        if (p.values[i].value == byte) return i;
    return 0;
}
// Needs a parameter with named values: with an empty list the clamp's upper bound would be -1.
// Steps past either end stop there and do not wrap.
int stepValues(const PluginParameter& p, int byte, int steps) {
    const int last = int(p.values.size()) - 1;
    const int position = std::clamp(int(valuePosition(p, byte)) + steps, 0, last);
    return p.values[size_t(position)].value;
}

}  // namespace

// Worked out from the press, not from the last move, so dragging back to the start restores the
// byte. The division drops the remainder towards zero: from 64, 7 pixels up gives 67 and 7 down
// gives 61, while a fine drag needs 16 pixels for the first change.
int draggedByte(uint32_t parameter, int startByte, int pixelsUp, bool fine) {
    const PluginParameter p = pluginParameter(parameter);
    if (!p.values.empty()) return stepValues(p, startByte, pixelsUp / (fine ? 32 : 8));
    return std::clamp(startByte + pixelsUp / (fine ? 16 : 2), p.minimum, p.maximum);
}

int wheeledByte(uint32_t parameter, int byte, int steps) {
    const PluginParameter p = pluginParameter(parameter);
    if (!p.values.empty()) return stepValues(p, byte, steps);
    return std::clamp(byte + steps, p.minimum, p.maximum);
}

std::string modulationSourceText(uint8_t source) {
    for (const ValueName& v : kModulationSourceNames)
        if (v.value == source) return v.name;
    return "key";  // 12 and above
}

std::string modulationAmountText(uint8_t amount) {
    const int offset = int(amount) - 64;
    // A signed offset: the song source reads an unsigned number as the byte.
    return offset >= 0 ? "+" + std::to_string(offset) : std::to_string(offset);
}

namespace {

// The lines of patch `program`'s statement: [first, end) with `end` at its
// "end" line; npos when there is none.
struct Block {
    size_t first, end;
};
// Walks the bank line by line up to the first header with this number. The header has to start its
// line, while the "end" line may be indented. A statement without an "end" counts as not found.
std::optional<Block> patchBlock(std::string_view bank, uint32_t program) {
    const std::string header = "patch " + std::to_string(program);
    size_t at = 0;
    while (at < bank.size()) {
        const size_t lineEnd = std::min(bank.find('\n', at), bank.size());
        const std::string_view line = bank.substr(at, lineEnd - at);
        // The space after the number keeps patch 1 from matching "patch 12", while text after the
        // number is still allowed.
        if (line == header || startsWith(line, header + " ")) {
            // The min covers a header that is the bank's last line without a newline; the inner
            // loop then does not run.
            const size_t first = std::min(lineEnd + 1, bank.size());
            for (size_t p = first; p < bank.size();) {
                const size_t e = std::min(bank.find('\n', p), bank.size());
                if (trimmed(bank.substr(p, e - p)) == "end") return Block{first, p};
                p = e + 1;
            }
            return std::nullopt;
        }
        at = lineEnd + 1;
    }
    return std::nullopt;
}

// Splits at spaces and tabs and accepts exactly four words with a known source and destination.
// Nothing means the line is something else, and withModulations then keeps it as it stands.
std::optional<ModulationEntry> readModulationLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    if (words.size() != 4 || !sameName(words[0], "mod")) return std::nullopt;
    const std::optional<uint8_t> source = findValueName(kModulationSourceNames, words[1]);
    const int destination = patchParameterIndex(words[3]);
    if (!source || destination < 0) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(words[2].c_str(), &end, 10);
    // Refuses a word with anything left after the digits; a lone "+" fails here too, since strtol
    // then consumes nothing.
    if (*end != '\0') return std::nullopt;
    // The sign decides the meaning: "+32" is the byte 96, while "32" is the byte 32. "+63" and
    // "-64" reach the ends 127 and 0, and "+64" gives 128 and is refused.
    const long amount = words[2][0] == '+' || words[2][0] == '-' ? 64 + value : value;
    if (amount < 0 || amount > 127) return std::nullopt;
    return ModulationEntry{*source, uint8_t(amount), uint8_t(destination)};
}

}  // namespace

// An unknown patch and a patch without entries both give an empty list; withModulations is the one
// that tells them apart.
std::vector<ModulationEntry> patchModulations(std::string_view bank, uint32_t program) {
    std::vector<ModulationEntry> entries;
    const std::optional<Block> block = patchBlock(bank, program);
    if (!block) return entries;
    for (size_t p = block->first; p < block->end;) {
        const size_t e = std::min(bank.find('\n', p), block->end);
        if (const std::optional<ModulationEntry> entry = readModulationLine(bank.substr(p, e - p)))
            entries.push_back(*entry);
        p = e + 1;
    }
    return entries;
}

// Copies the bank, leaves out the patch's old entries and writes the new ones just before its
// "end" line; an empty list removes them all. Each destination indexes kPatchParameterNames
// unchecked, so it must be a valid patch parameter.
std::optional<std::string> withModulations(std::string_view bank, uint32_t program,
                                           std::span<const ModulationEntry> entries) {
    const std::optional<Block> block = patchBlock(bank, program);
    if (!block) return std::nullopt;
    std::string out(bank.substr(0, block->first));
    for (size_t p = block->first; p < block->end;) {
        const size_t e = std::min(bank.find('\n', p), block->end);
        const std::string_view line = bank.substr(p, e - p);
        if (!readModulationLine(line)) out += std::string(line) + "\n";
        p = e + 1;
    }
    for (const ModulationEntry& m : entries)
        out += "  mod " + modulationSourceText(m.source) + " " + modulationAmountText(m.amount) + " " +
               kPatchParameterNames[m.destination].name + "\n";
    out += bank.substr(block->end);
    return out;
}

size_t visibleModulations(const EditorLayout& layout) {
    // Two row heights are held back, one for the foot row that adds an entry and one left free
    // above it. A panel 300 high has 300 - 18 - 62 = 220 left, which is 7 rows of 31.
    const int room = layout.modulations.h - kTitleHeight - 2 * (kModulationRowHeight + kGap);
    return room < 0 ? 0 : size_t(room / (kModulationRowHeight + kGap));
}

// Builds an empty statement for withModulations to fill. The header holds the very patch asked
// for, so there is a result to dereference.
std::string modulationMessage(uint32_t program, std::span<const ModulationEntry> entries) {
    const std::string header = "patch " + std::to_string(program) + "\nend\n";
    return *withModulations(header, program, entries);
}

std::optional<ModulationChange> readModulationMessage(std::string_view message) {
    if (!startsWith(message, "patch ")) return std::nullopt;
    char* end = nullptr;
    // Four characters are enough for the number, and strtol stops at the newline after a shorter
    // one. A longer number is cut short, but patchBlock then looks for the cut number as a whole
    // header and does not find it in "patch 12345".
    const std::string number(message.substr(6, 4));
    const long program = std::strtol(number.c_str(), &end, 10);
    if (end == number.c_str() || program < 0 || program >= kMaxPatches || !patchBlock(message, uint32_t(program)))
        return std::nullopt;
    return ModulationChange{uint32_t(program), patchModulations(message, uint32_t(program))};
}

// Here i counts from the first row shown, so a scrolled panel has to subtract its first entry, as
// modulationAt does.
EditorRect modulationRow(const EditorLayout& layout, size_t i) {
    const EditorRect& panel = layout.modulations;
    return {panel.x + kGap, panel.y + kTitleHeight + int(i) * (kModulationRowHeight + kGap), panel.w - 2 * kGap,
            kModulationRowHeight};
}

EditorRect modulationAddRow(const EditorLayout& layout) {
    const EditorRect& panel = layout.modulations;
    return {panel.x + kGap, panel.y + panel.h - kGap - kModulationRowHeight, panel.w - 2 * kGap, kModulationRowHeight};
}

// The returned entry counts within the whole list, not within the rows shown. The gaps between
// rows and the panel's title hit nothing.
std::optional<ModulationHit> modulationAt(const EditorLayout& layout, size_t count, int x, int y, size_t first) {
    if (modulationAddRow(layout).contains(x, y)) return ModulationHit{count, ModulationPart::add};
    for (size_t i = first; i < std::min(count, first + visibleModulations(layout)); ++i) {
        const EditorRect row = modulationRow(layout, i - first);
        if (!row.contains(x, y)) continue;
        // The top line: the source, then the amount, then the remove box;
        // the bottom line: the destination.
        if (y >= row.y + row.h / 2) return ModulationHit{i, ModulationPart::destination};
        if (x >= row.x + row.w - 16) return ModulationHit{i, ModulationPart::remove};
        return ModulationHit{i, x < row.x + row.w / 2 ? ModulationPart::source : ModulationPart::amount};
    }
    return std::nullopt;
}

// Holds each part at the ends of its range, without wrapping, and computes in int so that a step
// below 0 cannot wrap the byte. The remove and add parts leave the entry unchanged.
ModulationEntry steppedModulation(ModulationEntry entry, ModulationPart part, int steps) {
    switch (part) {
        case ModulationPart::source:
            entry.source = uint8_t(std::clamp(int(entry.source) + steps, 0, int(kModulationSourceNames.size()) - 1));
            break;
        case ModulationPart::amount: entry.amount = uint8_t(std::clamp(int(entry.amount) + steps, 0, 127)); break;
        case ModulationPart::destination:
            entry.destination = uint8_t(std::clamp(int(entry.destination) + steps, 0, kPatchPolyphony - 1));
            break;
        default: break;
    }
    return entry;
}

std::string patchSourceText(const EditorValues& values, uint32_t program,
                            std::span<const ModulationEntry> modulations) {
    PatchDescription patch;
    for (uint32_t i = 0; i < kPatchParamCount; ++i)
        patch.params[i] = uint8_t(values.bytes[kFirstPatchParameter + i]);
    for (const ModulationEntry& m : modulations) patch.mods.push_back({m.source, m.amount, m.destination});
    const std::string bank = writeBankSource({patch}, {}, {});
    // Keeps the bank text from its last patch statement on. The + 1 skips the newline that was
    // part of the search; if nothing is found, npos + 1 is 0 and the whole text is kept.
    const size_t start = bank.rfind("\npatch ");
    return "# program " + std::to_string(program) + " on channel " + std::to_string(values.bytes[kChannelParameter]) +
           "\n" + bank.substr(start + 1);
}

// Only the first error is reported, with its line. The bytes m[0], m[1] and m[2] are source,
// amount and destination, the order in which patchSourceText stores them.
std::optional<PastedPatch> readPatchSource(std::string_view text, std::string& error) {
    std::vector<SourceError> errors;
    const std::unique_ptr<PluginBank> bank = readBankSource(text, errors);
    if (bank == nullptr) {
        error = errors.empty() ? "no patch" : "line " + std::to_string(errors.front().line) + ": " + errors.front().message;
        return std::nullopt;
    }
    const PatchDescription& patch = bank->patches.back();
    PastedPatch pasted{patch.params, {}};
    for (const auto& m : patch.mods) pasted.modulations.push_back({m[0], m[1], m[2]});
    return pasted;
}

namespace {
constexpr int kListRowHeight = 18;
}

EditorRect programListItem(const EditorLayout& layout, uint32_t i) {
    const int top = kTopBar;
    // At the default size (653 - 3 - 44) / 18 gives 33 rows, so item 33 starts the second column
    // at x 159, y 44. The max keeps the divisions below from dividing by zero in a very low
    // window.
    const int rows = std::max(1, (layout.meters.y - kGap - top) / kListRowHeight);
    const int column = int(i) / rows, row = int(i) % rows;
    return {8 + column * (kColumnWidth + kGap), top + row * kListRowHeight, kColumnWidth, kListRowHeight - 1};
}

// Tests the same rectangles that programListItem gives, so the one-pixel line between items
// selects nothing.
std::optional<uint32_t> programListAt(const EditorLayout& layout, uint32_t count, int x, int y) {
    for (uint32_t i = 0; i < count; ++i)
        if (programListItem(layout, i).contains(x, y)) return i;
    return std::nullopt;
}

// Samples past kAnalysisSize are ignored, and bins past half the sample count keep their old
// contents. Band k is centred on k times the sample rate divided by the sample count.
void magnitudeBands(std::span<const float> samples, std::span<float> bins) {
    const size_t n = std::min(samples.size(), kAnalysisSize);
    std::array<std::complex<double>, kAnalysisSize> x;
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        windowSum += w;
        x[i] = samples[i] * w;
    }
    // Iterative radix-2 transform: bit-reversed order, then the butterflies.
    for (size_t i = 1, j = 0; i < n; ++i) {
        // Adds one to j from its highest bit down, so j stays the bit-reversed i. With 8 samples,
        // i = 1, 2, 3 gives j = 4, 2, 6; swapping only when i < j exchanges each pair once and not
        // back again.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Joins neighbouring transforms of half the length into one, doubling the length each pass;
    // the samples must already be in bit-reversed order. A length that is not a power of two would
    // make the last blocks reach past n.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / double(length));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + length / 2] * w;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
    const size_t count = std::min(bins.size(), n / 2);
    for (size_t k = 0; k < count; ++k) {
        // A sine's energy is split between a positive and a negative frequency, hence the 2;
        // dividing by the window's sum undoes its attenuation, so a sine of amplitude 1 centred on
        // a band reads 0 dB. The floor of 1e-9 makes silence -180 dB instead of minus infinity.
        const double amplitude = 2.0 * std::abs(x[k]) / windowSum;
        bins[k] = float(20.0 * std::log10(std::max(amplitude, 1e-9)));
    }
}

std::optional<std::string> typedBankPath(std::string_view typed, std::string_view home) {
    const size_t first = typed.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    typed = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    std::string path;
    // Dropping only the "~" keeps the slash: "~/a.song" with the home "/home/me" gives
    // "/home/me/a.song". If the home is not a path from the root, the text falls through and is
    // refused.
    if (typed.starts_with("~/") && home.starts_with('/'))
        path = std::string(home) + std::string(typed.substr(1));
    else if (typed.starts_with('/'))
        path = std::string(typed);
    else
        return std::nullopt;
    if (path.back() == '/') return std::nullopt;
    return path;
}

// Either separator counts and the last one decides, so Windows paths, even with both kinds mixed,
// work as well.
std::string bankFolder(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}
