// The built-in test signal: two bars of drums and bass at 104 BPM, the same recipe the page's preview plays, from a
// fixed noise seed so it is the same on every run. Main thread.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qbcomp
{
// A stereo loop at the given rate, eight beats long (rounded to whole samples), peaking at exactly 0.7.
juce::AudioBuffer<float> drumLoop(double sampleRate);
} // namespace qbcomp
