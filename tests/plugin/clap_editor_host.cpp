// A CLAP host that shows the plugin's editor through the gui extension, for
// the Windows modules under Wine (tests/e2e/windows/clap_editor.sh):
// embedded in a Win32 window of the host's (create, set_parent, show; the
// host's window is filled red where the editor leaves it uncovered) or in
// a floating window of the editor's own (create floating, show). While the
// editor is open the host plays a held note in host buffers on the window's
// thread, so the editor's meters and scope move, and prints every parameter
// change the editor sends the host ("parameter INDEX VALUE"), so that a test
// driving the window sees the edits arrive. With "quiet" it plays no note
// (to measure the editor at rest).
//
// Usage: clap_editor_host MODULE SECONDS embedded|floating [quiet]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/plugin-factory.h"

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kBufferFrames = 441;  // 10 ms
constexpr UINT kBufferTimerMs = 10;
constexpr const char* kWindowClass = "nuvrak CLAP editor host";

const clap_host_latency_t kHostLatency = {[](const clap_host_t*) {}};
const clap_host_gui_t kHostGui = {
    [](const clap_host_t*) {},                                   // resize_hints_changed
    [](const clap_host_t*, uint32_t, uint32_t) { return false; },  // request_resize
    [](const clap_host_t*) { return true; },                     // request_show
    [](const clap_host_t*) { return true; },                     // request_hide
    [](const clap_host_t*, bool) {},                             // closed
};

const clap_host_t kHost = {
    CLAP_VERSION, nullptr, "nuvrak editor host", "nuvrak", "", "1.0",
    [](const clap_host_t*, const char* id) -> const void* {
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kHostLatency;
        if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kHostGui;
        return nullptr;
    },
    [](const clap_host_t*) {}, [](const clap_host_t*) {}, [](const clap_host_t*) {},
};

// The note the host holds: middle C on channel 1 from the first buffer on.
struct HeldNote {
    clap_event_midi_t on{};
    bool sent = false;
    clap_input_events_t list{this, size, get};
    static uint32_t size(const clap_input_events_t* l) { return static_cast<const HeldNote*>(l->ctx)->sent ? 0 : 1; }
    static const clap_event_header_t* get(const clap_input_events_t* l, uint32_t) {
        return &static_cast<const HeldNote*>(l->ctx)->on.header;
    }
};

// Parameter changes the plugin reports in its output events (the editor's
// edits, passed on by the plugin), printed as they come.
bool pushed(const clap_output_events_t*, const clap_event_header_t* event) {
    if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE) {
        const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
        std::printf("parameter %u %g\n", value->param_id, value->value);
        std::fflush(stdout);
    }
    return true;
}
const clap_output_events_t kOutput = {nullptr, pushed};

struct Session {
    const clap_plugin_t* plugin = nullptr;
    HeldNote note;
    std::vector<float> buffers[2] = {std::vector<float>(kBufferFrames), std::vector<float>(kBufferFrames)};
    uint64_t steadyTime = 0;
    float peak = 0.0f;

    void playBuffer() {
        float* channels[2] = {buffers[0].data(), buffers[1].data()};
        clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
        clap_process_t process{};
        process.steady_time = int64_t(steadyTime);
        process.frames_count = kBufferFrames;
        process.audio_outputs = &output;
        process.audio_outputs_count = 1;
        process.in_events = &note.list;
        process.out_events = &kOutput;
        plugin->process(plugin, &process);
        note.sent = true;
        steadyTime += kBufferFrames;
        for (const std::vector<float>& b : buffers)
            for (float s : b) peak = std::max(peak, s < 0 ? -s : s);
    }
};

Session* session = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER && session != nullptr) {
        session->playBuffer();
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int fail(const char* what) {
    std::printf("FAIL: %s\n", what);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (std::strcmp(argv[3], "embedded") != 0 && std::strcmp(argv[3], "floating") != 0) ||
        (argc == 5 && std::strcmp(argv[4], "quiet") != 0))
        return fail("usage: clap_editor_host MODULE SECONDS embedded|floating [quiet]");
    const char* path = argv[1];
    const double seconds = std::atof(argv[2]);
    const bool floating = std::strcmp(argv[3], "floating") == 0;
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) return fail("the module does not load");
    const auto* entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(module, "clap_entry"));
    if (entry == nullptr || !entry->init(path)) return fail("no CLAP entry");
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) != 1) return fail("no plugin factory");
    const clap_plugin_t* plugin = factory->create_plugin(factory, &kHost, factory->get_plugin_descriptor(factory, 0)->id);
    if (plugin == nullptr || !plugin->init(plugin)) return fail("the plugin does not start");
    if (!plugin->activate(plugin, kRate, kBufferFrames, kBufferFrames) || !plugin->start_processing(plugin))
        return fail("the plugin does not activate");

    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    if (gui == nullptr) return fail("the plugin has no gui extension");
    if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, floating)) return fail("no Win32 editor");
    if (!gui->create(plugin, CLAP_WINDOW_API_WIN32, floating)) return fail("the editor was not created");
    uint32_t width = 0, height = 0;
    if (!gui->get_size(plugin, &width, &height) || width == 0 || height == 0) return fail("the editor has no size");
    std::printf("editor %ux%u\n", width, height);

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = CreateSolidBrush(RGB(200, 40, 40));
    RegisterClassA(&windowClass);
    RECT frame{0, 0, LONG(width), LONG(height)};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA(kWindowClass, kWindowClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    if (window == nullptr) return fail("no host window");
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_WIN32;
    parent.win32 = window;
    if (!floating && !gui->set_parent(plugin, &parent)) return fail("the editor does not take the host's window");
    if (!floating) ShowWindow(window, SW_SHOW);
    // The title a test finds the window by (the floating one's; the host's
    // own window has its class name).
    gui->suggest_title(plugin, "nuvrak editor in the CLAP host");
    if (!gui->show(plugin)) return fail("the editor does not show");
    std::printf("editor shown %s\n", argv[3]);
    std::fflush(stdout);

    Session playing;
    playing.plugin = plugin;
    playing.note.on.header = {sizeof(clap_event_midi_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    playing.note.on.data[0] = 0x90;
    playing.note.on.data[1] = 60;
    playing.note.on.data[2] = 100;
    playing.note.sent = argc == 5;
    session = &playing;
    SetTimer(window, 1, kBufferTimerMs, nullptr);

    const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000.0);
    MSG message;
    // The time is looked at after every message: where drawing a frame
    // takes longer than the editor's timer period (software OpenGL on a
    // busy machine), a timer message is due again at every look and the
    // queue never runs dry.
    while (GetTickCount64() < end) {
        while (GetTickCount64() < end && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    KillTimer(window, 1);
    session = nullptr;
    std::printf("peak %g over %llu frames\n", playing.peak, static_cast<unsigned long long>(playing.steadyTime));

    gui->hide(plugin);
    gui->destroy(plugin);
    DestroyWindow(window);
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    entry->deinit();
    FreeLibrary(module);
    std::printf("editor closed\n");
    return 0;
}
