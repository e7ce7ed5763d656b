// The patch editor's window, drawn on the editor's canvas (Cairo or NanoVG,
// whichever the build chose: editor_canvas.h). Every edit goes to the host
// as a parameter change (editParameter around a gesture, so the host's
// automation and undo see it); the host's changes come back through
// parameterChanged. Since one set of controls edits the patch of the
// selected channel, the editor also reads the values the plugin itself
// reports, through the framework's direct access to the plugin instance, at
// every idle call: a channel switch or a program change then shows the new
// patch even where the host keeps the old values. The output's frames come
// through the plugin's feedback ring.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DistrhoUI.hpp"
#include "plugin/plugin_factory.h"
#include "plugin/ui/editor_canvas.h"
#include "plugin/ui/editor_link.h"
#include "plugin/ui/editor_model.h"
#include "tools/songtools/song_source_names.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr uint kDoubleClickMs = 350;
constexpr uint32_t kScopeFrames = 512;
// Idle calls (about 33 ms each) for parameter edits to pass the host and
// the plugin's next buffers, so that the bank the plugin writes has them.
constexpr uint32_t kEditsSettleCalls = 8;
// Longest typed texts, in bytes: a value, a bank's path.
constexpr size_t kLongestValue = 24;
constexpr size_t kLongestPath = 1024;

void fillArea(EditorCanvas& canvas, const EditorRect& r, double red, double green, double blue) {
    canvasFill(canvas, r, {float(red), float(green), float(blue)});
}

}  // namespace

class NuvrakEditor : public UI {
public:
    NuvrakEditor() : UI(kEditorWidth, kEditorHeight), layout(layoutEditor()) {
        link = editorLink(getPluginInstancePointer());
        values.bytes.fill(-1);
        std::fill(std::begin(frequencies), std::end(frequencies), -200.0f);
        readPlugin();
    }

protected:
    // Host to editor.
    void parameterChanged(uint32_t index, float value) override {
        if (index >= kPluginParameterCount) return;
        if (values.report(index, parameterByte(index, value))) repaint();
    }
    void programLoaded(uint32_t) override {
        readPlugin();
        repaint();
    }
    void stateChanged(const char*, const char*) override {}

    void uiIdle() override {
        // The modulation entries of the shown patch, unless an edit of them
        // is on its way.
        if (modulationsDue > 0) {
            if (--modulationsDue == 0) sendModulations();
        } else if (holdModulations > 0) {
            --holdModulations;
        } else {
            readModulations();
        }
        bool changed = readPlugin();
        changed = readFeedback() || changed;
        if (changed) repaint();
    }

    void uiFileBrowserSelected(const char* filename) override {
        if (filename == nullptr) return;
        bankFile(filename);
    }

#if DISTRHO_UI_USE_NANOVG
    void onNanoDisplay() override {
        EditorCanvas canvas{static_cast<NanoVG*>(this)};
        draw(canvas);
    }
#else
    void onCairoDisplay(const CairoGraphicsContext& context) override {
        EditorCanvas canvas{context.handle};
        draw(canvas);
    }
#endif

    void draw(EditorCanvas& canvas) {
        fillArea(canvas, {0, 0, int(getWidth()), int(getHeight())}, 0.11, 0.12, 0.14);
        drawTopBar(canvas);
        const std::vector<EditorUnit>& units = editorUnits();
        for (const EditorPanel& panel : layout.panels) {
            fillArea(canvas, panel.frame, 0.16, 0.18, 0.21);
            canvasText(canvas, panel.frame.x + 5, panel.frame.y + 13, units[panel.unit].title, 11, 0.95);
            if (panel.curve.w > 0) drawEnvelope(canvas, panel.curve, units[panel.unit].parameters);
        }
        for (size_t i = 1; i < layout.controls.size(); ++i) drawControl(canvas, layout.controls[i]);
        drawModulations(canvas);
        if (listingPrograms) drawProgramList(canvas);
        drawMeters(canvas);
        drawVoices(canvas);
        drawScope(canvas);
        drawFrequencies(canvas);
    }

    // Editing: a press takes hold of a control, motion drags it, the
    // release lets go; a second press within kDoubleClickMs resets it; the
    // right button (or Enter over a control) starts typing a value.
    bool onMouse(const MouseEvent& ev) override {
        const int x = int(ev.pos.getX()), y = int(ev.pos.getY());
        if (!ev.press) {
            if (held) endGesture();
            return true;
        }
        if (typingPath) {
            // A click anywhere leaves the path prompt.
            typingPath = false;
            status = "not saved";
            repaint();
            return true;
        }
        if (listingPrograms) {
            // A click on a program chooses it; any click closes the list.
            if (const std::optional<uint32_t> p = programListAt(layout, programCount(), x, y))
                setState("program", std::to_string(*p).c_str());
            listingPrograms = false;
            repaint();
            return true;
        }
        if (ev.button == 1 && layout.program.contains(x, y)) {
            listingPrograms = true;
            repaint();
            return true;
        }
        if (ev.button == 1 && layout.loadBank.contains(x, y)) return openBankDialog(false);
        if (ev.button == 1 && layout.saveBank.contains(x, y)) return openBankDialog(true);
        if (ev.button == 1 && layout.copyPatch.contains(x, y)) return copyPatch();
        if (ev.button == 1 && layout.pastePatch.contains(x, y)) return pastePatch();
        if (ev.button == 1) {
            if (const std::optional<ModulationHit> m = modulationAt(layout, modulations.size(), x, y, firstShown)) {
                if (m->part == ModulationPart::add) {
                    // lfo1 on filter1.cutoff, adding nothing until its amount moves.
                    modulations.push_back({10, 64, uint8_t(patchParameterIndex("filter1.cutoff"))});
                    sendModulations();
                } else if (m->part == ModulationPart::remove) {
                    modulations.erase(modulations.begin() + long(m->entry));
                    sendModulations();
                }
                return true;
            }
        }
        const std::optional<uint32_t> hit = controlAt(layout, x, y);
        if (!hit) {
            typing.reset();
            repaint();
            return false;
        }
        if (ev.button == 3) {
            typing = *hit;
            typed.clear();
            repaint();
            return true;
        }
        if (ev.button != 1) return false;
        typing.reset();
        if (lastPress == *hit && ev.time - lastPressTime < kDoubleClickMs) {
            edit(*hit, defaultByte(*hit), true);
            lastPress.reset();
            return true;
        }
        lastPress = *hit;
        lastPressTime = ev.time;
        held = *hit;
        pressY = y;
        pressByte = values.bytes[*hit];
        editParameter(*hit, true);
        return true;
    }

    bool onMotion(const MotionEvent& ev) override {
        const int y = int(ev.pos.getY());
        hover = controlAt(layout, int(ev.pos.getX()), y);
        if (!held) return false;
        const int byte = draggedByte(*held, pressByte, pressY - y, (ev.mod & kModifierShift) != 0);
        if (byte != values.bytes[*held]) edit(*held, byte, false);
        return true;
    }

    bool onScroll(const ScrollEvent& ev) override {
        const int steps = ev.delta.getY() > 0 ? 1 : ev.delta.getY() < 0 ? -1 : 0;
        const int x = int(ev.pos.getX()), y = int(ev.pos.getY());
        if (layout.program.contains(x, y)) {
            // Wheel up for the next program.
            const int next = std::clamp(int(shownProgram) + steps, 0, int(programCount()) - 1);
            if (steps != 0 && uint32_t(next) != shownProgram) setState("program", std::to_string(next).c_str());
            return true;
        }
        if (const std::optional<ModulationHit> m = modulationAt(layout, modulations.size(), x, y, firstShown)) {
            if (m->part == ModulationPart::add) {
                // Scrolls the entries (wheel down for later ones).
                const size_t most = modulations.size() - std::min(modulations.size(), visibleModulations(layout));
                firstShown = size_t(std::clamp(int(firstShown) - steps, 0, int(most)));
                repaint();
            } else if (m->entry < modulations.size() && steps != 0) {
                const ModulationEntry next = steppedModulation(modulations[m->entry], m->part, steps);
                if (!(next == modulations[m->entry])) {
                    modulations[m->entry] = next;
                    sendModulations();
                }
            }
            return true;
        }
        const std::optional<uint32_t> hit = controlAt(layout, x, y);
        if (!hit) return false;
        if (steps != 0) edit(*hit, wheeledByte(*hit, values.bytes[*hit], steps), true);
        return true;
    }

    bool onKeyboard(const KeyboardEvent& ev) override {
        if (!ev.press) return false;
        if (typingPath) return typePathKey(ev.key);
        if (!typing) {
            if ((ev.mod & kModifierControl) != 0 && (ev.key == 'c' || ev.key == 'C')) return copyPatch();
            if ((ev.mod & kModifierControl) != 0 && (ev.key == 'v' || ev.key == 'V')) return pastePatch();
            if (ev.key == '\r' && hover) {
                typing = *hover;
                typed.clear();
                repaint();
                return true;
            }
            return false;
        }
        if (ev.key == kKeyEscape) {
            typing.reset();
        } else if (ev.key == '\r') {
            if (const std::optional<int> byte = parseControlValue(*typing, typed)) edit(*typing, *byte, true);
            typing.reset();
        } else if (ev.key == kKeyBackspace) {
            if (!typed.empty()) typed.pop_back();
        } else {
            return false;
        }
        repaint();
        return true;
    }

    bool onCharacterInput(const CharacterInputEvent& ev) override {
        if (!(typing || typingPath) || ev.character < 32 || ev.character == 127) return false;
        if (typed.size() < (typingPath ? kLongestPath : kLongestValue)) typed += ev.string;
        repaint();
        return true;
    }

private:
    // One edit as the host's: a whole gesture for a wheel step, a reset or
    // a typed value; inside the gesture of a drag.
    void edit(uint32_t index, int byte, bool wholeGesture) {
        if (wholeGesture) editParameter(index, true);
        setParameterValue(index, float(byte));
        if (wholeGesture) editParameter(index, false);
        values.edited(index, byte);
        if (index == kChannelParameter) readPlugin();
        repaint();
    }
    void endGesture() {
        editParameter(*held, false);
        held.reset();
    }

    // The patch as song source text on the clipboard, and back: a pasted
    // patch is one host edit per parameter it changes.
    bool copyPatch() {
        const std::string source = patchSourceText(values, shownProgram, modulations);
        status = setClipboard("text/plain", source.c_str(), source.size()) ? "patch copied as song source"
                                                                              : "the clipboard took nothing";
        repaint();
        return true;
    }
    bool pastePatch() {
        size_t size = 0;
        const char* data = static_cast<const char*>(getClipboard(size));
        std::string error;
        const std::optional<PastedPatch> patch =
            data == nullptr ? std::nullopt : readPatchSource(std::string_view(data, strnlen(data, size)), error);
        if (!patch) {
            status = data == nullptr ? "nothing to paste" : "not pasted: " + error;
        } else {
            for (uint32_t i = 0; i < kPatchParamCount; ++i)
                if (values.bytes[kFirstPatchParameter + i] != patch->bytes[i])
                    edit(kFirstPatchParameter + i, patch->bytes[i], true);
            // The entries go with the bank, after the parameters' edits have
            // reached it (the bank the plugin writes includes them).
            if (patch->modulations != modulations) {
                modulations = patch->modulations;
                modulationsDue = kEditsSettleCalls;
            }
            status = "patch pasted";
        }
        repaint();
        return true;
    }

    // The framework's file dialog, starting in the folder of the last bank
    // file. Its X11 dialog opens files only: a save then asks for the path
    // in the editor's own prompt over the top bar.
    bool openBankDialog(bool saving) {
        savingBank = saving;
        typing.reset();
        FileBrowserOptions options;
        options.saving = saving;
        options.title = saving ? "Save the bank as a song source" : "Load a bank from a song source";
        options.defaultName = "bank.song";
        const std::string folder = bankFolder(lastBankFile);
        if (!folder.empty()) options.startDir = folder.c_str();
        if (!openFileBrowser(options)) {
            if (saving) {
                typingPath = true;
                typed = lastBankFile;
            } else {
                status = "no file dialog opened";
            }
        }
        repaint();
        return true;
    }
    bool typePathKey(uint key) {
        if (key == kKeyEscape) {
            typingPath = false;
            status = "not saved";
        } else if (key == '\r') {
            const char* home = std::getenv("HOME");
            if (const std::optional<std::string> path = typedBankPath(typed, home != nullptr ? home : "")) {
                typingPath = false;
                bankFile(*path);
            } else {
                status = "type a whole path, from / or ~/";
            }
        } else if (key == kKeyBackspace) {
            if (!typed.empty()) typed.pop_back();
        } else {
            return false;
        }
        repaint();
        return true;
    }
    // The plugin loads or writes the file (it reports a failure on the
    // host's error output).
    void bankFile(const std::string& path) {
        setState(savingBank ? "exportFile" : "bankFile", path.c_str());
        lastBankFile = path;
        status = (savingBank ? "saving the bank as " : "loading the bank ") + path;
        repaint();
    }

    // The values the plugin reports for the selected channel (a held
    // control keeps the value being dragged), and the channel's program.
    bool readPlugin() {
        if (link == nullptr) return false;
        const std::optional<uint32_t> keep = held;
        const int kept = keep ? values.bytes[*keep] : 0;
        bool changed = !values.refresh([&](uint32_t i) { return link->instrument->parameter(i); }).empty();
        if (keep) values.bytes[*keep] = kept;
        const uint32_t channel = uint32_t(values.bytes[kChannelParameter] - 1);
        const uint32_t program = link->instrument->channelProgram(channel);
        if (program != shownProgram || channel != shownChannel) {
            shownProgram = program;
            shownChannel = channel;
            readModulations();
            changed = true;
        }
        return changed;
    }

    // The selected patch's entries as the plugin last published them; a
    // change goes to the plugin's state (these entries are no parameters).
    void readModulations() {
        if (link == nullptr || shownProgram >= uint32_t(ModulationTable::kPrograms)) return;
        const ModulationTable& table = link->feedback->modulations;
        std::vector<ModulationEntry> read(table.count[shownProgram].load(std::memory_order_acquire));
        for (size_t i = 0; i < read.size(); ++i) {
            const uint32_t packed = table.entries[shownProgram][i].load(std::memory_order_relaxed);
            read[i] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
        }
        if (read != modulations) {
            modulations = std::move(read);
            repaint();
        }
    }
    void sendModulations() {
        setState("modulations", modulationMessage(shownProgram, modulations).c_str());
        status = "modulation changed";
        holdModulations = kEditsSettleCalls;  // the plugin's table lags the edit
        repaint();
    }

    void drawModulations(EditorCanvas& canvas) {
        const EditorRect& panel = layout.modulations;
        fillArea(canvas, panel, 0.16, 0.18, 0.21);
        canvasText(canvas, panel.x + 5, panel.y + 13, "modulation", 11, 0.95);
        firstShown = std::min(firstShown, modulations.size() - std::min(modulations.size(), visibleModulations(layout)));
        const size_t shown = std::min(modulations.size() - firstShown, visibleModulations(layout));
        for (size_t i = 0; i < shown; ++i) {
            const EditorRect row = modulationRow(layout, i);
            fillArea(canvas, row, 0.2, 0.22, 0.26);
            const ModulationEntry& m = modulations[firstShown + i];
            canvasText(canvas, row.x + 4, row.y + 12, modulationSourceText(m.source), 10, 0.92);
            canvasText(canvas, row.x + row.w / 2, row.y + 12, modulationAmountText(m.amount), 10, 0.92);
            canvasText(canvas, row.x + row.w - 12, row.y + 12, "x", 10, 0.7);
            canvasText(canvas, row.x + 4, row.y + 24, std::string("> ") + kPatchParameterNames[m.destination].name, 10, 0.75);
        }
        const EditorRect add = modulationAddRow(layout);
        fillArea(canvas, add, 0.22, 0.26, 0.32);
        std::string label = "+ add an entry";
        if (shown < modulations.size())
            label += "  (" + std::to_string(firstShown + 1) + "-" + std::to_string(firstShown + shown) + " of " +
                     std::to_string(modulations.size()) + ")";
        canvasText(canvas, add.x + 4, add.y + 18, label, 10, 0.85);
    }

    // The frames since the last call: the newest kScopeFrames for the scope
    // and the frequency view, the peak of all of them for the meters (which fall
    // by 1.5 dB a call otherwise).
    bool readFeedback() {
        if (link == nullptr) return false;
        float frames[2 * 1024];
        float peak[2] = {0.0f, 0.0f};
        uint32_t got = 0;
        while ((got = link->feedback->output.read(frames, 1024)) > 0) {
            for (uint32_t i = 0; i < got; ++i) {
                peak[0] = std::max(peak[0], std::fabs(frames[2 * i]));
                peak[1] = std::max(peak[1], std::fabs(frames[2 * i + 1]));
                history[historyAt] = 0.5f * (frames[2 * i] + frames[2 * i + 1]);
                historyAt = (historyAt + 1) % kAnalysisSize;
            }
            fresh += got;
        }
        bool changed = false;
        for (int c = 0; c < 16; ++c) {
            const uint8_t count = link->feedback->voices[c].load(std::memory_order_relaxed);
            changed = changed || count != shownVoices[c];
            shownVoices[c] = count;
        }
        for (int c = 0; c < 2; ++c) {
            const float fallen = meter[c] * 0.84f;
            const float next = std::max(peak[c], fallen < 1e-4f ? 0.0f : fallen);
            changed = changed || next != meter[c];
            meter[c] = next;
        }
        if (fresh > 0) {
            float ordered[kAnalysisSize];
            for (size_t i = 0; i < kAnalysisSize; ++i) ordered[i] = history[(historyAt + i) % kAnalysisSize];
            magnitudeBands(ordered, frequencies);
            const bool silent = std::all_of(std::begin(ordered), std::end(ordered), [](float s) { return s == 0.0f; });
            changed = changed || !(silent && shownSilence);
            shownSilence = silent;
            fresh = 0;
        }
        return changed;
    }

    // The factory bank's programs by name (a bank loaded since may hold
    // other sounds under the same numbers).
    static uint32_t programCount() { return uint32_t(std::min<size_t>(factoryProgramCount(), kMaxPatches)); }
    static std::string programName(uint32_t program) {
        std::string name = "program " + std::to_string(program);
        if (program < factoryProgramCount()) name += "  " + factoryProgramName(program);
        return name;
    }

    void drawProgramList(EditorCanvas& canvas) {
        fillArea(canvas, {0, layout.channel.y + layout.channel.h + 2, layout.width, layout.meters.y - layout.channel.h - 12},
             0.08, 0.09, 0.1);
        for (uint32_t p = 0; p < programCount(); ++p) {
            const EditorRect r = programListItem(layout, p);
            const bool current = p == shownProgram;
            fillArea(canvas, r, current ? 0.26 : 0.16, current ? 0.3 : 0.18, current ? 0.36 : 0.21);
            canvasClip(canvas, {r.x, r.y, r.w - 2, r.h});
            const std::string name = programName(p);
            canvasText(canvas, r.x + 4, r.y + 13, name.substr(name.find(' ') + 1), 10, current ? 1.0 : 0.85);
            canvasUnclip(canvas);
        }
    }

    void drawTopBar(EditorCanvas& canvas) {
        const EditorRect& program = layout.program;
        fillArea(canvas, program, 0.16, 0.18, 0.21);
        canvasText(canvas, program.x + 6, program.y + 12, "program the channel plays (click for the list, wheel to step)", 9, 0.6);
        canvasText(canvas, program.x + 6, program.y + 25, programName(shownProgram), 12, 0.95);
        const std::pair<const EditorRect*, const char*> buttons[] = {{&layout.copyPatch, "Copy patch"},
                                                                     {&layout.pastePatch, "Paste patch"},
                                                                     {&layout.loadBank, "Load bank..."},
                                                                     {&layout.saveBank, "Save bank..."}};
        for (const auto& [button, label] : buttons) {
            fillArea(canvas, *button, 0.22, 0.26, 0.32);
            canvasText(canvas, button->x + 10, button->y + 19, label, 12, 0.95);
        }
        canvasText(canvas, program.x + program.w + 10, program.y + 19, status, 11, 0.75);
        drawControl(canvas, layout.controls.front());
        if (typingPath) {
            // Over the program box and the buttons.
            const EditorRect bar{program.x, program.y, layout.saveBank.x + layout.saveBank.w - program.x, program.h};
            fillArea(canvas, bar, 0.26, 0.3, 0.36);
            canvasClip(canvas, bar);
            canvasText(canvas, bar.x + 6, bar.y + 12, "Save the bank as (a whole path; Enter saves, Escape leaves)", 9, 0.75);
            canvasText(canvas, bar.x + 6, bar.y + 25, typed + "_", 12, 1.0);
            canvasUnclip(canvas);
        }
    }

    void drawControl(EditorCanvas& canvas, const EditorControl& c) {
        const PluginParameter p = pluginParameter(c.parameter);
        const int byte = values.bytes[c.parameter];
        const bool active = held == c.parameter || typing == c.parameter;
        fillArea(canvas, c.frame, active ? 0.26 : 0.2, active ? 0.3 : 0.22, active ? 0.36 : 0.26);
        // The bar: how far the byte is through the range.
        const double through = p.maximum > p.minimum ? double(byte - p.minimum) / (p.maximum - p.minimum) : 0.0;
        fillArea(canvas, {c.frame.x, c.frame.y + c.frame.h - 4, int(std::lround(c.frame.w * std::clamp(through, 0.0, 1.0))), 4},
             0.35, 0.65, 0.95);
        // Long names and values are cut at the control's edge.
        canvasClip(canvas, {c.frame.x, c.frame.y, c.frame.w - 2, c.frame.h});
        canvasText(canvas, c.frame.x + 4, c.frame.y + 11, p.name, 9, 0.65);
        const std::string shown = typing == c.parameter ? typed + "_" : controlValueText(c.parameter, byte);
        canvasText(canvas, c.frame.x + 4, c.frame.y + 22, shown, 11, typing == c.parameter ? 1.0 : 0.92);
        canvasUnclip(canvas);
    }

    // Attack, decay, a sustain held for sustainTime, release: each stage's
    // width in proportion to its byte, the sustain level as its share of 127.
    void drawEnvelope(EditorCanvas& canvas, const EditorRect& r, const std::vector<uint32_t>& parameters) {
        fillArea(canvas, r, 0.09, 0.1, 0.12);
        const int attack = values.bytes[parameters[0]], decay = values.bytes[parameters[1]];
        const int sustain = values.bytes[parameters[2]], hold = values.bytes[parameters[3]];
        const int release = values.bytes[parameters[4]];
        const double total = attack + decay + hold + release + 4.0;
        const double scale = (r.w - 8) / total;
        const double floor = r.y + r.h - 4, top = r.y + 4;
        const double level = floor - (floor - top) * sustain / 127.0;
        double x = r.x + 4;
        canvasBeginPath(canvas, x, floor);
        x += (attack + 1) * scale;
        canvasLineTo(canvas, x, top);
        x += (decay + 1) * scale;
        canvasLineTo(canvas, x, level);
        x += (hold + 1) * scale;
        canvasLineTo(canvas, x, level);
        x += (release + 1) * scale;
        canvasLineTo(canvas, x, floor);
        canvasStroke(canvas, {0.95f, 0.7f, 0.3f}, 1.5);
    }

    void drawMeters(EditorCanvas& canvas) {
        const EditorRect& r = layout.meters;
        fillArea(canvas, r, 0.09, 0.1, 0.12);
        canvasText(canvas, r.x + 4, r.y + 12, "output", 9, 0.65);
        for (int c = 0; c < 2; ++c) {
            // -60..0 dBFS over the meter's height.
            const double db = meter[c] > 0.0f ? 20.0 * std::log10(meter[c]) : -60.0;
            const double share = std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
            const int h = int(std::lround((r.h - 22) * share));
            fillArea(canvas, {r.x + 12 + c * 36, r.y + r.h - 4 - h, 28, h}, db > -1.0 ? 0.95 : 0.3, 0.8, 0.35);
            char label[16];
            std::snprintf(label, sizeof label, "%.0f", std::max(db, -60.0));
            canvasText(canvas, r.x + 12 + c * 36, r.y + 24, label, 9, 0.8);
        }
    }

    // A bar per channel, full at 16 voices, with the count above it.
    void drawVoices(EditorCanvas& canvas) {
        const EditorRect& r = layout.voices;
        fillArea(canvas, r, 0.09, 0.1, 0.12);
        canvasText(canvas, r.x + 4, r.y + 12, "voices per channel", 9, 0.65);
        for (int c = 0; c < 16; ++c) {
            const int x = r.x + 4 + c * 14;
            const int h = std::min(int(shownVoices[c]), 16) * (r.h - 44) / 16;
            const bool selected = c + 1 == values.bytes[kChannelParameter];
            fillArea(canvas, {x, r.y + r.h - 16 - h, 11, h}, 0.95, 0.7, 0.3);
            canvasText(canvas, x, r.y + r.h - 4, std::to_string(c + 1), 8, selected ? 1.0 : 0.55);
            if (shownVoices[c] > 0) canvasText(canvas, x, r.y + 26, std::to_string(shownVoices[c]), 8, 0.9);
        }
    }

    void drawScope(EditorCanvas& canvas) {
        const EditorRect& r = layout.scope;
        fillArea(canvas, r, 0.09, 0.1, 0.12);
        canvasText(canvas, r.x + 4, r.y + 12, "oscilloscope", 9, 0.65);
        const double middle = r.y + r.h / 2.0;
        for (uint32_t i = 0; i < kScopeFrames; ++i) {
            const float s = history[(historyAt + kAnalysisSize - kScopeFrames + i) % kAnalysisSize];
            const double x = r.x + double(i) * r.w / kScopeFrames;
            const double y = middle - std::clamp(double(s), -1.0, 1.0) * (r.h / 2.0 - 2);
            if (i == 0) canvasBeginPath(canvas, x, y); else canvasLineTo(canvas, x, y);
        }
        canvasStroke(canvas, {0.4f, 0.9f, 0.6f}, 1.0);
    }

    // Bins on a logarithmic frequency axis from 20 Hz, -90..0 dB.
    void drawFrequencies(EditorCanvas& canvas) {
        const EditorRect& r = layout.frequencies;
        fillArea(canvas, r, 0.09, 0.1, 0.12);
        canvasText(canvas, r.x + 4, r.y + 12, "spectrum", 9, 0.65);
        const double rate = link != nullptr ? link->feedback->rate.load(std::memory_order_relaxed) : 44100.0;
        const double lowest = std::log(20.0), highest = std::log(rate / 2.0);
        bool started = false;
        for (size_t k = 1; k < kAnalysisSize / 2; ++k) {
            const double hz = k * rate / kAnalysisSize;
            if (hz < 20.0) continue;
            const double x = r.x + (std::log(hz) - lowest) / (highest - lowest) * r.w;
            const double y = r.y + r.h - std::clamp((frequencies[k] + 90.0) / 90.0, 0.0, 1.0) * (r.h - 2);
            if (!started) canvasBeginPath(canvas, x, y); else canvasLineTo(canvas, x, y);
            started = true;
        }
        if (started) canvasStroke(canvas, {0.5f, 0.7f, 1.0f}, 1.0);
    }

    EditorLink* link = nullptr;
    EditorLayout layout;
    EditorValues values;
    uint32_t shownProgram = ~0u;
    uint32_t shownChannel = ~0u;
    std::vector<ModulationEntry> modulations;
    size_t firstShown = 0;  // the first entry the panel shows
    uint32_t holdModulations = 0;  // idle calls until the table is read again
    uint32_t modulationsDue = 0;  // idle calls until pasted entries go out

    std::optional<uint32_t> held, hover, typing, lastPress;
    uint lastPressTime = 0;
    int pressY = 0, pressByte = 0;
    std::string typed;
    bool savingBank = false;
    bool typingPath = false;  // typed holds a bank path, not a value
    std::string lastBankFile;
    bool listingPrograms = false;
    std::string status;

    float history[kAnalysisSize] = {};
    size_t historyAt = 0;
    uint32_t fresh = 0;
    float frequencies[kAnalysisSize / 2] = {};
    float meter[2] = {0.0f, 0.0f};
    uint8_t shownVoices[16] = {};
    bool shownSilence = true;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuvrakEditor)
};

UI* createUI() {
    return new NuvrakEditor();
}

END_NAMESPACE_DISTRHO
