#pragma once
// One of the synthesiser's 32 polyphonic voices and its fixed render chain:
// three oscillators into a mono buffer, two state-variable filters (single,
// serial or parallel), the mono distortion unit, then the amplitude ramp that
// follows envelope 1 and an equal-power pan added into the channel's
// interleaved stereo buffer.
//
// Parameters: 59 floats (0..127 from the patch, 0..128 after modulation),
// rebuilt every block by the engine and applied through voiceSetup:
//   0 pan (p/128 of the way to the right, equal power), 1 transpose (p - 64
//   semitones), 2..7 / 8..13 / 14..19 oscillators 1..3, 20..22 / 23..25
//   filters 1..2, 26 filter routing (low byte of round(p): 0 filter 1 only,
//   2 parallel, else serial), 27 parallel balance (64 both at unit gain,
//   0 silences filter 2, 127 leaves filter 1 at 1/64), 28..31 distortion,
//   32..37 / 38..43 envelopes 1 (amplitude) and 2, 44..50 / 51..57 LFOs 1..2,
//   58 oscillator key sync (non-zero: phases to 0 at note-on).
// Envelope levels run 0..128; the amplitude is envelope 1's output / 128.

#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/patch_layout.h"
#include "voice/distortion.h"
#include "voice/envelope.h"
#include "voice/lfo.h"
#include "voice/oscillator.h"
#include "voice/state_variable_filter.h"


struct Voice {
    int32_t note;           // MIDI note of the current or last note
    float velocity;         // 1..127; 0 for a voice never struck since init
    int32_t gate;           // 1 while the key is held
    float amplitude;        // current ramp value, 0..1
    float amplitudeStep;    // added after every frame
    float transpose;        // semitones
    int32_t filterRouting;
    float panLeft;
    float panRight;
    float filterMix1;       // parallel-routing gain of filter 1
    float filterMix2;       // parallel-routing gain of filter 2
    int32_t oscKeySync;
    Oscillator osc[3];
    StateVariableFilter filter[2];
    Envelope env[2];        // env[0] is the amplitude envelope
    Lfo lfo[2];
    Distortion distortion;  // mono form
    // The parameters and oscillator key of the last set-up: units whose
    // inputs are bit for bit unchanged skip theirs. setupDone 0 (a zeroed
    // record, or after voiceInit) means no set-up yet.
    float setupParams[kVoiceParamCount];
    float setupKey;
    int32_t setupDone;
};

// Scratch and destination of one voice render. voiceBuffer and filterBuffer
// hold n mono samples, channelBuffer n interleaved left/right pairs.
struct VoiceBuffers {
    float* voiceBuffer;
    float* filterBuffer;
    float* channelBuffer;
};

void voiceInit(Voice& voice);
void voiceSetup(Voice& voice, const float* p, const RateConstants& rates);
// voiceSetup for a caller that knows the parameters outside `candidates`
// (bit i: parameter i) to be bit for bit those of the voice's last set-up;
// before the first set-up every parameter is taken.
void voiceSetupFrom(Voice& voice, const float* p, uint64_t candidates, const RateConstants& rates);
void voiceNoteOn(Voice& voice, int32_t note, int32_t velocity, const RateConstants& rates);
void voiceRelease(Voice& voice);
void voiceBlockStep(Voice& voice);
void voiceRender(Voice& voice, int n, const VoiceBuffers& buffers);

// voiceRender in its three stages, for renderers that run the filters of
// several voices together: the oscillators into signal (n samples, cleared
// first); after the filters, the distortion unit and the amplitude ramp in
// place, leaving the voice's signal before the pan; the panned signal added
// into channelBuffer (n interleaved frames), or with store set written there
// as adding into cleared frames would write it.
void voiceOscillators(Voice& voice, float* signal, int n);
void voiceFinish(Voice& voice, float* signal, int n);
// voiceFinish of `count` voices, each with its own signal: every voice's
// samples as voiceFinish gives them.
void voiceFinishGroup(Voice* const* voices, float* const* signals, int count, int n);
void voiceAddPanned(const Voice& voice, const float* signal, float* channelBuffer, int n, bool store);

// Runs the voice's two filters over buffer (n samples, in place) in the
// routing selected by the low byte of filterRouting; second receives
// filter 2's output in parallel routing.
void filterRoute(Voice& voice, float* buffer, float* second, int n);
