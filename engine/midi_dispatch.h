#pragma once
// MIDI event dispatch and voice allocation. A stream is a run of MIDI bytes
// ended by 0xFD: bytes 0x80 and above are statuses (high nibble the kind,
// low nibble the channel 0..15), bytes below 0x80 data. Running status
// carries over from one stream to the next. Every kind consumes its data
// bytes: note off / note on / polyphonic pressure / controller / pitch bend
// two, program change / channel pressure one, system statuses none
// (0xFF resets the engine).
//
// The stream is never read past its 0xFD: a message cut short by any status
// byte is dropped and parsing goes on at that status byte. Data bytes after
// a system status are skipped up to the next status byte.
//
// Allocation under a channel's polyphony limit (Patch byte 84): at the limit
// the channel's oldest released voice is taken, else its oldest voice; below
// it the lowest free voice, else the oldest released voice of any channel,
// else the oldest voice of all. "Oldest" is the smallest allocation stamp
// (unsigned); on equal stamps the lowest voice number wins.

#include <cstdint>

struct SynthEngine;

constexpr uint8_t kMidiStreamEnd = 0xFD;

void midiProcessStream(SynthEngine& engine, const uint8_t* stream);

void midiNoteOff(SynthEngine& engine, int channel, int note);
void midiNoteOn(SynthEngine& engine, int channel, int note, int velocity);
void midiController(SynthEngine& engine, int channel, int number, int value);
void midiProgramChange(SynthEngine& engine, int channel, int program);

// The voice a note-on on channel takes, or -1 when there is none (a
// polyphony limit of 0 on a channel without voices).
int chooseVoice(const SynthEngine& engine, int channel, int polyphonyLimit);
