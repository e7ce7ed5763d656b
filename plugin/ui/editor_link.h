#pragma once
// What the editor reaches inside the plugin instance when both run in one
// process (the framework's direct access): the instrument, whose values it
// reads, and the feedback from the sound. It edits only through the host.

#include "plugin/plugin_instrument.h"
#include "plugin/ui/editor_feedback.h"

struct EditorLink {
    PluginInstrument* instrument;
    EditorFeedback* feedback;
};

// The link of the plugin instance the framework hands the editor (its
// getPluginInstancePointer()); null for null. Defined with the plugin.
EditorLink* editorLink(void* pluginInstance);
