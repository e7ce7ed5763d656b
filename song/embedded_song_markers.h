#pragma once
// The embedded song's markers, for the tools (render --from NAME): the named
// points its source marks. They are not part of the song image; songc writes
// them into a unit of their own, which the player never links.

#include <cstdint>
#include <span>

struct EmbeddedMarker {
    uint32_t tick;     // in the song's ticks
    const char* name;  // letters, digits, "_" and "-"
};

// In tick order; empty when the song marks nothing.
std::span<const EmbeddedMarker> embeddedSongMarkers();
