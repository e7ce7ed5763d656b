#pragma once
// What the engine's set-up routines make of a parameter byte, at 44100 Hz,
// as the figures a person reads (hertz, seconds, linear gains): the one
// reading shared by the composer's reference (docgen) and the plugin's
// parameter texts. Each runs the unit's own set-up on the byte and converts
// the coefficient it gives. The compressor's and the voice's readings are
// made for all 128 bytes at the first call (the units are large) and kept;
// any thread may ask, but not the audio thread (the first call allocates).

// The corner of a state-variable filter coefficient f, run at `rate` Hz:
// the frequency at which 2 sin(pi fc / rate) = f.
double svfHertz(double f, double rate);

// The corner of a one-pole coefficient c (y += c (x - y)) at 44100 Hz.
double onePoleHertz(double c);

// The time constant of a per-sample smoothing coefficient c at 44100 Hz
// (the time to cover 63 % of a step); 0 for an instant one.
double smoothingSeconds(double c);

// A compressor set up with every byte at `byte` (peak detector, linked,
// auto gain off).
struct CompressorReading {
    double lookaheadSeconds;
    double knee;            // the level where compression starts, full scale 1.0
    double ratio;           // 0 none .. 1 holds the level at the knee
    double attackSeconds;   // time constant of the gain's fall
    double releaseSeconds;  // time constant of the gain's rise
    double outputGain;      // the output gain byte's own gain (the knee's scaling undone)
};
CompressorReading compressorReading(int byte);

// The steady output of a level `above` times the knee, over the knee, once
// the gain has settled, for a compressor of `ratio`.
double compressedLevel(double above, double ratio);

// A modulated delay with lines of `length` samples (kChannelDelayLength
// for a strip's, kGlobalDelayLength for the master's) and every byte at `byte`.
struct DelayReading {
    double timeSeconds;  // of either tap
    double rateHz;       // of the sweep
    double depthSeconds;
};
DelayReading delayReading(int byte, int length);

// The gains of the two filters in parallel routing at `filter.balance` byte.
struct FilterBalance {
    double filter1;
    double filter2;
};
FilterBalance filterBalance(int byte);

// A distortion unit's A byte in `reduce` mode: new input samples taken per second.
double reduceHertz(int byte);
// A distortion unit's A byte in `crush` mode: the rounding step, of 32768.
int crushStep(int byte);

// The boost's low shelf gain at 0 Hz (1 when off).
double boostGain(int byte);

// Reverb time byte: the decay to silence, about, in seconds.
double reverbDecaySeconds(int byte);
// Reverb damping byte: the corner of the low-pass in the reverb's loops.
double reverbDampingHertz(int byte);
// Reverb low cut byte: the corner of the high-pass on its output (0 none).
double reverbLowCutHertz(int byte);
// Master low cut or high cut byte: the one-pole corner (a high cut of 127 is off).
double masterCutHertz(int byte);

// An envelope's sustain time byte below 64: seconds from the peak until a
// held note ends (negative if it lasts beyond 80 hours).
double sustainFadeSeconds(int byte);
