// The shell processor's life: buses and layouts, MIDI flags, programs, bypass parameter, preparation, the latency
// timer and construction from a description.
#include "QbShell/ShellProcessor.h"

#include "Shell/ProbeEngine.h"

#include <gtest/gtest.h>

using qbtest::Probe;
using qbtest::probeConfig;

namespace
{
using Set = juce::AudioChannelSet;

// Keeps the probe in the test's hands next to the processor, so each test can set what the engine
// will report and read back what the engine was given.
struct Made
{
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::unique_ptr<qb::ShellProcessor> proc;
};

// Builds a processor from probeConfig's description after the caller edits it; an empty change
// leaves the description as probeConfig returns it. The config is moved into the constructor, so
// any change must happen before this line.
Made make(std::function<void(qb::Config&)> change = {})
{
    Made m;
    auto c = probeConfig(m.probe);
    if (change) change(c);
    m.proc = std::make_unique<qb::ShellProcessor>(std::move(c));
    return m;
}

// Builds a BusesLayout with one input bus per entry of ins and one output bus per entry of outs,
// in order; an empty list means no buses on that side, as the instrument and MIDI-effect rows
// need.
juce::AudioProcessor::BusesLayout layoutOf(std::initializer_list<Set> ins, std::initializer_list<Set> outs)
{
    juce::AudioProcessor::BusesLayout l;
    for (const auto& s : ins) l.inputBuses.add(s);
    for (const auto& s : outs) l.outputBuses.add(s);
    return l;
}
} // namespace

TEST(ShellProcessor, APlainEffectHasStereoInputAndOutputAndNoMidi)
{
    auto m = make();
    auto& p = *m.proc;
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getChannelLayoutOfBus(true, 0), Set::stereo());
    EXPECT_EQ(p.getChannelLayoutOfBus(false, 0), Set::stereo());
    // A single check covers all three MIDI queries: any one of them being true fails it.
    EXPECT_FALSE(p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_EQ(p.getName(), "Quillbrae Comp Lite");
    EXPECT_TRUE(p.hasEditor());
}

TEST(ShellProcessor, TheFlagsChooseBusesAndMidi)
{
    // Each row sets one or two flags and gives the bus counts and MIDI answers expected. The last
    // row sets both midiEffect and instrument and expects the MIDI-effect answers, which fixes
    // which flag decides.
    const struct
    {
        const char* what;
        std::function<void(qb::Config&)> change;
        int inputs, outputs;
        bool accepts, produces, midiEffect;
    } cases[] = {
        {"side-chain", [](qb::Config& c) { c.sidechain = true; }, 2, 1, false, false, false},
        {"wants MIDI", [](qb::Config& c) { c.wantsMidi = true; }, 1, 1, true, false, false},
        {"instrument", [](qb::Config& c) { c.instrument = true; }, 0, 1, true, false, false},
        {"MIDI effect", [](qb::Config& c) { c.midiEffect = true; }, 0, 0, true, true, true},
        {"MIDI effect wins over instrument",
         [](qb::Config& c)
         {
             c.midiEffect = true;
             c.instrument = true;
         },
         0, 0, true, true, true},
    };
    // A fresh processor for each row, so a flag set in one row never reaches the next.
    for (const auto& c : cases)
    {
        auto m = make(c.change);
        auto& p = *m.proc;
        EXPECT_EQ(p.getBusCount(true), c.inputs) << c.what;
        EXPECT_EQ(p.getBusCount(false), c.outputs) << c.what;
        EXPECT_EQ(p.acceptsMidi(), c.accepts) << c.what;
        EXPECT_EQ(p.producesMidi(), c.produces) << c.what;
        EXPECT_EQ(p.isMidiEffect(), c.midiEffect) << c.what;
    }
    auto side = make([](qb::Config& c) { c.sidechain = true; });
    // The side-chain is the second input bus, at index 1 after the main input.
    EXPECT_EQ(side.proc->getBus(true, 1)->getName(), "Sidechain");
    EXPECT_FALSE(side.proc->getBus(true, 1)->isEnabled()) << "the side-chain is off until the host enables it";
}

TEST(ShellProcessor, AcceptsMonoAndStereoLayoutsOnly)
{
    const auto mono = Set::mono(), stereo = Set::stereo(), none = Set::disabled();
    // Mono to stereo is accepted but stereo to mono is not; a disabled side-chain is accepted
    // while a disabled main input or output is not, and an instrument must have no input bus at
    // all.
    const struct
    {
        const char* what;
        std::function<void(qb::Config&)> change;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } cases[] = {
        {"mono to mono", {}, layoutOf({mono}, {mono}), true},
        {"stereo to stereo", {}, layoutOf({stereo}, {stereo}), true},
        {"mono to stereo", {}, layoutOf({mono}, {stereo}), true},
        {"stereo to mono", {}, layoutOf({stereo}, {mono}), false},
        {"5.1 out", {}, layoutOf({Set::create5point1()}, {Set::create5point1()}), false},
        {"three channels in", {}, layoutOf({Set::discreteChannels(3)}, {stereo}), false},
        {"no input", {}, layoutOf({none}, {stereo}), false},
        {"no output", {}, layoutOf({stereo}, {none}), false},
        {"side-chain off", [](qb::Config& c) { c.sidechain = true; }, layoutOf({stereo, none}, {stereo}), true},
        {"side-chain mono", [](qb::Config& c) { c.sidechain = true; }, layoutOf({stereo, mono}, {stereo}), true},
        {"side-chain 5.1", [](qb::Config& c) { c.sidechain = true; },
         layoutOf({stereo, Set::create5point1()}, {stereo}), false},
        {"instrument stereo", [](qb::Config& c) { c.instrument = true; }, layoutOf({}, {stereo}), true},
        {"instrument mono", [](qb::Config& c) { c.instrument = true; }, layoutOf({}, {mono}), true},
        {"instrument with input", [](qb::Config& c) { c.instrument = true; }, layoutOf({stereo}, {stereo}), false},
        {"MIDI effect without audio", [](qb::Config& c) { c.midiEffect = true; }, layoutOf({}, {}), true},
        {"MIDI effect with audio", [](qb::Config& c) { c.midiEffect = true; }, layoutOf({}, {stereo}), false},
    };
    for (const auto& c : cases)
    {
        auto m = make(c.change);
        EXPECT_EQ(m.proc->checkBusesLayoutSupported(c.layout), c.supported) << c.what;
    }
}

TEST(ShellProcessor, HasOneUnnamedProgramThatCannotBeChanged)
{
    auto m = make();
    auto& p = *m.proc;
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    // An index past the single program and a rename are both expected to do nothing: the program
    // stays 0, and the name stays empty at index 0 and at an index past the count.
    p.setCurrentProgram(3);
    p.changeProgramName(0, "Mine");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "");
    EXPECT_EQ(p.getProgramName(5), "");
}

TEST(ShellProcessor, OffersItsBypassToggleToTheHost)
{
    auto m = make();
    EXPECT_EQ(m.proc->getBypassParameter(), m.proc->tree.getParameter("bypass"));
    // The index is a position in rawParams, where the state tests read gain at 0, mode at 1 and
    // bypass at 2; the gain case below gets 0 for the same reason.
    EXPECT_EQ(m.proc->bypassIndex, 2);

    // A bypass id naming a parameter that is not a toggle: no host bypass, but the frame still knows the index.
    auto gain = make([](qb::Config& c) { c.bypassId = "gain"; });
    EXPECT_EQ(gain.proc->getBypassParameter(), nullptr);
    EXPECT_EQ(gain.proc->bypassIndex, 0);

    // An id that names no parameter gives index -1 as well as no host bypass.
    auto missing = make([](qb::Config& c) { c.bypassId = "nothing"; });
    EXPECT_EQ(missing.proc->getBypassParameter(), nullptr);
    EXPECT_EQ(missing.proc->bypassIndex, -1);
}

TEST(ShellProcessor, PreparesTheEngineAndReportsItsLatency)
{
    auto m = make();
    m.probe->latency = 37;
    m.proc->prepareToPlay(44100.0, 512);
    EXPECT_EQ(m.probe->prepares, 1);
    EXPECT_EQ(m.probe->rate, 44100.0);
    EXPECT_EQ(m.probe->maxBlock, 512);
    // Two channels come from the default stereo input and output.
    EXPECT_EQ(m.probe->channels, 2);
    EXPECT_EQ(m.proc->getLatencySamples(), 37);
    // The dry delay ring holds one sample more than the reported latency: 37 + 1 = 38.
    EXPECT_EQ(m.proc->delayLine.getNumSamples(), 38);
    EXPECT_EQ(m.proc->dryBuffer.getNumSamples(), 512);
    EXPECT_EQ(m.proc->sideBuffer.getNumSamples(), 512);
    // One step per sample over a 20 ms fade: 1 / (44100 × 0.02) = 1 / 882, about 0.00113.
    EXPECT_FLOAT_EQ(m.proc->bypassStep, 1.0f / (44100.0f * 0.02f));
    EXPECT_TRUE(m.proc->prepared);

    auto midiFx = make([](qb::Config& c) { c.midiEffect = true; });
    midiFx.proc->prepareToPlay(48000.0, 64);
    // A MIDI effect has no audio buses, so the channel count passed to the engine is 0.
    EXPECT_EQ(midiFx.probe->channels, 0) << "a MIDI effect prepares its engine for no channels";
}

TEST(ShellProcessor, TheTimerFollowsTheEnginesLatencyOnlyOncePrepared)
{
    auto m = make();
    auto& p = *m.proc;
    EXPECT_TRUE(p.isTimerRunning());
    EXPECT_EQ(p.getTimerInterval(), 50) << "the host hears of a new latency within 50 ms";

    m.probe->latency = 99;
    // Calling the callback directly rather than waiting for the timer keeps the test
    // deterministic.
    p.timerCallback();
    EXPECT_EQ(m.probe->idles, 0) << "before prepareToPlay the timer leaves the engine alone";
    EXPECT_EQ(p.getLatencySamples(), 0);

    m.probe->latency = 10;
    p.prepareToPlay(48000.0, 256);
    m.probe->latency = 64;
    p.timerCallback();
    EXPECT_EQ(m.probe->idles, 1);
    EXPECT_EQ(p.getLatencySamples(), 64);
    EXPECT_EQ(m.probe->prepares, 1) << "the shell does not re-prepare by itself";
    // Prepared at latency 10, the ring is 10 + 1 = 11 samples; the timer updates the reported
    // latency to 64 but leaves the ring alone.
    EXPECT_EQ(p.delayLine.getNumSamples(), 11) << "the dry ring keeps its length until the next prepareToPlay";
}

TEST(ShellProcessor, TheTailIsTheEnginesAndZeroForThisProduct)
{
    auto m = make();
    EXPECT_EQ(m.proc->getTailLengthSeconds(), 0.0);
    // A default-constructed processor builds the product's own engine instead of the probe.
    qb::ShellProcessor product;
    EXPECT_EQ(product.getTailLengthSeconds(), 0.0);
}

TEST(ShellProcessor, ADescriptionWithoutAWorkingFactoryMakesNoProcessor)
{
    auto c = probeConfig(std::make_shared<Probe>());
    c.makeEngine = {};
    // An empty std::function throws bad_function_call when called, so the constructor calls the
    // factory while it runs; a factory that returns null is refused with logic_error.
    EXPECT_THROW(qb::ShellProcessor{c}, std::bad_function_call);
    c.makeEngine = [] { return std::unique_ptr<qb::Engine>(); };
    EXPECT_THROW(qb::ShellProcessor{c}, std::logic_error);
}

TEST(ShellProcessor, BypassOnAtPrepareStartsFullyBypassedAndFadesInWhenTheEngineBypassesItself)
{
    // With engineBypass set, bypass switched on before preparation makes the mix start at 1, and
    // processing then moves it toward 0 while bypass stays on.
    auto m = make([](qb::Config& c) { c.engineBypass = true; });
    auto& p = *m.proc;
    qbtest::automate(p.tree, "bypass", 1.0f);
    p.prepareToPlay(48000.0, 480);
    EXPECT_EQ(p.bypassMix, 1.0f);

    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        // Silence in each block, so only the mix ramp is under test.
        buffer.clear();
        p.processBlock(buffer, midi);
    }
    // The step is 1 / (48000 × 0.02) = 1 / 960, so two blocks of 480 samples bring the mix to
    // about 0; float rounding is why the check uses a small bound.
    EXPECT_LT(p.bypassMix, 1e-5f) << "960 samples at 48 kHz are 20 ms";
    juce::AudioBuffer<float> one(2, 1);
    one.clear();
    p.processBlock(one, midi);
    // One more sample at a step past zero must clamp to exactly 0.
    EXPECT_EQ(p.bypassMix, 0.0f) << "the step never passes the target";
}

TEST(ShellProcessor, DestructionStopsTheTimerBeforeTheEngineGoes)
{
    auto m = make();
    // The probe gets its owner so it can note whether the owner's timer was still running when the
    // engine was destroyed.
    m.probe->owner = m.proc.get();
    ASSERT_TRUE(m.proc->isTimerRunning());
    m.proc.reset();
    EXPECT_FALSE(m.probe->ownerTimerRanAtDestruction);
}
