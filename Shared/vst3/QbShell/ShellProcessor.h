// qb::ShellProcessor: the plugin processor the host talks to. It owns the description, the host parameters and the
// engine, runs the processing frame around the engine, follows the engine's latency and keeps the state.
//
// Threads: construction, destruction, the timer and createEditor run on the message thread; prepareToPlay runs while
// the host holds audio stopped; processBlock runs on the audio thread and never allocates (except to grow the dry and
// side-chain buffers for a block longer than announced), locks, logs or throws; the state calls run on the host's
// thread of choice. The editor reads the public members below on the message thread: the atomics freely, uiText only
// under uiLock.
#pragma once

#include "QbShell/Config.h"
#include "QbShell/Engine.h"
#include "QbShell/HostInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qb
{
class ShellProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    // This product's processor, described by qb::describePlugin().
    ShellProcessor();
    // A processor for any description (the buses, MIDI and bypass follow its flags). Throws std::bad_function_call
    // when the description has no engine factory, std::logic_error when the factory makes no engine.
    explicit ShellProcessor(Config description);
    ~ShellProcessor() override;

    // The host parameters for a description: one per entry of params, in order. Message thread.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout(const Config& config);

    // The transport for one block, read from a play head (null allowed). Audio thread; allocates nothing.
    static HostInfo readHostInfo(juce::AudioPlayHead* playHead);

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // setStateInformation with its answer: empty when the block was applied, otherwise why it was refused (the
    // processor is then unchanged). The host's thread of choice, never the audio thread.
    juce::String restoreState(const void* data, int sizeInBytes);
    void timerCallback() override;

    // The longest page text kept, in characters.
    static constexpr int maxUiTextLength = 8000;

    Config config;
    juce::AudioProcessorValueTreeState tree;
    std::unique_ptr<Engine> engine;

    // Published by the audio thread for the editor.
    std::atomic<float> peak{0.0f}; // highest |output| since the editor last took it (exchange with 0)
    std::atomic<float> rms{0.0f};  // RMS of the last block's output
    std::atomic<float> hostBpm{120.0f};
    std::atomic<bool> hostPlaying{false};
    std::atomic<bool> hostHasPosition{false};
    std::atomic<double> hostPpq{0.0};

    std::atomic<int> uiVersion{0};     // counts accepted state restores
    std::atomic<double> winScale{0.0}; // editor window zoom; 0 = never set

    std::vector<std::atomic<float>*> rawParams; // the tree's plain values, in params order
    std::vector<float> values;                  // the audio thread's value array
    juce::AudioParameterBool* bypassParam = nullptr;
    int bypassIndex = -1;

    juce::CriticalSection uiLock;
    juce::String uiText; // the page's own text (guarded by uiLock)

    // The processing frame's own state (audio thread and prepareToPlay only).
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> sideBuffer;
    juce::AudioBuffer<float> delayLine;
    int delayPos = 0;
    float bypassMix = 0.0f;
    float bypassStep = 0.001f;
    std::atomic<bool> prepared{false};

private:
    static BusesProperties busesFor(const Config& c);
    void snapshot(float* out) const noexcept;
    HostInfo publishHostInfo() noexcept;
    void runMidi(juce::MidiBuffer& midi, int numSamples);
    void keepValuesOfMissingParameters(juce::ValueTree& state) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ShellProcessor)
};
} // namespace qb
