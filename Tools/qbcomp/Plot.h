// qbcomp's level plot: input peak, output peak and gain reduction over time from the engine's meter records, drawn
// with JUCE's software renderer and written as PNG. Main thread.
#pragma once

#include "Render.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qbcomp
{
// Draws the records (spans in samples at sampleRate) with a title; width x height pixels.
juce::Image drawPlot(const std::vector<MeterRecord>& records, double sampleRate, const juce::String& title,
                     int width = 1200, int height = 600);

// Writes the image as PNG into the stream. False on failure.
bool writePng(const juce::Image& image, juce::OutputStream& out);
} // namespace qbcomp
