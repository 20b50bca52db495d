#pragma once

// What the program finds in the GStreamer output's module, by these names.
class AudioOutputFactory;

// A new factory of outputs on GStreamer taking the desktop's sound server; the caller owns it.
using OrvellaOutputFactoryFunction = AudioOutputFactory *(*)();
// Starts GStreamer on a thread of its own and returns at once.
using OrvellaStartOutputFunction = void (*)();

inline constexpr const char *orvellaOutputFactorySymbol = "orvellaOutputFactory";
inline constexpr const char *orvellaStartOutputSymbol = "orvellaStartOutput";
