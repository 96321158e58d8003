// qb-lv2-ttl: writes the LV2 bundle's Turtle files from this product's description, at build time.
//
//   qb-lv2-ttl OUTPUT_FOLDER BINARY_NAME LICENSE_URI
//
// Writes manifest.ttl, <binary name without extension>.ttl and <...>-ui.ttl into OUTPUT_FOLDER. Exit status 2 on bad
// arguments, 1 when a file cannot be written or the description cannot be carried by the LV2 plugin.
#include "QbLv2/Ttl/TtlWriter.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: qb-lv2-ttl OUTPUT_FOLDER BINARY_NAME LICENSE_URI\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    qb::lv2::BundleNames names;
    names.pluginUri = JucePlugin_LV2URI;
    names.name = JucePlugin_Name;
    names.maker = JucePlugin_Manufacturer;
    names.version = JucePlugin_VersionString;
    names.binary = argv[2];
    names.licenseUri = argv[3];

    juce::String error;
    const auto plugin = qb::lv2::pluginTtl(qb::describePlugin(), names, error);
    if (plugin.isEmpty())
    {
        std::cerr << "qb-lv2-ttl: " << error << "\n";
        return 1;
    }
    const auto stem = names.binary.upToLastOccurrenceOf(".", false, false);
    const std::pair<juce::String, juce::String> files[] = {{"manifest.ttl", qb::lv2::manifestTtl(names)},
                                                           {stem + ".ttl", plugin},
                                                           {stem + "-ui.ttl", qb::lv2::uiTtl(names)}};
    if (!folder.createDirectory())
    {
        std::cerr << "qb-lv2-ttl: cannot make " << folder.getFullPathName() << "\n";
        return 1;
    }
    for (const auto& [name, text] : files)
    {
        const auto file = folder.getChildFile(name);
        // Unchanged files are left alone, so nothing that depends on them is rebuilt.
        if (file.existsAsFile() && file.loadFileAsString() == text) continue;
        if (!file.replaceWithText(text, false, false, "\n"))
        {
            std::cerr << "qb-lv2-ttl: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
