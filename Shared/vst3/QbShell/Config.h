// qb::Config: a plugin's description (editor size, host parameters, bypass id, feature flags, page resources, engine
// factory). A plain record built on the message thread; the shell keeps its own copy for the processor's life.
#pragma once

#include "QbShell/Engine.h"
#include "QbShell/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qb
{
struct Config
{
    // A factory preset: its name and the values it gives host parameters (by id); the others take their defaults.
    struct Preset
    {
        juce::String name;
        std::vector<std::pair<juce::String, float>> values;
    };

    std::int32_t width = 900;         // editor width in logical pixels
    std::int32_t height = 660;        // editor height in logical pixels
    std::vector<ParamSpec> params;    // the host parameters, in host order (the engine's value array order)
    juce::String bypassId = "bypass"; // the Toggle the shell offers to the host as its bypass parameter
    bool engineBypass = false;        // the engine bypasses itself; the shell's own bypass fade stays at "on"
    bool sidechain = false;           // a second stereo input bus "Sidechain", off by default
    bool wantsMidi = false;           // an audio effect that also takes MIDI
    bool instrument = false;          // output only, takes MIDI
    bool midiEffect = false;          // no audio at all
    juce::String lv2Class;            // the LV2 plugin class (a class of LV2's core vocabulary), or empty for none
    std::vector<Preset> presets;      // the factory presets, in the order hosts list them

    // The embedded page resources: static data and functions of the program, not owned.
    const char* const* resourceNames = nullptr;
    std::int32_t resourceCount = 0;
    const char* (*namedResource)(const char* name, int& size) = nullptr;
    const char* (*resourceFilename)(const char* name) = nullptr;

    // Makes a new, independent engine. Called on the message thread.
    std::function<std::unique_ptr<Engine>()> makeEngine;
};

// This product's description. Message thread.
Config describePlugin();
} // namespace qb
