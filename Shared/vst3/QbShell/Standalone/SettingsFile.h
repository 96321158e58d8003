// qb::settingsFileProblem: whether JUCE's standalone wrapper may be given the app's settings file. JUCE reads it in
// any of three forms (its binary form "PROP", the same compressed with zlib "CPRP", else XML) and then trusts what it
// finds: it follows whatever the path names (a FIFO blocks it for ever), inflates the compressed form whole, parses the
// audio setup with its recursive XML reader (a setup nested thousands of levels deep exhausts the stack) and sizes the
// plugin state by the number in front of its Base64 text (a negative one throws std::bad_alloc). This reading goes
// through the file as JUCE would, with every size and depth bounded, before JUCE sees it.
//
// Any thread; plain C++ (no JUCE), so it may run before main.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace qb
{
// A real settings file is a few levels deep (PROPERTIES, VALUE, the device setup's elements) and a few kilobytes long.
constexpr int maxSettingsDepth = 32;
constexpr std::size_t maxSettingsBytes = std::size_t(8) << 20;

// Why the settings file at `file` must not be given to JUCE ("it is not a regular file", "it expands to more than
// 8 MB", ...), phrased to follow "cannot be used (". Empty when it may, or when there is no file or it cannot be opened
// (JUCE then starts with fresh settings on its own). `maxBytes` bounds the file and its decompressed contents.
std::string settingsFileProblem(const std::filesystem::path& file, std::size_t maxBytes = maxSettingsBytes);
} // namespace qb
