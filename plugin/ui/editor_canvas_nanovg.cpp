// The editor's drawing on NanoVG (OpenGL): the handle is the window's
// NanoVG context. The module carries no font of its own (the framework's
// embedded one would add 740 kB to it): on Windows the font is the bytes
// of a TrueType font the system has, as GDI hands them out; elsewhere a
// font file.

#include "plugin/ui/editor_canvas.h"

#include <cstdio>
#include <vector>

#include "NanoVG.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr const char* kFontName = "editor";

DGL_NAMESPACE::NanoVG& nanovg(EditorCanvas& canvas) {
    return *static_cast<DGL_NAMESPACE::NanoVG*>(canvas.handle);
}

// The font file's bytes, read once and kept for every context (NanoVG
// reads them in place); empty where there is none, and text is then left out.
const std::vector<unsigned char>& fontBytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> read;
#ifdef _WIN32
        HDC dc = CreateCompatibleDC(nullptr);
        for (const char* face : {"Tahoma", "Arial", "Segoe UI"}) {
            HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
            if (font == nullptr) continue;
            HGDIOBJ previous = SelectObject(dc, font);
            const DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
            if (size != GDI_ERROR && size > 0) {
                read.resize(size);
                if (GetFontData(dc, 0, 0, read.data(), size) != size) read.clear();
            }
            SelectObject(dc, previous);
            DeleteObject(font);
            if (!read.empty()) break;
        }
        DeleteDC(dc);
#else
        if (FILE* f = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb")) {
            unsigned char block[65536];
            size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, f)) > 0) read.insert(read.end(), block, block + got);
            std::fclose(f);
        }
#endif
        return read;
    }();
    return bytes;
}

// The context's font, made from the bytes at its first text; -1 for none.
int fontOf(DGL_NAMESPACE::NanoVG& vg) {
    const int found = vg.findFont(kFontName);
    if (found >= 0) return found;
    const std::vector<unsigned char>& bytes = fontBytes();
    if (bytes.empty()) return -1;
    return vg.createFontFromMemory(kFontName, bytes.data(), uint(bytes.size()), false);
}

}  // namespace

void canvasFill(EditorCanvas& canvas, const EditorRect& r, EditorColour colour) {
    DGL_NAMESPACE::NanoVG& vg = nanovg(canvas);
    vg.beginPath();
    vg.rect(r.x, r.y, r.w, r.h);
    vg.fillColor(colour.red, colour.green, colour.blue);
    vg.fill();
}

void canvasText(EditorCanvas& canvas, double x, double y, std::string_view s, double size, double shade) {
    DGL_NAMESPACE::NanoVG& vg = nanovg(canvas);
    const int font = fontOf(vg);
    if (font < 0 || s.empty()) return;
    vg.fontFaceId(font);
    vg.fontSize(float(size));
    vg.textAlign(DGL_NAMESPACE::NanoVG::ALIGN_LEFT | DGL_NAMESPACE::NanoVG::ALIGN_BASELINE);
    vg.fillColor(float(shade), float(shade), float(shade));
    vg.text(float(x), float(y), s.data(), s.data() + s.size());
}

void canvasBeginPath(EditorCanvas& canvas, double x, double y) {
    nanovg(canvas).beginPath();
    nanovg(canvas).moveTo(float(x), float(y));
}

void canvasLineTo(EditorCanvas& canvas, double x, double y) {
    nanovg(canvas).lineTo(float(x), float(y));
}

void canvasStroke(EditorCanvas& canvas, EditorColour colour, double width) {
    DGL_NAMESPACE::NanoVG& vg = nanovg(canvas);
    vg.strokeColor(colour.red, colour.green, colour.blue);
    vg.strokeWidth(float(width));
    vg.stroke();
}

void canvasClip(EditorCanvas& canvas, const EditorRect& r) {
    nanovg(canvas).save();
    nanovg(canvas).scissor(r.x, r.y, r.w, r.h);
}

void canvasUnclip(EditorCanvas& canvas) {
    nanovg(canvas).restore();
}
