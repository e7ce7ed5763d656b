// A JACK client for the application's end-to-end test: connects its MIDI
// output to the application's MIDI input and the application's audio
// outputs to its inputs, sends one note and waits for it to be heard.
// Exit status 0 when the note sounded within the time given, 1 otherwise.
//
//   jack_note_client CLIENT_NAME SECONDS [LISTEN_MS]
//
// The peak printed is that of the buffer in which the sound first passed
// 0.01, a rough level that depends on where the attack falls in the
// buffers; LISTEN_MS keeps listening that many milliseconds longer, so that
// the peak is the note's own.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Two threads share the state below: main sets up the ports and links them, while JACK calls
// process on its own thread once the client is active. main raises connected when all links stand,
// process then sends the note and records the peak, and main polls that peak until it is loud
// enough or time runs out. The ports are set before activation and not changed afterwards; the
// rest passes through atomics.
jack_port_t* midiOut = nullptr;
jack_port_t* audioIn[2] = {};
std::atomic<bool> connected{false};
// Makes the note go out once, and also opens the peak measurement.
std::atomic<bool> noteSent{false};
std::atomic<float> loudest{0.0f};

int process(jack_nframes_t frames, void*) {
    void* midi = jack_port_get_buffer(midiOut, frames);
    // JACK requires this in every cycle before writing, as the buffer may still hold earlier
    // events.
    jack_midi_clear_buffer(midi);
    if (connected && !noteSent) {
        const jack_midi_data_t note[3] = {0x90, 60, 110};
        // A failed write leaves noteSent false, so the next cycle tries again.
        if (jack_midi_event_write(midi, 0, note, 3) == 0) noteSent = true;
    }
    float peak = loudest;
    for (jack_port_t* port : audioIn) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) peak = std::fmax(peak, std::fabs(in[i]));
    }
    // Sound heard before the note is not stored, so it cannot pass the test. The stored peak never
    // falls, so main cannot miss a short sound between polls.
    if (noteSent) loudest = peak;
    return 0;
}

// The first port of `client` of the given type and direction.
const char* findPort(jack_client_t* self, const char* client, const char* type, unsigned long flags) {
    const char** ports = jack_get_ports(self, client, type, flags);
    if (ports == nullptr || ports[0] == nullptr) return nullptr;
    // The name must outlive jack_free, so it is copied into one of four slots used in turn; a
    // result stays valid until the fourth call after it.
    static char names[4][256];
    static int next = 0;
    char* name = names[next++ % 4];
    std::snprintf(name, 256, "%s", ports[0]);
    jack_free(ports);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: jack_note_client CLIENT_NAME SECONDS [LISTEN_MS]\n");
        return 2;
    }
    const char* target = argv[1];
    const double seconds = std::atof(argv[2]);
    const int listenMs = argc == 4 ? std::atoi(argv[3]) : 0;
    jack_client_t* client = jack_client_open("nuvrak-note-test", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    midiOut = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioIn[0] = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    audioIn[1] = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    jack_activate(client);

    const std::string pattern = std::string("^") + target + ":";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool linked = false;
    while (!linked && std::chrono::steady_clock::now() < deadline) {
        const char* midiIn = findPort(client, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        const char** outs = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (midiIn != nullptr && outs != nullptr && outs[0] != nullptr && outs[1] != nullptr) {
            linked = jack_connect(client, jack_port_name(midiOut), midiIn) == 0 &&
                     jack_connect(client, outs[0], jack_port_name(audioIn[0])) == 0 &&
                     jack_connect(client, outs[1], jack_port_name(audioIn[1])) == 0;
        }
        if (outs != nullptr) jack_free(outs);
        if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!linked) {
        std::fprintf(stderr, "the application's ports did not appear\n");
        jack_client_close(client);
        return 1;
    }
    connected = true;
    while (loudest < 0.01f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (loudest >= 0.01f && listenMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(listenMs));
    const float peak = loudest;
    jack_client_close(client);
    std::printf("peak after the note: %.4f\n", peak);
    return peak >= 0.01f ? 0 : 1;
}
