// qbcomp's commands (render, demo, info, help) behind main(): reads the command line, checks every input before
// anything is written, renders, and writes each output under a temporary name beside it before renaming it into place.
// Main thread.
#pragma once

#include "Render.h"

#include <juce_core/juce_core.h>

#include <iosfwd>

namespace qbcomp
{
// Exit statuses.
inline constexpr int exitOk = 0;
inline constexpr int exitWriteFailed = 1;
inline constexpr int exitBadInput = 2;
inline constexpr int exitInterrupted = 130;

// Runs one command line (without the program name) with the given engines; messages go to out and err.
int run(const juce::StringArray& args, const Engines& engines, std::ostream& out, std::ostream& err);

// The product's engines: the Lite engine the plugin runs, and the bare full compressor.
Engines productEngines();
} // namespace qbcomp
