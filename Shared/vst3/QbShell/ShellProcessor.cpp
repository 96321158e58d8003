// qb::ShellProcessor: construction from a description, the host's questions (buses, MIDI, bypass, tail, programs),
// preparation and the timer that follows the engine's latency. The processing frame is in ShellFrame.cpp, the state
// block in ShellState.cpp, the parameter layout in ShellLayout.cpp.
#include "QbShell/ShellProcessor.h"

#include "QbShell/DisplayGate.h"
#include "QbShell/QuitOnSignal.h"
#include "QbShell/ShellEditor.h"
#include "QbShell/WindowManagerAtoms.h"

#include <stdexcept>

namespace qb
{
namespace
{
bool isMonoOrStereo(const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

juce::AudioProcessor::BusesProperties ShellProcessor::busesFor(const Config& c)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    BusesProperties buses;
    if (c.midiEffect) return buses;
    if (c.instrument) return buses.withOutput("Output", stereo, true);
    buses = buses.withInput("Input", stereo, true).withOutput("Output", stereo, true);
    if (c.sidechain) buses = buses.withInput("Sidechain", stereo, false);
    return buses;
}

ShellProcessor::ShellProcessor()
    : ShellProcessor(describePlugin())
{
}

ShellProcessor::ShellProcessor(Config description)
    : AudioProcessor(busesFor(description))
    , config(std::move(description))
    , tree(*this, nullptr, "QBPLUGIN", layout(config))
{
    rawParams.reserve(config.params.size());
    for (const auto& spec : config.params) rawParams.push_back(tree.getRawParameterValue(spec.id));
    values.assign(config.params.size(), 0.0f);

    bypassParam = dynamic_cast<juce::AudioParameterBool*>(tree.getParameter(config.bypassId));
    for (size_t i = 0; i < config.params.size(); ++i)
        if (config.params[i].id == config.bypassId)
        {
            bypassIndex = static_cast<int>(i);
            break;
        }

    engine = config.makeEngine();
    if (engine == nullptr) throw std::logic_error("the engine factory made no engine");
    ShellEditor::startAhead(*this);

    startTimer(50);
}

ShellProcessor::~ShellProcessor()
{
    // No timer callback may reach an engine that is being torn down.
    stopTimer();
}

const juce::String ShellProcessor::getName() const
{
    return JucePlugin_Name;
}

void ShellProcessor::snapshot(float* out) const noexcept
{
    for (size_t i = 0; i < rawParams.size(); ++i) out[i] = rawParams[i]->load(std::memory_order_relaxed);
}

void ShellProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    snapshot(values.data());
    const int maxBlock = juce::jmax(0, maximumBlockSize);
    engine->prepare(sampleRate, maxBlock, config.midiEffect ? 0 : getTotalNumOutputChannels());
    setLatencySamples(engine->latencyHint(values.data()));

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maxBlock) dryBuffer.setSize(2, maxBlock);
    if (sideBuffer.getNumChannels() != 2 || sideBuffer.getNumSamples() != maxBlock) sideBuffer.setSize(2, maxBlock);

    bypassMix = (bypassIndex >= 0 && values[static_cast<size_t>(bypassIndex)] > 0.5f) ? 1.0f : 0.0f;
    // A rate the host should never give (zero, negative, NaN) still gets a fade that ends: 20 ms at 48 kHz.
    const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
    bypassStep = static_cast<float>(1.0 / (rate * 0.02));

    const int latency = juce::jmax(0, engine->latencySamples());
    if (delayLine.getNumChannels() != 2 || delayLine.getNumSamples() != latency + 1) delayLine.setSize(2, latency + 1);
    delayLine.clear();
    delayPos = 0;

    prepared = true;
}

void ShellProcessor::timerCallback()
{
    if (!prepared) return;
    std::vector<float> now(rawParams.size());
    snapshot(now.data());
    engine->idle(now.data());
    const int latency = engine->latencySamples();
    if (latency != getLatencySamples()) setLatencySamples(latency);
}

double ShellProcessor::getTailLengthSeconds() const
{
    std::vector<float> now(rawParams.size());
    snapshot(now.data());
    return engine->tailSeconds(now.data());
}

bool ShellProcessor::acceptsMidi() const
{
    return config.midiEffect || config.instrument || config.wantsMidi;
}
bool ShellProcessor::producesMidi() const
{
    return config.midiEffect;
}
bool ShellProcessor::isMidiEffect() const
{
    return config.midiEffect;
}
juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    displayGate::allowForEditor();
    qb::makeWindowManagerAtoms();
    return new ShellEditor(*this);
}

bool ShellProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (config.midiEffect) return mainIn.isDisabled() && mainOut.isDisabled();
    if (config.instrument) return isMonoOrStereo(mainOut) && mainIn.isDisabled();

    if (!isMonoOrStereo(mainOut)) return false;
    if (!(mainIn == mainOut || (mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::stereo())))
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto& side = layouts.inputBuses.getReference(1);
        if (!side.isDisabled() && !isMonoOrStereo(side)) return false;
    }
    return true;
}
} // namespace qb

// JUCE's plugin-creation hook: every wrapper (standalone, VST3, LV2) asks it for the one processor. In the standalone
// application it is also the program's first own code on the message thread: there it makes the app quit cleanly on
// termination signals.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (juce::JUCEApplicationBase::isStandaloneApp()) qb::quitOnSignals();
    return new qb::ShellProcessor();
}
