// Prints the centre of the editor's control for a parameter, or of one of
// its buttons, as "X Y" in the editor window's pixels:
// editor_control_at NAME (a song source name, a button's label, "add
// modulation", "program" or "program 3 in the list").

#include <cstdio>
#include <string_view>
#include <utility>

#include "plugin/ui/editor_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: editor_control_at PARAMETER_NAME\n");
        return 2;
    }
    const EditorLayout layout = layoutEditor();
    const std::pair<const char*, EditorRect> buttons[] = {{"Copy patch", layout.copyPatch},
                                                          {"Paste patch", layout.pastePatch},
                                                          {"Load bank...", layout.loadBank},
                                                          {"Save bank...", layout.saveBank},
                                                          {"add modulation", modulationAddRow(layout)},
                                                          {"program", layout.program},
                                                          {"program 3 in the list", programListItem(layout, 3)}};
    for (const auto& [label, r] : buttons) {
        if (std::string_view(label) != argv[1]) continue;
        std::printf("%d %d\n", r.x + r.w / 2, r.y + r.h / 2);
        return 0;
    }
    for (const EditorControl& c : layout.controls) {
        if (std::string_view(pluginParameter(c.parameter).name) != argv[1]) continue;
        std::printf("%d %d\n", c.frame.x + c.frame.w / 2, c.frame.y + c.frame.h / 2);
        return 0;
    }
    std::fprintf(stderr, "no control for %s\n", argv[1]);
    return 1;
}
