/*
 * Checks that a LiteEngine turns each short array of Lite values into the full array through its
 * Lite table before passing it on, so every value-taking call to the inner engine sees the same
 * full settings. StandIn is that inner engine. It writes what it receives into a Recorder that
 * lives outside it, so its arguments and even its destruction stay visible to the test. Calls
 * without values (report, message, state and sidechain) go straight through, while processMidi
 * never reaches StandIn.
 */
#include "QbLite/LiteEngine.h"

#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace
{
// A full engine that records what reaches it.
struct Recorder
{
    // Each vector holds the last full array one method received; processed is pre-filled by the
    // fixture and overwritten in place.
    std::vector<float> processed, tailed, hinted, idled;
    double rate = 0;
    int block = 0, channels = 0;
    const float *left = nullptr, *right = nullptr;
    juce::var lastMessage;
    juce::String restored;
    int midiCalls = 0;
    bool destroyed = false;
};

struct StandIn final : qb::Engine
{
    explicit StandIn(Recorder& r)
        : rec(r)
    {
    }
    ~StandIn() override { rec.destroyed = true; }
    void prepare(double sr, int block, int ch) override
    {
        rec.rate = sr;
        rec.block = block;
        rec.channels = ch;
    }
    void process(juce::AudioBuffer<float>& buffer, const float* v, const qb::HostInfo&) override
    {
        // Copies into the four entries the fixture pre-filled instead of resizing, so StandIn adds
        // no allocation of its own to the process path.
        std::copy(v, v + 4, rec.processed.begin());
        buffer.applyGain(v[0]);
    }
    double tailSeconds(const float* v) const override
    {
        rec.tailed.assign(v, v + 4);
        return 1.5;
    }
    int latencySamples() const override { return latency; }
    int latencyHint(const float* v) override
    {
        rec.hinted.assign(v, v + 4);
        // The latency follows full setting 1, so Lite value 64 gives 64 samples, which
        // latencySamples then reports.
        latency = static_cast<int>(v[1]);
        return latency;
    }
    void idle(const float* v) override { rec.idled.assign(v, v + 4); }
    void report(juce::DynamicObject& out) override { out.setProperty("live", true); }
    void setSidechain(const float* l, const float* r) override
    {
        rec.left = l;
        rec.right = r;
    }
    void message(const juce::var& m) override { rec.lastMessage = m; }
    juce::String saveState() override { return "inner state"; }
    void restoreState(const juce::String& t) override { rec.restored = t; }
    void processMidi(juce::MidiBuffer&, int, const float*, const qb::HostInfo&) override { ++rec.midiCalls; }

    // A reference: the Recorder outlives the StandIn, which is how the destructor's flag can still
    // be read.
    Recorder& rec;
    int latency = 0;
};

// Four full settings; Lite control 0 scales the audio (full 0), control 1 lands in full 1 (also the stand-in's
// latency), full 2 and 3 are fixed.
qb::Lite smallTable()
{
    qb::Lite lite;
    lite.fixed = {1.0f, 0.0f, 7.0f, 9.0f};
    lite.link(0, 0);
    lite.link(1, 1);
    return lite;
}

struct LiteEngineTest : ::testing::Test
{
    Recorder rec;
    // rec is declared before engine, so it exists when this lambda fills processed with -1 markers
    // and builds the StandIn; a process call that never arrived would leave those markers.
    qb::LiteEngine engine{smallTable(), [this]
                          {
                              rec.processed.assign(4, -1.0f);
                              return std::make_unique<StandIn>(rec);
                          }()};
};
} // namespace

TEST_F(LiteEngineTest, EveryValueUserGetsTheSameFullArrayForTheSameLiteValues)
{
    const float lite[] = {0.5f, 64.0f};
    engine.prepare(44100.0, 300, 2);
    EXPECT_EQ(rec.rate, 44100.0);
    EXPECT_EQ(rec.block, 300);
    EXPECT_EQ(rec.channels, 2);

    // Lite {0.5, 64} builds full {0.5, 64, 7, 9}: the links copy Lite 0 and 1 over the fixed 1 and
    // 0 at full 0 and 1.
    EXPECT_EQ(engine.latencyHint(lite), 64);
    EXPECT_EQ(engine.latencySamples(), 64);
    EXPECT_EQ(engine.tailSeconds(lite), 1.5);
    engine.idle(lite);
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    buffer.setSample(1, 3, 1.0f);
    engine.process(buffer, lite, qb::HostInfo{});

    const std::vector<float> expected = {0.5f, 64.0f, 7.0f, 9.0f};
    EXPECT_EQ(rec.hinted, expected);
    EXPECT_EQ(rec.tailed, expected);
    EXPECT_EQ(rec.idled, expected);
    EXPECT_EQ(rec.processed, expected);
    EXPECT_EQ(buffer.getSample(1, 3), 0.5f) << "the inner engine processes the host's buffer in place";
}

TEST_F(LiteEngineTest, ProcessAllocatesNothing)
{
    const float lite[] = {0.25f, 3.0f};
    engine.prepare(48000.0, 512, 2);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    // Counting starts after prepare and the buffer exist, so only the ten process calls are
    // measured.
    qbtest::AllocationScope scope;
    for (int i = 0; i < 10; ++i) engine.process(buffer, lite, qb::HostInfo{});
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST_F(LiteEngineTest, PassesReportMessagesStateAndSidechainThroughButDropsMidi)
{
    juce::DynamicObject out;
    engine.report(out);
    EXPECT_TRUE(static_cast<bool>(out.getProperty("live")));

    auto* msg = new juce::DynamicObject();
    msg->setProperty("type", "set");
    const juce::var m(msg);
    engine.message(m);
    EXPECT_EQ(rec.lastMessage.getProperty("type", {}).toString(), "set");

    EXPECT_EQ(engine.saveState(), "inner state");
    engine.restoreState("text");
    EXPECT_EQ(rec.restored, "text");

    const float side[8] = {};
    engine.setSidechain(side, side + 4);
    EXPECT_EQ(rec.left, side);
    EXPECT_EQ(rec.right, side + 4);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    const float lite[] = {1.0f, 0.0f};
    engine.processMidi(midi, 4, lite, qb::HostInfo{});
    EXPECT_EQ(rec.midiCalls, 0) << "MIDI never reaches the inner engine";
}

TEST(LiteEngine, DestroyingTheLiteEngineDestroysTheInnerEngine)
{
    Recorder rec;
    {
        // The LiteEngine owns the StandIn, so leaving this scope must set the Recorder's flag.
        qb::LiteEngine engine(smallTable(), std::make_unique<StandIn>(rec));
        EXPECT_FALSE(rec.destroyed);
    }
    EXPECT_TRUE(rec.destroyed);
}
