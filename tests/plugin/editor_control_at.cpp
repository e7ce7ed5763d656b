// Prints the centre of the editor's control for a parameter, or of one of
// its buttons, as "X Y" in the editor window's pixels:
// editor_control_at NAME (a song source name, a button's label, "add
// modulation", "program" or "program 3 in the list"); with --index first,
// the host parameter index of the named control instead.

#include <cstdio>
#include <string_view>
#include <utility>

#include "plugin/ui/editor_model.h"

int main(int argc, char** argv) {
    const bool index = argc == 3 && std::string_view(argv[1]) == "--index";
    if (argc != 2 && !index) {
        std::fprintf(stderr, "usage: editor_control_at [--index] PARAMETER_NAME\n");
        return 2;
    }
    const char* name = argv[argc - 1];
    const EditorLayout layout = layoutEditor();
    const std::pair<const char*, EditorRect> buttons[] = {{"Copy patch", layout.copyPatch},
                                                          {"Paste patch", layout.pastePatch},
                                                          {"Load bank...", layout.loadBank},
                                                          {"Save bank...", layout.saveBank},
                                                          {"add modulation", modulationAddRow(layout)},
                                                          {"program", layout.program},
                                                          {"program 3 in the list", programListItem(layout, 3)}};
    for (const auto& [label, r] : buttons) {
        if (index || std::string_view(label) != name) continue;
        std::printf("%d %d\n", r.x + r.w / 2, r.y + r.h / 2);
        return 0;
    }
    for (const EditorControl& c : layout.controls) {
        if (std::string_view(pluginParameter(c.parameter).name) != name) continue;
        if (index)
            std::printf("%u\n", c.parameter);
        else
            std::printf("%d %d\n", c.frame.x + c.frame.w / 2, c.frame.y + c.frame.h / 2);
        return 0;
    }
    std::fprintf(stderr, "no control for %s\n", name);
    return 1;
}
