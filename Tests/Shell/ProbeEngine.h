// A small engine for the shell's tests: it records what the shell hands it and does what the test asks to the audio
// (by default nothing: the output is the input). The test keeps a Probe to watch and steer the engine the processor
// owns.
#pragma once

#include "QbShell/Config.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace qbtest
{
struct Probe
{
    // Steering.
    std::atomic<int> latency{0};
    std::function<void(juce::AudioBuffer<float>&)> onProcess; // runs on the block in place (must not allocate)
    std::function<void(juce::MidiBuffer&)> onMidi;            // may change the block's MIDI
    juce::String stateText;                                   // what saveState returns

    // Records.
    int prepares = 0;
    double rate = 0.0;
    int maxBlock = 0;
    int channels = -1;
    int processes = 0;
    int lastProcessChannels = 0;
    int lastProcessSamples = 0;
    int midiCalls = 0;
    int idles = 0;
    int sidechainCalls = 0;
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    std::array<float, 4> sideFirst{}; // first sample of each side-chain channel at the last call (0, 1)
    qb::HostInfo host;
    std::array<float, 8> values{};
    juce::String restored = "<never>";
    int restores = 0;
    const juce::Timer* owner = nullptr; // when set, the engine notes whether this timer still ran when it was destroyed
    bool ownerTimerRanAtDestruction = false;
};

class ProbeEngine final : public qb::Engine
{
public:
    ProbeEngine(std::shared_ptr<Probe> p, size_t numValues)
        : probe(std::move(p))
        , count(numValues)
    {
    }
    ~ProbeEngine() override
    {
        if (probe->owner != nullptr) probe->ownerTimerRanAtDestruction = probe->owner->isTimerRunning();
    }

    void prepare(double sampleRate, int maxBlockSize, int numChannels) override
    {
        ++probe->prepares;
        probe->rate = sampleRate;
        probe->maxBlock = maxBlockSize;
        probe->channels = numChannels;
    }
    void process(juce::AudioBuffer<float>& buffer, const float* v, const qb::HostInfo& h) override
    {
        ++probe->processes;
        probe->lastProcessChannels = buffer.getNumChannels();
        probe->lastProcessSamples = buffer.getNumSamples();
        probe->host = h;
        for (size_t i = 0; i < count && i < probe->values.size(); ++i) probe->values[i] = v[i];
        if (probe->onProcess) probe->onProcess(buffer);
    }
    int latencySamples() const override { return probe->latency.load(); }
    int latencyHint(const float*) override { return probe->latency.load(); }
    void idle(const float*) override { ++probe->idles; }
    void report(juce::DynamicObject&) override {}
    void message(const juce::var&) override {}
    void setSidechain(const float* left, const float* right) override
    {
        ++probe->sidechainCalls;
        probe->sideLeft = left;
        probe->sideRight = right;
        probe->sideFirst[0] = left != nullptr ? left[0] : 0.0f;
        probe->sideFirst[1] = right != nullptr ? right[0] : 0.0f;
    }
    juce::String saveState() override { return probe->stateText; }
    void processMidi(juce::MidiBuffer& midi, int, const float*, const qb::HostInfo& h) override
    {
        ++probe->midiCalls;
        probe->host = h;
        if (probe->onMidi) probe->onMidi(midi);
    }
    void restoreState(const juce::String& text) override
    {
        ++probe->restores;
        probe->restored = text;
    }

private:
    std::shared_ptr<Probe> probe;
    size_t count;
};

// A description with a gain knob (linear -24..24 dB), a choice and a bypass toggle, driving a probe engine.
inline qb::Config probeConfig(const std::shared_ptr<Probe>& probe)
{
    qb::Config c;
    c.params.push_back(qb::ParamSpec::makeFloat("gain", "Gain", -24.0f, 24.0f, 0.0f, "dB"));
    c.params.push_back(qb::ParamSpec::makeChoice("mode", "Mode", {"A", "B", "C"}, 1));
    c.params.push_back(qb::ParamSpec::makeToggle("bypass", "Bypass", false));
    const auto count = c.params.size();
    c.makeEngine = [probe, count] { return std::unique_ptr<qb::Engine>(std::make_unique<ProbeEngine>(probe, count)); };
    return c;
}

// Sets a host parameter the way a host automates it: the plain value, with listeners told.
inline void automate(juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plain)
{
    auto* p = tree.getParameter(id);
    const float v = p->convertTo0to1(plain);
    p->setValue(v);
    p->sendValueChangedMessageToListeners(v);
}
} // namespace qbtest
