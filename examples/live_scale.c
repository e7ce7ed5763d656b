/* live_scale: plays a C major scale up and down live, as MIDI bytes, on a
 * plucked patch written as song source, and writes the sound to standard
 * output as raw 16-bit stereo PCM at 44100 Hz (about 4.5 seconds).
 *
 *     live_scale > scale.raw
 *     cc live_scale.c $(pkg-config --cflags --libs nuvrak) -o live_scale */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <nuvrak.h>

/* A song of one patch and no events: it only gives the sounds. */
static const char kSource[] =
    "ticksPerQuarter 128\n"
    "global\n"
    "  reverbTime 90\n"
    "  reverbVolume 40\n"
    "  masterHighCut 120\n"
    "end\n"
    "patch 0 pluck\n"
    "  transpose 76\n"
    "  osc1.mode pulse\n"
    "  osc1.colour 40\n"
    "  osc1.level 60\n"
    "  filter1.mode lowpass\n"
    "  filter1.cutoff 70\n"
    "  env1.attack 0\n"
    "  env1.gain 30\n"
    "  env1.decay 80\n"
    "  env1.sustain 60\n"
    "  env1.release 60\n"
    "  channel.reverb 40\n"
    "end\n";

enum { kNoteFrames = 11024, kChunkFrames = 1024 }; /* about a quarter of a second per note */

static int render(nuvrak* synth, size_t frames) {
    static int16_t samples[2 * kChunkFrames];
    while (frames > 0) {
        size_t n = frames < kChunkFrames ? frames : kChunkFrames;
        nuvrak_render_s16(synth, samples, n);
        if (fwrite(samples, sizeof samples[0] * 2, n, stdout) != n) return 0;
        frames -= n;
    }
    return 1;
}

int main(void) {
    static const uint8_t kScale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62, 60};
    char error[200];
    nuvrak* synth = NULL;
    int status = nuvrak_open_source(kSource, strlen(kSource), &synth, error, sizeof error);
    if (status != NUVRAK_OK) {
        fprintf(stderr, "live_scale: %s %s\n", nuvrak_status_message(status), error);
        return 1;
    }
    const uint8_t program[] = {0xC0, 0};
    nuvrak_send_midi(synth, program, sizeof program);
    int ok = 1;
    for (size_t i = 0; ok && i < sizeof kScale; ++i) {
        const uint8_t on[] = {0x90, kScale[i], 100};
        nuvrak_send_midi(synth, on, sizeof on);
        ok = render(synth, kNoteFrames * 3 / 4);
        /* Running status: a note-on of velocity 0 is the note-off. */
        const uint8_t off[] = {kScale[i], 0};
        nuvrak_send_midi(synth, off, sizeof off);
        if (ok) ok = render(synth, kNoteFrames / 4);
    }
    fprintf(stderr, "live_scale: %d voices still ringing after the last note\n", nuvrak_voices(synth, NULL));
    if (ok) ok = render(synth, 2 * kNoteFrames);
    nuvrak_close(synth);
    if (!ok || fflush(stdout) != 0) {
        fprintf(stderr, "live_scale: cannot write the sound\n");
        return 1;
    }
    return 0;
}
