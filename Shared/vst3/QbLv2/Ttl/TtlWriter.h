// qb::lv2 description writer: the LV2 bundle's Turtle files (manifest, plugin, UI) for a stereo effect, written from
// its description (the host parameters of a qb::Config) and a few names of the build. Pure functions; any thread.
#pragma once

#include "QbShell/Config.h"

#include <juce_core/juce_core.h>

namespace qb::lv2
{
struct BundleNames
{
    juce::String pluginUri;  // the plugin's URI
    juce::String name;       // its display name
    juce::String maker;      // the maker (the project's maintainer)
    juce::String version;    // "major.minor.micro" (LV2 takes minor and micro)
    juce::String licenseUri; // the licence the plugin is distributed under
    juce::String binary;     // file name of the plugin's (and the UI's) shared object inside the bundle
    bool withUi = true;      // describe the X11 UI too
};

// The UI's URI and the key under which the plugin stores its state block (both under the plugin's URI).
juce::String uiUri(const BundleNames& names);
juce::String stateKeyUri(const juce::String& pluginUri);

juce::String manifestTtl(const BundleNames& names);
// Fails (an empty text, and the reason in `error`) for a description this LV2 plugin cannot carry: anything but a
// plain stereo effect (a side-chain bus, MIDI), or a parameter id that is no valid LV2 symbol.
juce::String pluginTtl(const Config& config, const BundleNames& names, juce::String& error);
juce::String uiTtl(const BundleNames& names);
} // namespace qb::lv2
