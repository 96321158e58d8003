// qb::lv2 description writer: the LV2 bundle's Turtle files (manifest, plugin, UI) for a stereo effect, written at
// build time from its host parameters as the settings table gives them (qb_param_table_dump --host) and a few names
// of the build. Plain C++ without JUCE, so the writer builds without the plugin; pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace qb::lv2
{
// One host parameter, in host order.
struct HostParam
{
    std::string id, name;
    std::string kind;          // "float", "choice" or "toggle"
    std::string min, max, def; // decimal texts, as the table gives them (they read back as the same 32-bit floats)
    std::string unit;          // "db", "ms", "hz", "pc", "ratio" or empty
    bool logarithmic = false;  // hosts show it on a logarithmic curve
    bool bypass = false;       // the host's bypass
    std::vector<std::string> choices;
};

// Reads the table's host lines (one a parameter: id, name, kind, min, max, default, unit, label, curve, logarithmic,
// bypass, choices; separated by tabs). False, with the reason in `error`, for text that is not such a table.
bool parseHostTable(const std::string& text, std::vector<HostParam>& params, std::string& error);

struct BundleNames
{
    std::string pluginUri;  // the plugin's URI
    std::string name;       // its display name
    std::string maker;      // the maker (the project's maintainer)
    std::string version;    // "major.minor.micro" (LV2 takes minor and micro)
    std::string licenseUri; // the licence the plugin is distributed under
    std::string binary;     // file name of the plugin's (and the UI's) shared object inside the bundle
};

std::string uiUri(const BundleNames& names);
std::string manifestTtl(const BundleNames& names);
// Empty, with the reason in `error`, for parameters the plugin cannot carry (an id that is no LV2 symbol).
std::string pluginTtl(const std::vector<HostParam>& params, const BundleNames& names, std::string& error);
std::string uiTtl(const BundleNames& names);
} // namespace qb::lv2
