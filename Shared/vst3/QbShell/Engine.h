// qb::Engine: the sound-making object the shell drives. Values reach it as a read-only array of plain 32-bit floats,
// one per parameter of the engine's own list, in list order; the array belongs to the caller and lives for the call
// only.
//
// Threads: prepare and latencyHint run while the host holds audio stopped; process, setSidechain and processMidi run on
// the audio thread and must not allocate, lock or throw; idle, latencySamples, report and message run on the message
// thread while process may run, so an engine keeps what they share in atomics; tailSeconds, saveState and restoreState
// run on whichever thread the host uses for those queries.
#pragma once

#include "QbShell/HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace qb
{
class Engine
{
public:
    virtual ~Engine() = default;

    // Sets up for a sample rate, a largest block and a channel count (0 for a MIDI effect). Audio stopped.
    virtual void prepare(double sampleRate, int maxBlockSize, int numChannels) = 0;

    // Processes one block in place (one or two channels, at least one sample). Audio thread.
    virtual void process(juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) = 0;

    // The tail in seconds for the given values. Any thread the host asks on.
    virtual double tailSeconds(const float* values) const
    {
        juce::ignoreUnused(values);
        return 0.0;
    }

    // The current latency in samples. Message thread, safe while process runs.
    virtual int latencySamples() const = 0;

    // Computes the latency the given values need, keeps it as the current latency and returns it. Audio stopped.
    virtual int latencyHint(const float* values) = 0;

    // Housekeeping away from the audio thread. Message thread, every 50 ms.
    virtual void idle(const float* values) { juce::ignoreUnused(values); }

    // Sets the engine's live values as properties of out. Message thread, safe while process runs.
    virtual void report(juce::DynamicObject& out) = 0;

    // The levels of the audio processed since a reader's last look, for hosts' meters.
    struct Levels
    {
        float inPeak = 0.0f;        // highest absolute input sample, linear
        float outPeak = 0.0f;       // highest absolute output sample, linear
        float gainReduction = 0.0f; // deepest gain reduction, dB (<= 0)
    };
    // Folds the meter records made since `cursor` (the reader's own, starting at 0) into out and moves the cursor on;
    // false (out untouched) when none was made. Reads what report reads without taking it from the page. Audio
    // thread, between process calls; never allocates, locks or throws.
    virtual bool levelsSince(std::int64_t& cursor, Levels& out) const noexcept
    {
        juce::ignoreUnused(cursor, out);
        return false;
    }

    // The side-chain input of the next process call (one array per channel, both null when there is none). Audio
    // thread.
    virtual void setSidechain(const float* left, const float* right) { juce::ignoreUnused(left, right); }

    // A message from the page, in the engine's own format. Message thread, safe while process runs.
    virtual void message(const juce::var& msg) = 0;

    // The engine's private state as text.
    virtual juce::String saveState() { return {}; }

    // The block's MIDI, before its audio (only for plugins that ask for MIDI). Audio thread.
    virtual void processMidi(juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& host)
    {
        juce::ignoreUnused(midi, numSamples, values, host);
    }

    // Text that saveState once returned, or empty when the stored state had none.
    virtual void restoreState(const juce::String& text) { juce::ignoreUnused(text); }
};
} // namespace qb
