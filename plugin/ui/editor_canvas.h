#pragma once
// What the editor draws with: filled rectangles, stroked paths, text and a
// clip, over the drawing library the build chose (editor_canvas_cairo.cpp,
// which needs no OpenGL, on Linux; editor_canvas_nanovg.cpp, on OpenGL, in
// the Windows modules, which have no Cairo). Coordinates are the window's
// pixels, y down; a text's y is its baseline; sizes are font sizes in
// pixels; colour components run 0..1.

#include <string_view>

#include "plugin/ui/editor_model.h"

struct EditorColour {
    float red, green, blue;
};

// The drawing context of one display call: the library's own handle.
struct EditorCanvas {
    void* handle;
};

void canvasFill(EditorCanvas& canvas, const EditorRect& r, EditorColour colour);
// Grey text, shade 0 black to 1 white, in the editor's one font.
void canvasText(EditorCanvas& canvas, double x, double y, std::string_view s, double size, double shade);

// A path of straight lines: begin, the points in order, then stroke it.
void canvasBeginPath(EditorCanvas& canvas, double x, double y);
void canvasLineTo(EditorCanvas& canvas, double x, double y);
void canvasStroke(EditorCanvas& canvas, EditorColour colour, double width);

// Drawing stays inside r until canvasUnclip.
void canvasClip(EditorCanvas& canvas, const EditorRect& r);
void canvasUnclip(EditorCanvas& canvas);
