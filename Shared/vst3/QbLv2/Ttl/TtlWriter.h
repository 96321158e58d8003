// qb::lv2 description writer: the LV2 bundle's Turtle files (manifest, plugin, UI, factory presets) for a stereo
// effect, written at build time from the plugin's own description (qb::Config: its host parameters, class and
// presets) and a few names of the build. Pure functions, any thread.
#pragma once

#include "QbShell/Config.h"

#include <string>

namespace qb::lv2
{
struct BundleNames
{
    std::string pluginUri;  // the plugin's URI
    std::string name;       // its display name
    std::string maker;      // the maker (the project's maintainer)
    std::string homepage;   // the maker's web address, or empty
    std::string email;      // the maker's e-mail address, or empty
    std::string version;    // "major.minor.micro" (LV2 takes minor and micro)
    std::string licenseUri; // the licence the plugin is distributed under
    std::string binary;     // file name of the plugin's (and the UI's) shared object inside the bundle
};

std::string uiUri(const BundleNames& names);
// The URI of the factory preset at `index` in the description's list.
std::string presetUri(const BundleNames& names, const Config& config, size_t index);
// The name of the file that holds the factory presets.
std::string presetFile(const BundleNames& names);

std::string manifestTtl(const Config& config, const BundleNames& names);
// Empty, with the reason in `error`, for a description the plugin cannot carry (an id that is no LV2 symbol, an LV2
// class that is no plain name).
std::string pluginTtl(const Config& config, const BundleNames& names, std::string& error);
std::string uiTtl(const BundleNames& names);
// Empty, with the reason in `error`, for a preset that names no control port or gives a value outside its range.
std::string presetsTtl(const Config& config, const BundleNames& names, std::string& error);
} // namespace qb::lv2
