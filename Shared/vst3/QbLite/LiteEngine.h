// qb::LiteEngine: the engine a Lite product hands the shell. It builds the full engine's value array from the Lite's
// few values (qb::Lite) and passes every call on to the full engine it owns; MIDI never reaches the inner engine.
//
// Threads as in qb::Engine: process writes only its own work array and allocates nothing (audio thread); idle writes
// only its own (message thread); tailSeconds and latencyHint build a temporary array each (never the audio thread).
#pragma once

#include "QbLite/Lite.h"
#include "QbShell/Engine.h"

#include <memory>
#include <vector>

namespace qb
{
class LiteEngine final : public Engine
{
public:
    LiteEngine(Lite table, std::unique_ptr<Engine> innerEngine);
    ~LiteEngine() override;

    void prepare(double sampleRate, int maxBlockSize, int numChannels) override;
    void process(juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) override;
    double tailSeconds(const float* values) const override;
    int latencySamples() const override;
    int latencyHint(const float* values) override;
    void idle(const float* values) override;
    void report(juce::DynamicObject& out) override;
    bool levelsSince(std::int64_t& cursor, Levels& out) const noexcept override;
    void setSidechain(const float* left, const float* right) override;
    void message(const juce::var& msg) override;
    juce::String saveState() override;
    void restoreState(const juce::String& text) override;

    const Lite& table() const noexcept { return lite; }

private:
    Lite lite;
    std::unique_ptr<Engine> inner;
    std::vector<float> values;
    std::vector<float> idleValues;
};
} // namespace qb
