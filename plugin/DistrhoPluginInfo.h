#pragma once
// What the plugin framework builds from the instrument: its name, identities
// in each format, its ports and the features it asks the host for. The file
// name is the one the framework includes.

#define DISTRHO_PLUGIN_BRAND "nuvrak"
#define DISTRHO_PLUGIN_NAME "nuvrak belsamor"
#define DISTRHO_PLUGIN_URI "urn:nuvrak:belsamor"
#define DISTRHO_PLUGIN_CLAP_ID "nuvrak.belsamor"
#define DISTRHO_PLUGIN_BRAND_ID Nvrk
#define DISTRHO_PLUGIN_UNIQUE_ID Blsm

// An instrument: MIDI in, stereo out, no audio in.
//
// It has an editor of its own (plugin/ui), drawn with Cairo, which needs no
// OpenGL, on Linux, and with NanoVG on OpenGL in the Windows modules (no
// Cairo is built for Windows): the build says which (NUVRAK_EDITOR_NANOVG).
// It runs in the plugin's process and reads the sound's meters and the
// selected channel's patch from the plugin instance directly; hosts that
// run an editor in another process (LV2 hosts without instance access) show
// their generic controls instead.
#define DISTRHO_PLUGIN_HAS_UI 1
#if NUVRAK_EDITOR_NANOVG
#define DISTRHO_UI_USE_NANOVG 1
#else
#define DISTRHO_UI_USE_CAIRO 1
#endif
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_DEFAULT_WIDTH 1240
#define DISTRHO_UI_DEFAULT_HEIGHT 800
#define DISTRHO_UI_USER_RESIZABLE 0
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1

// The bank text is saved with the session; parameter edits change it, so
// the host must ask for it at every save instead of keeping the last value
// it set.
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
// The factory sounds by name (presets in LV2, a program list in VST3 and
// CLAP).
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// At host rates other than 44100 Hz the resampler delays the output.
#define DISTRHO_PLUGIN_WANT_LATENCY 1
// The host's transport, which the engine's blocks follow while it rolls.
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
