// qb::Engine (the interface every engine implements), qb::HostInfo and qb::Config: what they promise before anything is
// overridden or set.
#include "QbShell/Config.h"

#include <gtest/gtest.h>

namespace
{
// An engine that implements only what every engine must and keeps every default of the interface.
struct MinimalEngine final : qb::Engine
{
    void prepare(double, int, int) override {}
    void process(juce::AudioBuffer<float>&, const float*, const qb::HostInfo&) override {}
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    void report(juce::DynamicObject&) override {}
    void message(const juce::var&) override {}
};
} // namespace

TEST(Engine, AnEngineThatKeepsTheDefaultsHasNoTailNoStateAndIgnoresSidechainAndMidi)
{
    MinimalEngine e;
    const float values[1] = {0.5f};
    EXPECT_EQ(e.tailSeconds(values), 0.0);
    EXPECT_TRUE(e.saveState().isEmpty());
    e.restoreState("anything");
    EXPECT_TRUE(e.saveState().isEmpty());
    const float side[4] = {};
    e.setSidechain(side, side);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    e.processMidi(midi, 4, values, qb::HostInfo{});
    EXPECT_EQ(midi.getNumEvents(), 1) << "the default leaves the block's MIDI as it was";
    e.idle(values);
}

TEST(Engine, HostInfoAndConfigStartFromTheDocumentedDefaults)
{
    const qb::HostInfo h;
    EXPECT_EQ(h.bpm, 120.0);
    EXPECT_FALSE(h.hasBpm || h.playing || h.hasPosition);
    EXPECT_EQ(h.ppq, 0.0);
    EXPECT_EQ(h.numerator, 4);
    EXPECT_EQ(h.denominator, 4);

    const qb::Config c;
    EXPECT_EQ(c.width, 900);
    EXPECT_EQ(c.height, 660);
    EXPECT_EQ(c.bypassId, "bypass");
    EXPECT_FALSE(c.engineBypass || c.sidechain || c.wantsMidi || c.instrument || c.midiEffect);
    EXPECT_EQ(c.resourceNames, nullptr);
    EXPECT_EQ(c.resourceCount, 0);
    EXPECT_FALSE(static_cast<bool>(c.makeEngine));
}
