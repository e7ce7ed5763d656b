// The instrument as a program of its own on a JACK server: a MIDI input and
// a stereo output, connected to the machine's MIDI inputs and first two
// audio outputs unless told not to. The output's latency (the resampler's
// delay at rates other than 44100 Hz) is reported on the ports, so that the
// server and other clients can compensate it. The program ends when it is
// interrupted or when its server goes away.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsp/seed_setting.h"
#include "plugin/plugin_files.h"
#include "plugin/plugin_instrument.h"

namespace {

constexpr const char* kUsage =
    "usage: nuvrak [--bank FILE.song] [--no-connect] [--name NAME]\n"
    "  Plays the synthesiser on the running JACK server: MIDI channel c plays\n"
    "  the channel's program, channel 16 speaks. Ends on Ctrl-C or when the\n"
    "  server stops.\n"
    "  --bank FILE.song  the sounds of this song source (its patches, global\n"
    "                    block and texts) instead of the embedded song's\n"
    "  --no-connect      connect nothing; by default the MIDI input takes\n"
    "                    every hardware MIDI input and the output goes to the\n"
    "                    first two hardware audio outputs\n"
    "  --name NAME       the JACK client's name (default \"nuvrak belsamor\")\n"
    "  NUVRAK_SEED=N in the environment fixes the voices' random sequence.\n";

// Lives in main's frame and is handed to the process and latency callbacks as their data pointer,
// so it must outlast the active client. out[0] is the left side and out[1] the right.
struct Application {
    PluginInstrument instrument;
    jack_client_t* client = nullptr;
    jack_port_t* midiIn = nullptr;
    jack_port_t* out[2] = {};
};

// The only link from the signal handler and JACK's shutdown callback to main. Both callers just
// set a flag, since neither is a place to tear down a client; main polls the flags and does the
// closing itself.
std::atomic<bool> serverGone{false};
std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }

// Called by JACK on its real-time thread once per cycle, so nothing here may block. The port
// buffers are fetched anew each time because JACK does not promise the same addresses in the next
// cycle. The instrument expects beginBuffer, then the cycle's MIDI, then endBuffer; a return value
// other than 0 would make JACK drop the client.
int process(jack_nframes_t frames, void* data) {
    Application& app = *static_cast<Application*>(data);
    auto* left = static_cast<float*>(jack_port_get_buffer(app.out[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(app.out[1], frames));
    void* midi = jack_port_get_buffer(app.midiIn, frames);
    app.instrument.beginBuffer(left, right, frames);
    const uint32_t count = jack_midi_get_event_count(midi);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) != 0) break;
        // An event's time is its frame offset within this cycle, so valid values are 0 to frames -
        // 1; JACK delivers the events already sorted by it.
        if (event.time < frames) app.instrument.midiAt(event.time, event.buffer, uint32_t(event.size));
    }
    app.instrument.endBuffer();
    return 0;
}

// The output is `latency` frames later than the MIDI that makes it: what
// reaches the MIDI input that late comes out of the outputs, and what the
// outputs must deliver early the MIDI input must receive that much earlier.
void reportLatency(jack_latency_callback_mode_t mode, void* data) {
    Application& app = *static_cast<Application*>(data);
    const jack_nframes_t latency = app.instrument.latency();
    jack_latency_range_t range;
    // Capture latency travels downstream, from the MIDI input to both outputs. With 0 to 128
    // frames at the input and a latency of 20, each output reports 20 to 148.
    if (mode == JackCaptureLatency) {
        jack_port_get_latency_range(app.midiIn, JackCaptureLatency, &range);
        range.min += latency;
        range.max += latency;
        for (jack_port_t* port : app.out) jack_port_set_latency_range(port, JackCaptureLatency, &range);
        return;
    }
    // Playback latency travels upstream, so the two outputs' ranges are merged into one that
    // covers both. The start value is inverted, minimum at the largest number and maximum at 0, so
    // that the first port replaces both ends.
    jack_latency_range_t widest = {~jack_nframes_t(0), 0};
    for (jack_port_t* port : app.out) {
        jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        widest.min = std::min(widest.min, range.min);
        widest.max = std::max(widest.max, range.max);
    }
    // Still inverted only if the ports themselves gave such ranges. Without this step a minimum of
    // ~0 plus a latency of 20 would wrap round to 19; with a maximum of 0 the result is 20 to 20.
    if (widest.min > widest.max) widest.min = widest.max;
    widest.min += latency;
    widest.max += latency;
    jack_port_set_latency_range(app.midiIn, JackPlaybackLatency, &widest);
}

void onShutdown(void*) { serverGone.store(true); }

// Copies the names out so that JACK's array can be released here, with jack_free as its library
// requires. JACK returns null when nothing matches, which gives an empty list.
std::vector<std::string> ports(jack_client_t* client, const char* type, unsigned long flags) {
    std::vector<std::string> names;
    const char** found = jack_get_ports(client, nullptr, type, flags);
    for (size_t i = 0; found != nullptr && found[i] != nullptr; ++i) names.emplace_back(found[i]);
    if (found != nullptr) jack_free(found);
    return names;
}

void connect(jack_client_t* client, const std::string& from, const std::string& to) {
    const int result = jack_connect(client, from.c_str(), to.c_str());
    // EEXIST means that the two ports are already connected, which is as good as success.
    if (result == 0 || result == EEXIST)
        std::fprintf(stderr, "nuvrak: %s -> %s\n", from.c_str(), to.c_str());
    else
        std::fprintf(stderr, "nuvrak: cannot connect %s to %s\n", from.c_str(), to.c_str());
}

// JACK's directions are seen from the graph: a hardware MIDI input supplies data and so is an
// output port, while a loudspeaker channel takes data and is an input port.
void connectToHardware(Application& app) {
    for (const std::string& source : ports(app.client, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput))
        connect(app.client, source, jack_port_name(app.midiIn));
    const std::vector<std::string> speakers =
        ports(app.client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    // With a single hardware output both sides go to it, as min(1, 0) is 0; with four, the first
    // two are used. An empty list must skip the loop, since size() - 1 would wrap.
    for (size_t side = 0; side < 2 && !speakers.empty(); ++side)
        connect(app.client, jack_port_name(app.out[side]), speakers[std::min(side, speakers.size() - 1)]);
}

// Prints its own errors, so the caller only has to stop. main calls it before opening the client,
// and a bad bank ends the program without touching the server.
bool loadBank(PluginInstrument& instrument, const std::string& path) {
    const BankFileText file = readBankFile(path);
    if (!file.ok) {
        std::fprintf(stderr, "nuvrak: %s\n", file.error.c_str());
        return false;
    }
    std::vector<SourceError> errors;
    if (instrument.loadBankSource(file.text, errors)) return true;
    for (const std::string& line : errorReport(path, errors)) std::fprintf(stderr, "nuvrak: %s\n", line.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bank, name = "nuvrak belsamor";
    bool autoConnect = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--no-connect") {
            autoConnect = false;
        } else if ((option == "--bank" || option == "--name") && i + 1 < argc) {
            (option == "--bank" ? bank : name) = argv[++i];
        } else {
            // Also reached by --bank or --name as the last argument, where no value follows.
            std::fprintf(stderr, "nuvrak: unknown argument \"%s\"\n%s", option.c_str(), kUsage);
            return 2;
        }
    }

    // Comes before the instrument is constructed, the same order as in the plugin's
    // makeInstrument.
    seedFromEnvironment();
    Application app;
    if (!bank.empty() && !loadBank(app.instrument, bank)) return 1;

    jack_status_t status;
    // JackNoStartServer makes this fail instead of launching a server. The name is only a request:
    // JACK may alter it when another client holds it, which is why the message below asks for the
    // actual one.
    app.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (app.client == nullptr) {
        std::fprintf(stderr, "nuvrak: no JACK server is running (status 0x%x)\n", unsigned(status));
        return 1;
    }
    app.midiIn = jack_port_register(app.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    app.out[0] = jack_port_register(app.client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    app.out[1] = jack_port_register(app.client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (app.midiIn == nullptr || app.out[0] == nullptr || app.out[1] == nullptr) {
        std::fprintf(stderr, "nuvrak: cannot register the JACK ports\n");
        jack_client_close(app.client);
        return 1;
    }
    // The server's rate is fixed while the client lives.
    app.instrument.activate(double(jack_get_sample_rate(app.client)));
    // JACK takes callbacks only while the client is inactive, and process may run as soon as
    // jack_activate is called. The ports and the activated instrument must therefore be ready
    // before that call.
    jack_set_process_callback(app.client, process, &app);
    jack_set_latency_callback(app.client, reportLatency, &app);
    jack_on_shutdown(app.client, onShutdown, nullptr);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (jack_activate(app.client) != 0) {
        std::fprintf(stderr, "nuvrak: cannot activate the JACK client\n");
        jack_client_close(app.client);
        return 1;
    }
    std::fprintf(stderr, "nuvrak: playing at %u Hz as \"%s\", output latency %u frames\n",
                 unsigned(jack_get_sample_rate(app.client)), jack_get_client_name(app.client),
                 unsigned(app.instrument.latency()));
    // Has to follow jack_activate, because JACK refuses connections to the ports of an inactive
    // client. A failed connection is printed but does not end the program.
    if (autoConnect) connectToHardware(app);

    while (!serverGone.load() && !interrupted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (serverGone.load()) {
        // The client is already gone with its server; closing it would wait
        // on a server that no longer answers.
        std::fprintf(stderr, "nuvrak: the JACK server has stopped\n");
        return 1;
    }
    // Ends the process callbacks first, so that the instrument is not deactivated while a cycle is
    // still rendering with it.
    jack_deactivate(app.client);
    jack_client_close(app.client);
    app.instrument.deactivate();
    return 0;
}
