// The standalone app keeps its settings (audio device, plugin state) in "~/.config/<product name>.settings", which
// JUCE's standalone wrapper reads while the app starts, before any of our code runs, and trusts (see SettingsFile.h). So
// before main, in the app only, the file is read with every size and depth bounded; one that JUCE must not be given
// (or a path that is not a regular file: a FIFO, a device, a folder, a link to one) is moved aside to
// "<name>.settings.damaged" (replacing an earlier one; a link is moved, not what it names), and the app starts with
// fresh settings.
//
// This runs during static initialisation: plain C++ only, no JUCE (whose own statics may not exist yet).
#include "QbShell/Standalone/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// The home folder as JUCE finds it: $HOME, else the user's entry in the password database.
fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME")) return home;
    if (const auto* pw = getpwuid(getuid())) return pw->pw_dir;
    return {};
}

void checkSettingsFile()
{
    const auto home = homeFolder();
    if (home.empty()) return;
    const auto file = home / ".config" / (std::string(JucePlugin_Name) + ".settings");

    const auto problem = qb::settingsFileProblem(file);
    if (problem.empty()) return;

    std::error_code error;
    auto aside = file;
    aside += ".damaged";
    fs::rename(file, aside, error);
    if (error)
        std::fprintf(stderr, "The settings file %s cannot be used (%s) and could not be moved aside (%s).\n",
                     file.c_str(), problem.c_str(), error.message().c_str());
    else
        std::fprintf(stderr, "The settings file %s cannot be used (%s): moved to %s; starting with fresh settings.\n",
                     file.c_str(), problem.c_str(), aside.c_str());
}

// Runs before main, so before the app object (which opens the settings file) is created.
[[maybe_unused]] const bool settingsFileChecked = []
{
    try
    {
        checkSettingsFile();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "The settings file could not be checked: %s\n", e.what());
    }
    return true;
}();
} // namespace
