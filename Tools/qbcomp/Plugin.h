// qbcomp's plugin: the product's processor (qb::ShellProcessor, its frame and its engine) driven the way a host drives
// it, and the plugin's state files. Main thread.
#pragma once

#include "Render.h"

#include "QbShell/ShellProcessor.h"

#include <memory>
#include <vector>

namespace qbcomp
{
// The product's processor over a new engine from the given Lite factory. Its timer is stopped: qbcomp runs no message
// loop, and the Lite's latency never changes.
std::unique_ptr<qb::ShellProcessor> makePlugin(const std::function<std::unique_ptr<qb::Engine>()>& lite);

// Sets host parameter hostIndex to a plain value as a host does (through its normalised value). Of the normalised
// values next to the nearest one it takes the one whose plain value comes closest (exactly, where one can), so that a
// render through the plugin and one through the bare engine hear the same setting wherever a host can reach it.
void setHostValue(qb::ShellProcessor& plugin, int hostIndex, float plain);

// The largest state file: the state's 8-byte header, the most XML text the processor takes (1 MB) and its end byte.
// The processor's own states are a few kilobytes (the page's text, at most 8000 characters, is the largest part).
inline constexpr size_t maxStateBytes = 8 + (1u << 20) + 1;

// Reads a state file's bytes into block, reading no more than a state can hold (a larger file, a device or a pipe
// that goes on, is refused as too large). Empty on success, otherwise why not (no such file, unreadable, or a state the
// plugin refuses, with the plugin's reason).
juce::String loadStateFile(const juce::File& file, const Engines& engines, juce::MemoryBlock& block);

// The host values a state block holds (the processor's defaults where it has none). Empty on success, or the reason
// the plugin refuses the block.
juce::String hostValuesOfState(const juce::MemoryBlock& block, const Engines& engines, std::vector<float>& values);
} // namespace qbcomp
