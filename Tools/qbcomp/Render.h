// qbcomp's renderer: runs a sound through an engine in host blocks, the way the plugin's host does, and hands on the
// output (aligned with the input or raw) and every meter record the engine reports. Runs on the caller's thread; the
// engine's audio-thread and message-thread calls are made from it in the order a host would make them.
#pragma once

#include "Job.h"
#include "QbShell/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace qbcomp
{
// Where the samples come from: one or two channels at one rate.
struct Source
{
    virtual ~Source() = default;
    virtual int channels() const = 0;
    virtual double sampleRate() const = 0;
    virtual std::int64_t length() const = 0;
    // Fills dest[0..channels) with n samples from position start (start + n <= length()). False on a read error.
    virtual bool read(float* const* dest, std::int64_t start, int n) = 0;
    // Why the last read failed, in a few words (empty when it does not say).
    virtual juce::String problem() const { return {}; }
};

// Samples held in memory (the built-in demo signal, tests).
struct BufferSource final : Source
{
    BufferSource(juce::AudioBuffer<float> b, double r)
        : buffer(std::move(b))
        , rate(r)
    {
    }
    // Silence of the given shape, to be filled in place.
    BufferSource(int channelCount, int lengthInSamples, double r)
        : buffer(channelCount, lengthInSamples)
        , rate(r)
    {
        buffer.clear();
    }
    int channels() const override { return buffer.getNumChannels(); }
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return buffer.getNumSamples(); }
    bool read(float* const* dest, std::int64_t start, int n) override
    {
        for (int c = 0; c < channels(); ++c) std::copy_n(buffer.getReadPointer(c, static_cast<int>(start)), n, dest[c]);
        return true;
    }
    juce::AudioBuffer<float> buffer;
    double rate;
};

// Where the samples go. False on a write error.
struct Sink
{
    virtual ~Sink() = default;
    virtual bool write(const float* const* src, int channels, int n) = 0;
};

// A meter record as the engine reports it.
struct MeterRecord
{
    double inPk = 0, outPk = 0, gr = 0;
    int span = 0;
};

// The engines a render may use: the product's Lite engine (six host values) and the bare full engine (sixteen).
struct Engines
{
    std::function<std::unique_ptr<qb::Engine>()> lite;
    std::function<std::unique_ptr<qb::Engine>()> full;
};

struct RenderResult
{
    bool ok = false; // false: a read or write failed, or the render was cancelled
    bool cancelled = false;
    bool readFailed = false;  // the source could not be read (error says why)
    int latency = 0;          // the latency taken off the front when aligning
    std::int64_t written = 0; // samples per channel handed to the sink
    juce::String error;
    juce::MemoryBlock savedState; // the plugin's state after the render, when the job asks to save it
};

struct RenderHooks
{
    // Each meter record, as the report object the engine made (its fields in its order).
    std::function<void(const juce::var& record)> onMeter;
    // Progress from 0 to 1 after each block; returning false cancels the render.
    std::function<bool(double)> onProgress;
};

// The value array the render starts with: six host values in Lite mode, sixteen full values in full mode.
std::vector<float> startValues(const Job& job);

// Renders source through a new engine of the kind the job asks for: the plugin itself (the shell's processor with its
// processing frame around the Lite engine, its parameters set as a host sets them, starting from the job's state) or,
// for full-engine settings, the bare full engine (starting from the state's host values).
RenderResult render(const Job& job, Source& source, Sink& sink, const Engines& engines, const RenderHooks& hooks,
                    std::vector<MeterRecord>* meters);
} // namespace qbcomp
