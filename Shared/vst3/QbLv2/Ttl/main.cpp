// qb-lv2-ttl: writes the LV2 bundle's Turtle files at build time, from the settings table's host lines.
//
//   qb-lv2-ttl HOST_TABLE OUTPUT_FOLDER BINARY_NAME LICENSE_URI
//
// HOST_TABLE is what `qb_param_table_dump --host` prints. Writes manifest.ttl, <binary name without extension>.ttl and
// <...>-ui.ttl into OUTPUT_FOLDER (which must exist); a file that would not change is left alone. Exit status 2 on bad
// arguments, 1 when the table cannot be read or described, or a file cannot be written.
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
    if (argc != 5)
    {
        std::cerr << "usage: qb-lv2-ttl HOST_TABLE OUTPUT_FOLDER BINARY_NAME LICENSE_URI\n";
        return 2;
    }
    std::string table, error;
    std::vector<qb::lv2::HostParam> params;
    if (!readFile(argv[1], table))
    {
        std::cerr << "qb-lv2-ttl: cannot read " << argv[1] << "\n";
        return 1;
    }
    if (!qb::lv2::parseHostTable(table, params, error))
    {
        std::cerr << "qb-lv2-ttl: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    // The build's own names, from the plugin's compile definitions.
    const qb::lv2::BundleNames names{JucePlugin_LV2URI,        JucePlugin_Name, JucePlugin_Manufacturer,
                                     JucePlugin_VersionString, argv[4],         argv[3]};
    const auto plugin = qb::lv2::pluginTtl(params, names, error);
    if (plugin.empty())
    {
        std::cerr << "qb-lv2-ttl: " << error << "\n";
        return 1;
    }
    const std::string folder = argv[2];
    const std::string stem = names.binary.substr(0, names.binary.rfind('.'));
    const std::pair<std::string, std::string> files[] = {{"manifest.ttl", qb::lv2::manifestTtl(names)},
                                                         {stem + ".ttl", plugin},
                                                         {stem + "-ui.ttl", qb::lv2::uiTtl(names)}};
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
