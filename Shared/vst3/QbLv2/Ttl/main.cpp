// qb-lv2-ttl: writes the LV2 bundle's Turtle files at build time, from the plugin's own description.
//
//   qb-lv2-ttl OUTPUT_FOLDER BINARY_NAME LICENSE_URI
//
// Links the plugin's code and asks qb::describePlugin() for the host parameters, the LV2 class and the factory
// presets; the build's names (URI, product, maker, web address, version) come from the plugin's compile definitions.
// Writes manifest.ttl, <binary name without extension>.ttl, <...>-ui.ttl and <...>-presets.ttl into OUTPUT_FOLDER
// (which must exist); a file that would not change is left alone. Exit status 2 on bad arguments, 1 when the
// description cannot be written as LV2 data or a file cannot be written.
#include "QbLv2/Ttl/TtlWriter.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: qb-lv2-ttl OUTPUT_FOLDER BINARY_NAME LICENSE_URI\n";
        return 2;
    }
    const auto config = qb::describePlugin();
    const qb::lv2::BundleNames names{JucePlugin_LV2URI,
                                     JucePlugin_Name,
                                     JucePlugin_Manufacturer,
                                     JucePlugin_ManufacturerWebsite,
                                     JucePlugin_ManufacturerEmail,
                                     JucePlugin_VersionString,
                                     argv[3],
                                     argv[2]};
    std::string error;
    const auto plugin = qb::lv2::pluginTtl(config, names, error);
    const auto presets = plugin.empty() ? std::string() : qb::lv2::presetsTtl(config, names, error);
    if (plugin.empty() || presets.empty())
    {
        std::cerr << "qb-lv2-ttl: " << error << "\n";
        return 1;
    }
    const std::string folder = argv[1];
    const std::string stem = names.binary.substr(0, names.binary.rfind('.'));
    const std::pair<std::string, std::string> files[] = {{"manifest.ttl", qb::lv2::manifestTtl(config, names)},
                                                         {stem + ".ttl", plugin},
                                                         {stem + "-ui.ttl", qb::lv2::uiTtl(names)},
                                                         {qb::lv2::presetFile(names), presets}};
    for (const auto& [name, text] : files)
    {
        const auto path = folder + "/" + name;
        std::string old;
        if (readFile(path, old) && old == text) continue;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush())
        {
            std::cerr << "qb-lv2-ttl: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
