// qb::lv2::Instance: one LV2 plugin instance: the shell processor, driven through LV2's ports and state interface.
//
// Who calls what (LV2's threading classes):
// - Instantiation class (instantiate, activate, deactivate, cleanup, restoreState): the host's non-realtime thread,
//   never concurrently with any other call on the same instance.
// - Audio class (connectPort, run): the host's audio thread. run() neither allocates, locks nor makes a system call,
//   for any block length: a block longer than the announced maximum is processed in pieces of at most that length.
// - saveState: the host's non-realtime thread, possibly while run() runs.
// - The UI (same process, through instance access): its own thread, the host's UI thread; see Ui.cpp. It sets the
//   parameters from the host's control values (port_event) there, and the processing frame's raw values with them.
//
// The host owns the parameter values (the control ports). run() hands a port's value to the processor when it differs
// from the value last taken from that port, by storing it into the processor's raw parameter value, the one the
// processing frame reads: no JUCE parameter, listener or lock is involved on the audio thread. A restored state sets
// the processor's values until the host next changes a port. saveState writes the values taken this way into the
// block it saves, so the saved block carries what the plugin plays.
//
// The host may offer no urid:map (lv2apply offers no feature at all): the plugin then runs at its defaults and its
// ports' values, announces no state (save and restore answer that a feature is missing) and reads no options.
//
// The meter ports carry what the engine's meter records say about the audio run() processed: after each run() the
// records made since the last look are folded (peaks, deepest gain change), or the last values are held when none was
// made (a record covers a few hundred samples).
#pragma once

#include "QbLv2/Ports.h"
#include "QbShell/ShellProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace qb::lv2
{
class Instance
{
public:
    // Instantiation class. Throws when the processor cannot be made. sampleRate: one that acceptsRate.
    Instance(double sampleRate, const LV2_Feature* const* features);

    // Whether the plugin runs at a sample rate: from 1 kHz to 768 kHz (LV2's instantiate refuses any other).
    static bool acceptsRate(double sampleRate) noexcept;
    ~Instance();

    void connectPort(std::uint32_t port, void* data) noexcept;
    void activate();
    void run(std::uint32_t frames) noexcept;

    LV2_State_Status saveState(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restoreState(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // The processor: the UI reaches it through instance access.
    ShellProcessor& processor() noexcept { return *shell; }
    const Ports& portLayout() const noexcept { return ports; }

    // The longest block processed in one piece (the host's announced maximum, or a default).
    int maxBlock() const noexcept { return maxBlockLength; }

private:
    void takePortValues() noexcept;

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<ShellProcessor> shell;
    Ports ports;
    double rate;
    int maxBlockLength = 4096;

    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    std::vector<const float*> controls; // per control port
    const float* enabled = nullptr;
    float* latency = nullptr;
    float* meters[Ports::meterCount] = {};
    float meterValues[Ports::meterCount] = {};
    std::int64_t levelCursor = 0; // the engine's meter records seen so far

    std::vector<float> lastPort; // per control port: the value last taken from it
    float lastEnabled = 1.0f;

    juce::AudioBuffer<float> work; // two channels of maxBlockLength: the block the processor works on in place
    juce::MidiBuffer midi;         // stays empty: the plugin takes no MIDI

    LV2_URID stateKey = 0, legacyStateKey = 0, chunkType = 0, stringType = 0;
};
} // namespace qb::lv2
