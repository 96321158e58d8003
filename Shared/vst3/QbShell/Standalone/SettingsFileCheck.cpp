// The standalone app keeps its settings (audio device, plugin state) in "~/.config/<product name>.settings", which
// JUCE's standalone wrapper reads with its recursive XML reader while the app starts, before any of our code runs. A
// damaged file nested thousands of levels deep would overflow the stack there, at every launch. So before main, in
// the app only, the file is read without recursion; one that JUCE must not be given is moved aside to
// "<name>.settings.damaged" (replacing an earlier one), and the app starts with fresh settings.
//
// This runs during static initialisation: plain C++ only, no JUCE (whose own statics may not exist yet).
#include "QbShell/XmlTextCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// A real settings file is a few levels deep (PROPERTIES, VALUE, the device setup's elements) and a few kilobytes long.
constexpr int maxSettingsDepth = 32;
constexpr std::size_t maxSettingsBytes = std::size_t(8) << 20;

// The home folder as JUCE finds it: $HOME, else the user's entry in the password database.
fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME")) return home;
    if (const auto* pw = getpwuid(getuid())) return pw->pw_dir;
    return {};
}

// JUCE's property files in binary form start with one of these; they are read without the XML reader.
bool isBinaryPropertyFile(const std::string& head)
{
    return head.rfind("PROP", 0) == 0 || head.rfind("CPRP", 0) == 0;
}

void checkSettingsFile()
{
    const auto home = homeFolder();
    if (home.empty()) return;
    const auto file = home / ".config" / (std::string(JucePlugin_Name) + ".settings");

    std::error_code error;
    const auto size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in) return; // none yet, or unreadable (then JUCE cannot read it either)
    std::string text(std::min<std::uintmax_t>(size, maxSettingsBytes + 1), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    if (isBinaryPropertyFile(text)) return;

    const auto problem = qb::xmlTextProblem(text.data(), text.size(), maxSettingsDepth, maxSettingsBytes);
    if (problem.empty()) return;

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
