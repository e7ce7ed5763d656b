// The editor's drawing on Cairo: the handle is the display call's cairo_t.

#include "plugin/ui/editor_canvas.h"

#include <cairo.h>

#include <string>

namespace {

// Every drawing call goes through this cast to one cairo_t, whose current path and clip the calls
// share; colour, line width and font are set afresh by each call that needs them.
cairo_t* cairo(EditorCanvas& canvas) {
    return static_cast<cairo_t*>(canvas.handle);
}

}  // namespace

void canvasFill(EditorCanvas& canvas, const EditorRect& r, EditorColour colour) {
    cairo_t* cr = cairo(canvas);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    // Filling clears the path, so a fill between canvasBeginPath and canvasStroke would take the
    // unfinished lines with it.
    cairo_fill(cr);
}

void canvasText(EditorCanvas& canvas, double x, double y, std::string_view s, double size, double shade) {
    cairo_t* cr = cairo(canvas);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_move_to(cr, x, y);
    // Cairo needs a terminated string, which a string_view need not be, hence the copy.
    cairo_show_text(cr, std::string(s).c_str());
}

void canvasBeginPath(EditorCanvas& canvas, double x, double y) {
    // Drops the current point that canvasText leaves behind.
    cairo_new_path(cairo(canvas));
    cairo_move_to(cairo(canvas), x, y);
}

void canvasLineTo(EditorCanvas& canvas, double x, double y) {
    cairo_line_to(cairo(canvas), x, y);
}

void canvasStroke(EditorCanvas& canvas, EditorColour colour, double width) {
    cairo_t* cr = cairo(canvas);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void canvasClip(EditorCanvas& canvas, const EditorRect& r) {
    cairo_t* cr = cairo(canvas);
    // A Cairo clip can only shrink, so canvasUnclip widens it again by restoring this saved state;
    // the calls must pair, and nested clips intersect.
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
}

void canvasUnclip(EditorCanvas& canvas) {
    cairo_restore(cairo(canvas));
}
