#pragma once
// The patch editor apart from any window system: which host parameter each
// control edits, where the controls sit (panels by unit, as the song source
// names the units), how a drag, a wheel step or a typed text changes a
// value, and the frequency view the editor shows. The names, ranges, value names
// and units come from the plugin's parameter table (plugin_parameters.h).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_parameters.h"

// A unit of the patch or the global block and the parameters it holds, in
// the table's order.
enum class UnitKind : uint8_t { plain, envelope };
struct EditorUnit {
    const char* title;
    UnitKind kind;
    std::vector<uint32_t> parameters;
};

// Every patch and global parameter (1..107) in exactly one unit: the three
// oscillators, the two filters and their routing, the distortion unit, the
// two envelopes, the two LFOs, the voice (pan, transpose, key sync,
// polyphony), the channel strip (channel, compressor, modulated delay) and
// the global block (reverb, delay, master compressor, cut).
const std::vector<EditorUnit>& editorUnits();

struct EditorRect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct EditorPanel {
    uint32_t unit;      // index into editorUnits()
    EditorRect frame;   // the whole panel
    EditorRect curve;   // an envelope's curve; empty for other units
};
struct EditorControl {
    uint32_t parameter;
    EditorRect frame;
};
struct EditorLayout {
    int width, height;
    EditorRect channel;    // the channel selector (parameter 0)
    EditorRect program;    // the program the channel plays
    EditorRect loadBank, saveBank, copyPatch, pastePatch;
    EditorRect meters, voices, scope, frequencies;
    EditorRect modulations;  // the selected patch's modulation entries
    std::vector<EditorPanel> panels;
    std::vector<EditorControl> controls;  // the channel selector first
};

constexpr int kEditorWidth = 1240;
constexpr int kEditorHeight = 800;
// Panels flow down columns of this width; the live feedback takes the
// bottom strip.
EditorLayout layoutEditor(int width = kEditorWidth, int height = kEditorHeight);

// The parameter whose control is at (x, y), if any.
std::optional<uint32_t> controlAt(const EditorLayout& layout, int x, int y);

// What a control shows: the song source's name and the value's name or
// quantity (the channel as "1".."16").
std::string controlValueText(uint32_t parameter, int byte);

// The value double-click restores: the song source's neutral value.
int defaultByte(uint32_t parameter);

// A typed value: a value name (any case), a number in the unit the control
// shows ("-6 dB", "1.2 kHz", "+7 semitones", "250 ms"; the unit may be left
// out), giving the byte whose shown quantity is nearest, or "#N" for the
// byte N itself. A parameter without a unit takes the byte as a number.
// Nothing for text that names no value of the parameter.
std::optional<int> parseControlValue(uint32_t parameter, std::string_view text);

// A vertical drag of `pixelsUp` from a press on `startByte`: two pixels a
// byte, sixteen when fine; modes step through their named values (eight
// pixels a value). Held to the parameter's range.
int draggedByte(uint32_t parameter, int startByte, int pixelsUp, bool fine);
// Wheel steps (up positive): one byte, or one named value, a step.
int wheeledByte(uint32_t parameter, int byte, int steps);

// The editor's copy of the host's values, one byte per parameter, and the
// parameters whose shown value a new reading changes (the editor redraws
// those only).
struct EditorValues {
    std::array<int, kPluginParameterCount> bytes{};

    // An edit reaches the plugin through the host some buffers later, and a
    // read in between still gives the value before it. Until the plugin
    // reports the edited value (or kEditSettleReads reports have passed: the
    // host refused or changed it), reports of another value leave the shown
    // one alone, so that quick wheel steps build on each other.
    static constexpr int kEditSettleReads = 15;  // about half a second of idle calls
    std::array<int, kPluginParameterCount> sent;  // the byte sent, -1: none awaited
    std::array<int, kPluginParameterCount> sentReads{};
    EditorValues() { sent.fill(-1); }

    void edited(uint32_t index, int byte) {
        bytes[index] = byte;
        sent[index] = byte;
        sentReads[index] = 0;
    }
    // A value the plugin or the host reports; true when it is now shown.
    bool report(uint32_t index, int byte) {
        if (sent[index] >= 0) {
            if (byte != sent[index] && ++sentReads[index] <= kEditSettleReads) return false;
            sent[index] = -1;
        }
        if (byte == bytes[index]) return false;
        bytes[index] = byte;
        return true;
    }
    // Takes `read(index)` for every parameter; returns those that changed.
    template <typename Read>
    std::vector<uint32_t> refresh(Read&& read) {
        std::vector<uint32_t> changed;
        for (uint32_t i = 0; i < kPluginParameterCount; ++i)
            if (report(i, parameterByte(i, read(i)))) changed.push_back(i);
        return changed;
    }
};

// A patch's modulation entry as the song source writes it: "mod SOURCE
// AMOUNT DESTINATION", the amount a byte with 64 adding nothing.
struct ModulationEntry {
    uint8_t source;       // kModulationSourceNames' values
    uint8_t amount;       // 0..127
    uint8_t destination;  // a patch parameter byte below polyphony
    bool operator==(const ModulationEntry&) const = default;
};
std::string modulationSourceText(uint8_t source);
std::string modulationAmountText(uint8_t amount);  // "+63", "-32", "+0"

// The entries of patch `program` in a bank source as the instrument writes
// it (plugin_bank.h), and that source with them replaced; nothing when the
// source has no such patch.
std::vector<ModulationEntry> patchModulations(std::string_view bank, uint32_t program);
std::optional<std::string> withModulations(std::string_view bank, uint32_t program,
                                           std::span<const ModulationEntry> entries);

// The selected channel's patch as song source text, for the clipboard: a
// comment naming the channel and its `program`, then a patch statement (as
// patch 0, so that the text compiles by itself) with every patch parameter
// that differs from its neutral value and its modulation entries.
std::string patchSourceText(const EditorValues& values, uint32_t program,
                            std::span<const ModulationEntry> modulations);

// The patch (parameter bytes 0..84 and modulation entries) of a pasted song
// source: its highest-numbered patch, compiled as the song compiler does (a
// whole song source will do). Nothing, with `error` set, for a source with
// errors or no patch.
struct PastedPatch {
    std::array<uint8_t, kPatchParamCount> bytes;
    std::vector<ModulationEntry> modulations;
};
std::optional<PastedPatch> readPatchSource(std::string_view text, std::string& error);

// The editor's message to the plugin that patch `program` has these
// entries: small enough for any host's state path (a whole bank is not:
// hosts pass editor messages through fixed rings of a few KB).
std::string modulationMessage(uint32_t program, std::span<const ModulationEntry> entries);
struct ModulationChange {
    uint32_t program;
    std::vector<ModulationEntry> entries;
};
std::optional<ModulationChange> readModulationMessage(std::string_view message);

// Where a pointer is in the modulation panel: the entry (`entry` == count
// for the row that adds one) and the part of it.
enum class ModulationPart : uint8_t { source, amount, destination, remove, add };
struct ModulationHit {
    size_t entry;
    ModulationPart part;
};
constexpr int kModulationRowHeight = 28;
// How many entries the panel shows, entry i's row (i below that), and the
// row at the panel's foot that adds one.
size_t visibleModulations(const EditorLayout& layout);
EditorRect modulationRow(const EditorLayout& layout, size_t i);
EditorRect modulationAddRow(const EditorLayout& layout);
// The panel shows the entries from `first` on (the wheel over its foot row
// scrolls them).
std::optional<ModulationHit> modulationAt(const EditorLayout& layout, size_t count, int x, int y, size_t first = 0);
// A wheel step on a part: the next source, amount or destination.
ModulationEntry steppedModulation(ModulationEntry entry, ModulationPart part, int steps);

// A bank's file path as typed where no file dialog can save (the editor's
// own path prompt): the text without surrounding spaces, which must be a
// whole path from the root ("/...", or "~/..." from `home`) naming a file,
// not a folder. Nothing otherwise: a path relative to the host's working
// folder would land where the user cannot tell.
std::optional<std::string> typedBankPath(std::string_view typed, std::string_view home);
// The folder of a bank's path with its closing separator ("/a/b.song" gives
// "/a/"), where the next file dialog starts; "" for a bare file name.
std::string bankFolder(std::string_view path);

// The program list that a click on the program box opens over the patch
// area, in columns: item i's place, and the item under a pointer.
EditorRect programListItem(const EditorLayout& layout, uint32_t i);
std::optional<uint32_t> programListAt(const EditorLayout& layout, uint32_t count, int x, int y);

// Magnitude per frequency band in dB (full-scale sine 0 dB) of `samples` (a power of
// two, at most kAnalysisSize) under a Hann window; `bins` gets
// samples.size() / 2 values.
constexpr size_t kAnalysisSize = 1024;
void magnitudeBands(std::span<const float> samples, std::span<float> bins);
