#include "QbShell/ShellProcessor.h"

namespace qb
{
ShellProcessor::ShellProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String ShellProcessor::getName() const
{
    return JucePlugin_Name;
}

void ShellProcessor::prepareToPlay(double, int) {}

void ShellProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
} // namespace qb

// JUCE's plugin-creation hook: every wrapper (standalone, VST3, LV2) asks it for the one processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qb::ShellProcessor();
}
