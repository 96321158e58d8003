// Stand-in engines for qbcomp's tests: a pure delay with a meter record per block, and an engine whose output is the
// value array's entries, to see when settings reach it.
#pragma once

#include "Render.h"

#include <atomic>
#include <csignal>
#include <vector>

namespace qbtest
{
// A pure delay of delay samples, kept in one ring of delay + 1 slots per channel. Each frame
// writes the input at pos, then reads the slot after it, which is the oldest one. With delay 2 the
// ring holds 3 slots: frame 0 writes slot 0 and reads slot 1 (zero), frame 1 writes slot 1 and
// reads slot 2 (zero), and frame 2 writes slot 2 and reads slot 0, which is x0. So the output lags
// the input by exactly 2 frames.
struct DelayEngine final : qb::Engine
{
    explicit DelayEngine(int delaySamples)
        : delay(delaySamples)
    {
    }
    void prepare(double, int, int channels) override
    {
        // prepare must run before process. process reads lines[0], so it needs at least one
        // channel. With delay 0 each ring has one slot, the read returns the sample just written,
        // and the block passes through unchanged.
        lines.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(delay) + 1, 0.0f));
        pos = 0;
    }
    void process(juce::AudioBuffer<float>& b, const float*, const qb::HostInfo&) override
    {
        float inPk = 0, outPk = 0;
        // Every channel's ring has the same length, so the first ring's size serves for all of
        // them.
        const auto len = static_cast<int>(lines[0].size());
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = lines[static_cast<size_t>(c)];
                const float x = b.getSample(c, i);
                line[static_cast<size_t>(pos)] = x;
                // The read comes after the write, so the slot read is the one written len - 1 =
                // delay frames ago.
                const float y = line[static_cast<size_t>((pos + 1) % len)];
                b.setSample(c, i, y);
                inPk = std::max(inPk, std::abs(x));
                outPk = std::max(outPk, std::abs(y));
            }
            // One position is shared by every channel, so it advances once per frame and not once
            // per channel.
            pos = (pos + 1) % len;
        }
        // One record per process call, holding the block's peaks over all channels and its sample
        // count. It waits in pending until report drains it.
        pending.push_back({inPk, outPk, b.getNumSamples()});
        ++blocks;
        // A raiseAfter of 0 never raises. Otherwise the signal fires only on the block whose count
        // equals it, so it fires at most once.
        if (raiseAfter > 0 && blocks == raiseAfter) std::raise(SIGINT);
    }
    int latencySamples() const override { return delay; }
    int latencyHint(const float*) override { return delay; }
    // Each block since the last report becomes one meter object with a fixed gr of -1.5 and
    // latency equal to the delay. When no block has run, "post" is left unset rather than set to
    // an empty array.
    void report(juce::DynamicObject& out) override
    {
        juce::Array<juce::var> post;
        for (const auto& p : pending)
        {
            auto* r = new juce::DynamicObject();
            r->setProperty("type", "meter");
            r->setProperty("inPk", p.inPk);
            r->setProperty("outPk", p.outPk);
            r->setProperty("gr", -1.5);
            r->setProperty("span", p.span);
            r->setProperty("latency", delay);
            r->setProperty("load", 0.0);
            r->setProperty("overruns", 0);
            post.add(juce::var(r));
        }
        // The records are cleared so that a block appears in only one report.
        pending.clear();
        if (!post.isEmpty()) out.setProperty("post", post);
    }
    // Messages are only collected, so a test can check what reached the engine and in what order.
    void message(const juce::var& m) override { messages.add(m); }

    struct Rec
    {
        float inPk, outPk;
        int span;
    };
    int delay;
    std::vector<std::vector<float>> lines;
    int pos = 0;
    std::vector<Rec> pending;
    juce::Array<juce::var> messages;
    int blocks = 0;
    int raiseAfter = 0; // raises SIGINT after this many blocks, like Ctrl-C during a render
};

// Writes values[index] into every sample, and 1000 + the listen state into channel 1 when there are two channels.
struct ValueEngine final : qb::Engine
{
    explicit ValueEngine(int i)
        : index(i)
    {
    }
    void prepare(double, int, int) override {}
    // Channel 0 gets v[index] in every sample, and channel 1, when present, gets 1 or 0 by the
    // listen flag. Any further channels keep their input. v must hold at least index + 1 entries.
    void process(juce::AudioBuffer<float>& b, const float* v, const qb::HostInfo&) override
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            b.setSample(0, i, v[index]);
            if (b.getNumChannels() > 1) b.setSample(1, i, listen ? 1.0f : 0.0f);
        }
    }
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    void report(juce::DynamicObject&) override {}
    // A message without a "v" property turns listening off.
    void message(const juce::var& m) override { listen = static_cast<bool>(m.getProperty("v", false)); }
    int index;
    bool listen = false;
};
} // namespace qbtest
