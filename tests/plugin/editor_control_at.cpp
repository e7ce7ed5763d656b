// Prints the centre of the editor's control for a parameter, as "X Y" in
// the editor window's pixels: editor_control_at NAME (the song source name).

#include <cstdio>
#include <string_view>

#include "plugin/ui/editor_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: editor_control_at PARAMETER_NAME\n");
        return 2;
    }
    const EditorLayout layout = layoutEditor();
    for (const EditorControl& c : layout.controls) {
        if (std::string_view(pluginParameter(c.parameter).name) != argv[1]) continue;
        std::printf("%d %d\n", c.frame.x + c.frame.w / 2, c.frame.y + c.frame.h / 2);
        return 0;
    }
    std::fprintf(stderr, "no control for %s\n", argv[1]);
    return 1;
}
