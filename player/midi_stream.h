#pragma once
// The MIDI byte stream of one event point: channel messages with running
// status, ended by kStreamEnd.

#include <cstdint>

constexpr uint8_t kStreamEnd = 0xFD;
constexpr int kMidiStreamBytes = 4096;

constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kSystemReset = 0xFF;
