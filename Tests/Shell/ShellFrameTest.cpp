// The processing frame around the engine: cleaning, mono input, the dry copy lined up with the
// latency, the bypass fade, levels, host info, MIDI, the side-chain, odd blocks, and real-time safety.
#include "QbShell/ShellProcessor.h"

#include "Shell/ProbeEngine.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qbtest::Probe;
using qbtest::probeConfig;

namespace
{
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Frame
{
    // Shared with the config, so the test can still reach the probe after the processor owns the
    // engine.
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::unique_ptr<qb::ShellProcessor> proc;
    juce::MidiBuffer midi;

    // change edits the config before the processor is built from it. The timer is stopped so it
    // does not fire during a test.
    explicit Frame(std::function<void(qb::Config&)> change = {}, int latency = 0, double rate = 48000.0,
                   int block = 256)
    {
        auto c = probeConfig(probe);
        if (change) change(c);
        proc = std::make_unique<qb::ShellProcessor>(std::move(c));
        proc->stopTimer();
        // The latency is set before prepareToPlay, which is where these tests expect the frame to
        // take it up.
        probe->latency = latency;
        proc->prepareToPlay(rate, block);
    }

    void run(juce::AudioBuffer<float>& b) { proc->processBlock(b, midi); }
};

juce::AudioBuffer<float> ramp(int channels, int n, float start = 0.01f)
{
    juce::AudioBuffer<float> b(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) b.setSample(c, i, start * static_cast<float>(i + 1) * (c == 0 ? 1.0f : -1.0f));
    return b;
}

// An engine body that silences its output, so what comes out is only the frame's dry share.
void silence(juce::AudioBuffer<float>& b)
{
    b.clear();
}

// Returns whatever position the test stores; an empty Optional stands for a host that gives no
// position.
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace

TEST(ShellFrame, NonFiniteEngineOutputBecomesSilenceAndNeverReachesTheLevels)
{
    Frame f;
    f.probe->onProcess = [](juce::AudioBuffer<float>& b)
    {
        b.setSample(0, 3, qnan);
        b.setSample(1, 5, inf);
        b.setSample(1, 6, -inf);
    };
    auto b = ramp(2, 16);
    // The input is copied before the run so unchanged samples can be compared.
    const auto in = b;
    f.run(b);
    EXPECT_EQ(b.getSample(0, 3), 0.0f);
    EXPECT_EQ(b.getSample(1, 5), 0.0f);
    EXPECT_EQ(b.getSample(1, 6), 0.0f);
    EXPECT_EQ(b.getSample(0, 4), in.getSample(0, 4)) << "finite samples pass unchanged";
    // The levels are atomics; load reads what the audio side published.
    EXPECT_TRUE(std::isfinite(f.proc->peak.load()));
    EXPECT_TRUE(std::isfinite(f.proc->rms.load()));
}

TEST(ShellFrame, NonFiniteInputReachesTheEngineButNotTheDryCopy)
{
    // With engineBypass false, the frame makes the bypass itself by fading to the dry copy.
    Frame f([](qb::Config& c) { c.engineBypass = false; });
    f.probe->onProcess = silence;
    qbtest::automate(f.proc->tree, "bypass", 1.0f);
    f.proc->prepareToPlay(48000.0, 256); // bypassed from the start: the output is the dry copy
    bool sawNan = false;
    // Replaces the silencing body with one that records whether sample 2 arrived as NaN, then
    // silences.
    f.probe->onProcess = [&sawNan](juce::AudioBuffer<float>& b)
    {
        sawNan = std::isnan(b.getSample(0, 2));
        b.clear();
    };
    auto b = ramp(2, 8);
    b.setSample(0, 2, qnan);
    b.setSample(1, 4, -inf);
    f.run(b);
    EXPECT_TRUE(sawNan) << "the frame does not clean the engine's input";
    EXPECT_EQ(b.getSample(0, 2), 0.0f);
    EXPECT_EQ(b.getSample(1, 4), 0.0f);
    // 0.04 is sample 3 of the ramp (0.01 * 4), passed through unchanged, so only the non-finite
    // samples were zeroed.
    EXPECT_FLOAT_EQ(b.getSample(0, 3), 0.04f);
}

TEST(ShellFrame, AMonoInputFeedsBothSidesOfTheEngine)
{
    Frame f;
    // One input channel and two output channels; the buffer still has two channels because it
    // holds whichever count is larger.
    f.proc->setPlayConfigDetails(1, 2, 48000.0, 256);
    ASSERT_EQ(f.proc->getChannelCountOfBus(true, 0), 1);
    bool equal = false;
    f.probe->onProcess = [&equal](juce::AudioBuffer<float>& b)
    {
        equal = b.getNumChannels() == 2;
        // The ramp made the channels opposite in sign, so they are equal only if the frame copied
        // channel 0 over channel 1.
        for (int i = 0; i < b.getNumSamples(); ++i) equal = equal && b.getSample(1, i) == b.getSample(0, i);
    };
    auto b = ramp(2, 32);
    f.run(b);
    EXPECT_TRUE(equal);
}

TEST(ShellFrame, TheDryCopyIsTheInputDelayedByTheLatency)
{
    // 300 is longer than a 100-sample block, so the delay must carry samples across blocks.
    for (const int latency : {0, 1, 7, 300})
    {
        // Bypassed from the start with an engine that outputs silence: the output is exactly the dry copy.
        Frame f([](qb::Config& c) { c.engineBypass = false; }, latency);
        f.probe->onProcess = silence;
        qbtest::automate(f.proc->tree, "bypass", 1.0f);
        f.proc->prepareToPlay(48000.0, 256);

        std::vector<float> in, out;
        for (int block = 0; block < 6; ++block)
        {
            // Block 3 has a single sample and the rest have 100, 501 in all. Each block has its
            // own slope, so a sample from the wrong block would show.
            auto b = ramp(2, block == 3 ? 1 : 100, 0.001f * static_cast<float>(block + 1));
            for (int i = 0; i < b.getNumSamples(); ++i) in.push_back(b.getSample(1, i));
            f.run(b);
            for (int i = 0; i < b.getNumSamples(); ++i) out.push_back(b.getSample(1, i));
        }
        for (size_t i = 0; i < out.size(); ++i)
        {
            // The first latency samples come out silent, as the delay starts empty. After that,
            // output sample i equals input sample i - latency across block boundaries.
            const float expected = i < static_cast<size_t>(latency) ? 0.0f : in[i - static_cast<size_t>(latency)];
            ASSERT_EQ(out[i], expected) << "latency " << latency << ", sample " << i;
        }
    }
}

TEST(ShellFrame, TheBypassFadesLinearlyToTheDryCopyIn20MsAndBack)
{
    constexpr int latency = 5;
    Frame f([](qb::Config& c) { c.engineBypass = false; }, latency, 48000.0, 1024);
    // The engine delays by its latency and doubles: the fade's two ends are told apart by level, not by timing.
    std::vector<float> ring(latency, 0.0f);
    size_t pos = 0;
    f.probe->onProcess = [&](juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample(0, i);
            b.setSample(0, i, 2.0f * ring[pos]);
            b.setSample(1, i, 2.0f * ring[pos]);
            ring[pos] = x;
            pos = (pos + 1) % ring.size();
        }
    };
    auto run = [&](int n)
    {
        juce::AudioBuffer<float> b(2, n);
        for (int i = 0; i < n; ++i) b.setSample(0, i, 0.5f), b.setSample(1, i, 0.5f);
        f.run(b);
        return b;
    };
    // 100 samples fill the 5-sample ring with 0.5, so the engine output is steady at 1.0 before
    // bypass.
    run(100); // past the latency: engine output 1.0, dry copy 0.5

    qbtest::automate(f.proc->tree, "bypass", 1.0f);
    auto b = run(1000);
    for (int i = 0; i < 960; ++i)
    {
        // 20 ms at 48 kHz is 960 samples. The mix at sample i is (i+1)/960, so the output is
        // 1.0*(1-mix) + 0.5*mix; at i = 479, mix 0.5 gives 0.75.
        const float mix = static_cast<float>(i + 1) / 960.0f;
        ASSERT_NEAR(b.getSample(0, i), 1.0f - 0.5f * mix, 1e-4f) << "sample " << i << " of the fade";
    }
    for (int i = 960; i < 1000; ++i) ASSERT_NEAR(b.getSample(0, i), 0.5f, 1e-6f) << "after the fade";

    qbtest::automate(f.proc->tree, "bypass", 0.0f);
    b = run(1000);
    // The way back takes the same 960 samples, so sample 479 is again halfway at 0.75.
    EXPECT_NEAR(b.getSample(0, 479), 0.75f, 1e-3f) << "half way back";
    EXPECT_NEAR(b.getSample(1, 999), 1.0f, 1e-6f) << "back to the engine";
}

// Without latency the frame skips the dry copy while the fade rests on the engine's output; it must still make it for
// every block where the fade moves or rests on the dry side.
TEST(ShellFrame, WithoutLatencyTheFadeMakesTheDryCopyOnlyWhereItIsHeard)
{
    Frame f([](qb::Config& c) { c.engineBypass = false; }, 0, 48000.0, 512);
    f.probe->onProcess = [](juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c) b.applyGain(c, 0, b.getNumSamples(), 2.0f);
    };
    auto run = [&](int n)
    {
        auto b = ramp(2, n, 0.001f);
        f.run(b);
        return b;
    };
    // At rest on the engine: its output, bit for bit.
    auto b = run(512);
    // Channel 1 is the negative ramp doubled by the engine. Exact equality shows nothing was mixed
    // in.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b.getSample(1, i), 2.0f * -0.001f * static_cast<float>(i + 1)) << i;

    // Bypassed: the fade runs to the dry input over 960 samples and rests there; back again, then at rest.
    qbtest::automate(f.proc->tree, "bypass", 1.0f);
    // The first 512 samples lie inside the 960-sample fade. The second block passes sample 960, so
    // it ends resting on dry input: 0.001*512.
    run(512);
    b = run(512);
    EXPECT_NEAR(b.getSample(0, 511), 0.001f * 512.0f, 1e-6f) << "resting on the dry copy";
    qbtest::automate(f.proc->tree, "bypass", 0.0f);
    b = run(512);
    // The first sample back is weighted 1/960 toward the engine, so its value is x*(2*(1-mix) +
    // mix) with x = 0.001.
    const float firstMix = 1.0f - 1.0f / 960.0f;
    EXPECT_NEAR(b.getSample(0, 0), 0.001f * ((1.0f - firstMix) * 2.0f + firstMix), 1e-7f) << "the fade back starts";
    // Two 512-sample blocks cover the 960-sample fade back, so the third block is pure engine
    // output again, compared exactly.
    run(512);
    b = run(512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b.getSample(0, i), 2.0f * 0.001f * static_cast<float>(i + 1)) << i;
}

TEST(ShellFrame, WithEngineBypassTheBypassOnlyReachesTheEngine)
{
    // With engineBypass true, the bypass is passed to the engine, and the silent engine's output
    // stays silent.
    Frame f([](qb::Config& c) { c.engineBypass = true; });
    f.probe->onProcess = silence;
    qbtest::automate(f.proc->tree, "bypass", 1.0f);
    auto b = ramp(2, 256);
    f.run(b);
    EXPECT_EQ(b.getMagnitude(0, 256), 0.0f) << "the frame never fades toward the dry copy";
    EXPECT_EQ(f.probe->values[2], 1.0f) << "the engine gets the bypass value";
}

TEST(ShellFrame, LevelsArePeakSinceTakenAndTheBlocksRms)
{
    Frame f;
    juce::AudioBuffer<float> b(2, 480);
    for (int i = 0; i < 480; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i,
                        static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * i / 48000.0)));
    f.run(b);
    EXPECT_NEAR(f.proc->rms.load(), 0.7071f, 1e-3f);
    EXPECT_NEAR(f.proc->peak.load(), 1.0f, 1e-3f);

    auto quiet = ramp(2, 16, 0.001f);
    f.run(quiet);
    EXPECT_NEAR(f.proc->peak.load(), 1.0f, 1e-3f) << "the peak holds until the editor takes it";
    // exchange is how a reader takes the peak, resetting it to 0.
    EXPECT_NEAR(f.proc->peak.exchange(0.0f), 1.0f, 1e-3f);
    f.run(quiet);
    // After the reset, the peak is the quiet ramp's largest sample, 0.001 * 16.
    EXPECT_FLOAT_EQ(f.proc->peak.load(), 0.016f);
}

TEST(ShellFrame, AZeroLengthBlockTouchesNeitherEngineNorLevels)
{
    Frame f;
    // A real block first sets a non-zero baseline for the counters and the RMS.
    auto b = ramp(2, 64);
    f.run(b);
    const int processes = f.probe->processes;
    const float rms = f.proc->rms.load();
    juce::AudioBuffer<float> empty(2, 0);
    f.run(empty);
    juce::AudioBuffer<float> noChannels(0, 64);
    f.run(noChannels);
    EXPECT_EQ(f.probe->processes, processes);
    // After one processed block the side-chain count equals the process count, so neither empty
    // block reached the side-chain hookup.
    EXPECT_EQ(f.probe->sidechainCalls, processes);
    EXPECT_EQ(f.proc->rms.load(), rms);
}

TEST(ShellFrame, ABlockLongerThanAnnouncedIsProcessedWhole)
{
    Frame f([](qb::Config& c) { c.engineBypass = false; }, 3, 48000.0, 64);
    f.probe->onProcess = silence;
    qbtest::automate(f.proc->tree, "bypass", 1.0f);
    // Bypassed from the start with a silent engine, so the output is the dry copy alone.
    f.proc->prepareToPlay(48000.0, 64);
    auto b = ramp(2, 5000);
    const auto in = b;
    f.run(b);
    EXPECT_EQ(f.probe->lastProcessSamples, 5000);
    EXPECT_GE(f.proc->dryBuffer.getNumSamples(), 5000);
    // The announced size was 64, but the dry buffer grows to 5000. Output 4999 is input 4996
    // because of the 3-sample latency.
    EXPECT_EQ(b.getSample(0, 4999), in.getSample(0, 4996));
}

TEST(ShellFrame, HostInfoFollowsThePlayHeadAndItsValidityRules)
{
    using P = juce::AudioPlayHead::PositionInfo;
    using Sig = juce::AudioPlayHead::TimeSignature;
    // Builds a PositionInfo and lets the lambda set some of its fields.
    auto pos = [](std::function<void(P&)> set)
    {
        P p;
        set(p);
        return p;
    };
    const double nanD = std::numeric_limits<double>::quiet_NaN(), infD = std::numeric_limits<double>::infinity();
    // Defaults are 120 BPM and 4/4. A tempo is taken only if finite and above 1: 1.5 passes, 1.0,
    // 0, -90, inf and NaN do not. A position must be finite. A numerator of 64 and denominators 4,
    // 8 and 32 are kept; a numerator of 0 or 65 and denominators 6 or 64 fall back to 4/4.
    const struct
    {
        const char* what;
        juce::Optional<P> position;
        double bpm;
        bool hasBpm, playing, hasPosition;
        double ppq;
        int num, den;
    } cases[] = {
        {"no position", {}, 120, false, false, false, 0, 4, 4},
        {"empty position", P{}, 120, false, false, false, 0, 4, 4},
        {"tempo 1.5", pos([](P& p) { p.setBpm(1.5); }), 1.5, true, false, false, 0, 4, 4},
        {"tempo 1.0", pos([](P& p) { p.setBpm(1.0); }), 120, false, false, false, 0, 4, 4},
        {"tempo 0", pos([](P& p) { p.setBpm(0.0); }), 120, false, false, false, 0, 4, 4},
        {"tempo -90", pos([](P& p) { p.setBpm(-90.0); }), 120, false, false, false, 0, 4, 4},
        {"tempo inf", pos([&](P& p) { p.setBpm(infD); }), 120, false, false, false, 0, 4, 4},
        {"tempo NaN", pos([&](P& p) { p.setBpm(nanD); }), 120, false, false, false, 0, 4, 4},
        {"playing at 17.5",
         pos(
             [](P& p)
             {
                 p.setIsPlaying(true);
                 p.setPpqPosition(17.5);
                 p.setBpm(96.0);
             }),
         96, true, true, true, 17.5, 4, 4},
        {"position inf", pos([&](P& p) { p.setPpqPosition(infD); }), 120, false, false, false, 0, 4, 4},
        {"position NaN", pos([&](P& p) { p.setPpqPosition(nanD); }), 120, false, false, false, 0, 4, 4},
        {"7/8",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{7, 8});
             }),
         120, false, false, false, 0, 7, 8},
        {"3/6",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{3, 6});
             }),
         120, false, false, false, 0, 4, 4},
        {"0/4",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{0, 4});
             }),
         120, false, false, false, 0, 4, 4},
        {"65/4",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{65, 4});
             }),
         120, false, false, false, 0, 4, 4},
        {"4/64",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{4, 64});
             }),
         120, false, false, false, 0, 4, 4},
        {"64/32",
         pos(
             [](P& p) {
                 p.setTimeSignature(Sig{64, 32});
             }),
         120, false, false, false, 0, 64, 32},
    };
    for (const auto& c : cases)
    {
        FakePlayHead head;
        head.position = c.position;
        // readHostInfo is static, so each case is checked without a processor or a block.
        const auto h = qb::ShellProcessor::readHostInfo(&head);
        EXPECT_EQ(h.bpm, c.bpm) << c.what;
        EXPECT_EQ(h.hasBpm, c.hasBpm) << c.what;
        EXPECT_EQ(h.playing, c.playing) << c.what;
        EXPECT_EQ(h.hasPosition, c.hasPosition) << c.what;
        EXPECT_EQ(h.ppq, c.ppq) << c.what;
        EXPECT_EQ(h.numerator, c.num) << c.what;
        EXPECT_EQ(h.denominator, c.den) << c.what;
    }
    const auto none = qb::ShellProcessor::readHostInfo(nullptr);
    // A null play head gives the same defaults as a missing position.
    EXPECT_FALSE(none.hasBpm || none.playing || none.hasPosition);

    // Through a block: the engine gets the host info and the processor publishes it.
    Frame f;
    FakePlayHead head;
    // cases[8] is "playing at 17.5" with a tempo of 96.
    head.position = cases[8].position;
    f.proc->setPlayHead(&head);
    auto b = ramp(2, 32);
    f.run(b);
    EXPECT_EQ(f.probe->host.bpm, 96.0);
    EXPECT_EQ(f.probe->host.ppq, 17.5);
    EXPECT_EQ(f.proc->hostBpm.load(), 96.0f);
    EXPECT_TRUE(f.proc->hostPlaying.load());
    EXPECT_TRUE(f.proc->hostHasPosition.load());
    EXPECT_EQ(f.proc->hostPpq.load(), 17.5);
    // The processor holds the play head as a raw pointer, and head is destroyed before f, so it is
    // cleared here.
    f.proc->setPlayHead(nullptr);
}

TEST(ShellFrame, TheSideChainReachesTheEngineWhenTheHostEnablesIt)
{
    Frame f([](qb::Config& c) { c.sidechain = true; });
    auto b = ramp(2, 16);
    f.run(b);
    // With the side-chain bus still disabled, the engine gets null side-chain pointers.
    EXPECT_EQ(f.probe->sideLeft, nullptr);
    EXPECT_EQ(f.probe->sideRight, nullptr);

    auto layout = f.proc->getBusesLayout();
    // Bus 1 is the side-chain; once enabled as mono, the buffer has three channels, the side-chain
    // at index 2.
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE(f.proc->setBusesLayout(layout));
    f.proc->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> withSide(3, 16);
    withSide.clear();
    withSide.setSample(2, 0, 0.25f);
    f.run(withSide);
    EXPECT_NE(f.probe->sideLeft, nullptr);
    EXPECT_EQ(f.probe->sideFirst[0], 0.25f);
    EXPECT_EQ(f.probe->sideFirst[1], 0.25f) << "a mono side-chain feeds both side-chain channels";
    // The engine still sees only the two main channels; the side-chain does not count toward them.
    EXPECT_EQ(f.probe->lastProcessChannels, 2);
}

TEST(ShellFrame, MidiReachesEnginesThatAskForIt)
{
    Frame plain;
    auto b = ramp(2, 16);
    plain.run(b);
    EXPECT_EQ(plain.probe->midiCalls, 0);

    Frame wants([](qb::Config& c) { c.wantsMidi = true; });
    wants.run(b);
    EXPECT_EQ(wants.probe->midiCalls, 1);
    juce::AudioBuffer<float> empty(2, 0);
    // An empty block still calls MIDI but not the audio process, so the counts go to 2 and stay at
    // 1.
    wants.run(empty);
    EXPECT_EQ(wants.probe->midiCalls, 2) << "MIDI runs even for an empty block";
    EXPECT_EQ(wants.probe->processes, 1);

    Frame synth([](qb::Config& c) { c.instrument = true; });
    auto in = ramp(2, 16);
    synth.run(in);
    EXPECT_EQ(synth.probe->midiCalls, 1);
    // The probe does not touch the buffer here, so the silence shows that the frame cleared the
    // input for an instrument.
    EXPECT_EQ(in.getMagnitude(0, 16), 0.0f) << "an instrument's buffer carries no input";
}

TEST(ShellFrame, AMidiEffectLightsThePeakOnlyForSoundingNotes)
{
    Frame f([](qb::Config& c) { c.midiEffect = true; });
    // Zero channels: a MIDI effect has no audio, so the peak is driven by notes.
    juce::AudioBuffer<float> b(0, 64);
    f.midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)), 0);
    f.run(b);
    EXPECT_EQ(f.proc->peak.load(), 0.0f) << "velocity 0 is a note-off";
    EXPECT_EQ(f.probe->midiCalls, 1);
    EXPECT_EQ(f.probe->processes, 0);

    f.midi.clear();
    // Velocity 64 is a sounding note, which sets the peak to 1.0.
    f.midi.addEvent(juce::MidiMessage::noteOn(3, 60, static_cast<juce::uint8>(64)), 5);
    f.run(b);
    EXPECT_EQ(f.proc->peak.load(), 1.0f);

    // The engine may swallow the note: then nothing lights.
    f.proc->peak = 0.0f;
    f.probe->onMidi = [](juce::MidiBuffer& m) { m.clear(); };
    f.run(b);
    EXPECT_EQ(f.proc->peak.load(), 0.0f);
}

TEST(ShellFrame, OddRatesBlocksAndInputNeverGiveNanOrCrash)
{
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (const int announced : {1, 32, 512})
        {
            // Six rates times three announced sizes, each with a 17-sample latency, so the dry
            // delay is always in use.
            Frame f([](qb::Config& c) { c.engineBypass = false; }, 17, rate, announced);
            for (int block = 0; block < 8; ++block)
            {
                // The sizes run 0, 977, 1954, 883, 1860, 837, 1814, 791.
                const int n = (block * 977) % 2048; // zero, shorter and longer than announced
                auto b = ramp(2, n);
                // Odd blocks get NaN and even ones inf at sample 3, whenever the block has more
                // than 3 samples.
                if (n > 3) b.setSample(0, 3, block % 2 ? qnan : inf);
                // Bypass turns on at block 4, so the fade runs over the remaining blocks at every
                // rate.
                if (block == 4) qbtest::automate(f.proc->tree, "bypass", 1.0f);
                f.run(b);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(std::isfinite(b.getSample(c, i))) << rate << " Hz, block " << block;
            }
            ASSERT_TRUE(std::isfinite(f.proc->rms.load()));
        }
}

TEST(ShellFrame, ProcessingTheRealProcessorAllocatesNothing)
{
    qb::ShellProcessor p;
    p.stopTimer(); // its message would be the only other allocation in the process
    p.prepareToPlay(48000.0, 512);
    FakePlayHead head;
    // The Optional is given a value first so the setters below can reach it through ->.
    head.position = juce::AudioPlayHead::PositionInfo{};
    head.position->setBpm(128.0);
    head.position->setIsPlaying(true);
    p.setPlayHead(&head);

    juce::AudioBuffer<float> b(2, 512);
    juce::MidiBuffer midi;
    const char* ids[] = {"thr", "ratio", "att", "rel", "out", "bypass"};
    std::uint64_t allocations = 0, automationAllocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c) b.setSample(c, i, 0.5f * std::sin(0.01f * static_cast<float>(block * 512 + i)));
        const int n = block % 7 == 0 ? 100 : 512;
        // Every seventh block is 100 samples. The view wraps b's channel pointers, so making it
        // copies no samples.
        juce::AudioBuffer<float> view(b.getArrayOfWritePointers(), 2, n);

        auto* param = p.tree.getParameter(ids[block % 6]);
        // (block*37) % 100 spread over 99 steps gives values from 0 to 1 in a scattered order.
        const float v = static_cast<float>((block * 37) % 100) / 99.0f;
        {
            // Automation and processing are counted in separate scopes, so a failure shows which
            // side allocated.
            const qbtest::AllocationScope scope;
            param->setValue(v);
            param->sendValueChangedMessageToListeners(v);
            automationAllocations += scope.allocations();
        }
        const qbtest::AllocationScope scope;
        p.processBlock(view, midi);
        allocations += scope.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(automationAllocations, 0u);
    p.setPlayHead(nullptr);
}
