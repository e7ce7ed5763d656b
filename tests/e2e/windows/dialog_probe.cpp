// dialog_probe: a Windows console program for the player's end-to-end test.
// It waits up to the given number of seconds for the player's dialog (the
// top-level window of the dialog class) and prints it and its controls as
// Win32 sees them, one line each, with screen rectangles so that the test
// can click them:
//
//   dialog style=80C800C0 caption=""
//   control class=Button id=1001 style=50010000 text="Close" rect=L,T,R,B
//
// Exit code 0 when the dialog was found, 1 when it did not appear in time.
//
// `dialog_probe template PROGRAM` prints dialog template 101 of PROGRAM's
// image, language 1049, field by field as the resource holds it:
//
//   template style=80C800C0 exstyle=0 items=2 x=200 y=100 cx=127 cy=54 ...
//   item style=50010000 exstyle=0 x=7 y=22 cx=113 cy=25 id=1001 class=#0080 ...

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND findDialog() { return FindWindowA("#32770", nullptr); }

BOOL CALLBACK printControl(HWND control, LPARAM) {
    char className[64] = {};
    char text[256] = {};
    GetClassNameA(control, className, sizeof className);
    GetWindowTextA(control, text, sizeof text);
    RECT r{};
    GetWindowRect(control, &r);
    std::printf("control class=%s id=%d style=%08lX text=\"%s\" rect=%ld,%ld,%ld,%ld\n", className,
                int(short(GetDlgCtrlID(control))), static_cast<unsigned long>(GetWindowLongA(control, GWL_STYLE)),
                text, r.left, r.top, r.right, r.bottom);
    return TRUE;
}

// Reads the 16-bit words of a template in order.
struct Reader {
    const WORD* at;
    WORD word() { return *at++; }
    DWORD dword() {
        DWORD low = word();
        return low | DWORD(word()) << 16;
    }
    // A menu, class or title field: 0 for none, 0xFFFF and an ordinal, or a
    // zero-ended UTF-16 string (ASCII here).
    void field(char* out, size_t size) {
        if (*at == 0xFFFF) {
            ++at;
            std::snprintf(out, size, "#%04X", unsigned(word()));
            return;
        }
        size_t n = 0;
        while (WORD c = word())
            if (n + 1 < size) out[n++] = char(c);
        out[n] = 0;
    }
    void alignToDword(const void* base) {
        if ((reinterpret_cast<const BYTE*>(at) - static_cast<const BYTE*>(base)) % 4) ++at;
    }
};

int printTemplate(const char* program) {
    HMODULE image = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return 1;
    HRSRC found = FindResourceExA(image, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(101),
                                  MAKELANGID(0x19, 0x01));
    if (found == nullptr) return 1;
    const void* base = LockResource(LoadResource(image, found));
    Reader r{static_cast<const WORD*>(base)};
    const DWORD style = r.dword();
    const DWORD exStyle = r.dword();
    const int items = r.word();
    const int x = short(r.word()), y = short(r.word()), cx = short(r.word()), cy = short(r.word());
    char menu[64], windowClass[64], caption[256], font[64] = "";
    r.field(menu, sizeof menu);
    r.field(windowClass, sizeof windowClass);
    r.field(caption, sizeof caption);
    int points = 0;
    if (style & DS_SETFONT) {
        points = r.word();
        r.field(font, sizeof font);
    }
    std::printf("template style=%08lX exstyle=%lX items=%d x=%d y=%d cx=%d cy=%d menu=\"%s\" class=\"%s\" "
                "caption=\"%s\" font=%d,\"%s\"\n",
                static_cast<unsigned long>(style), static_cast<unsigned long>(exStyle), items, x, y, cx, cy, menu,
                windowClass, caption, points, font);
    for (int i = 0; i < items; ++i) {
        r.alignToDword(base);
        const DWORD itemStyle = r.dword();
        const DWORD itemExStyle = r.dword();
        const int ix = short(r.word()), iy = short(r.word()), icx = short(r.word()), icy = short(r.word());
        const unsigned id = r.word();
        char itemClass[64], text[256];
        r.field(itemClass, sizeof itemClass);
        r.field(text, sizeof text);
        const unsigned extra = r.word();
        std::printf("item style=%08lX exstyle=%lX x=%d y=%d cx=%d cy=%d id=%u class=%s text=\"%s\" data=%u\n",
                    static_cast<unsigned long>(itemStyle), static_cast<unsigned long>(itemExStyle), ix, iy, icx,
                    icy, id, itemClass, text, extra);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "template") == 0) return printTemplate(argv[2]);
    const bool waitForGone = argc == 3 && std::strcmp(argv[1], "gone") == 0;
    const int seconds = std::atoi(argv[argc - 1]);
    for (int tries = 0; tries <= seconds * 10; ++tries) {
        HWND dialog = findDialog();
        if (waitForGone && dialog == nullptr) return 0;
        if (!waitForGone && dialog != nullptr && IsWindowVisible(dialog)) {
            char caption[256] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            RECT r{};
            GetWindowRect(dialog, &r);
            std::printf("dialog style=%08lX caption=\"%s\" rect=%ld,%ld,%ld,%ld\n",
                        static_cast<unsigned long>(GetWindowLongA(dialog, GWL_STYLE)), caption, r.left, r.top,
                        r.right, r.bottom);
            EnumChildWindows(dialog, printControl, 0);
            std::fflush(stdout);
            return 0;
        }
        Sleep(100);
    }
    return 1;
}
