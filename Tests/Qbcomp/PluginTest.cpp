// qbcomp through the plugin itself: the shell's frame around the Lite engine, host parameters set exactly, and the
// plugin's state files (--state, --save-state).
#include "Plugin.h"
#include "Cli.h"

#include "Qbcomp/StandInEngines.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace
{
// Writes values[index] into every sample of channel 0, and a NaN into sample 1 of channel 1.
struct BrokenValueEngine final : qb::Engine
{
    explicit BrokenValueEngine(int i)
        : index(i)
    {
    }
    void prepare(double, int, int) override {}
    void process(juce::AudioBuffer<float>& b, const float* v, const qb::HostInfo&) override
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // v is the engine's value array, so channel 0 of the rendered file reads back one host
            // value directly.
            b.setSample(0, i, v[index]);
            b.setSample(1, i, i == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.5f);
        }
    }
    // Zero latency keeps each output sample at the same position as its input sample, so a test
    // can read values at fixed indices.
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    void report(juce::DynamicObject&) override {}
    void message(const juce::var&) override {}
    int index;
};

// The first factory builds the Lite engine and the second the full engine. Here only the Lite one
// reads a chosen index, and the full one always reports index 0.
qbcomp::Engines valueEngines(int liteIndex)
{
    return {[liteIndex] { return std::make_unique<BrokenValueEngine>(liteIndex); },
            [] { return std::make_unique<qbtest::ValueEngine>(0); }};
}

// Each test runs in a fresh temporary directory that is also the working directory, so relative
// names in the command lines land there. The input is 256 silent stereo samples at 48 kHz.
struct QbcompPlugin : ::testing::Test
{
    juce::File dir = juce::File::createTempFile("qbcomp-plugin");
    juce::File savedCwd = juce::File::getCurrentWorkingDirectory();

    void SetUp() override
    {
        ASSERT_TRUE(dir.createDirectory());
        dir.setAsCurrentWorkingDirectory();
        juce::AudioBuffer<float> b(2, 256);
        b.clear();
        auto stream = std::make_unique<juce::FileOutputStream>(dir.getChildFile("in.wav"));
        juce::WavAudioFormat wav;
        // The writer takes over the stream only when it is created, so the stream is released only
        // after that check; if the assertion fails, the unique_ptr still deletes it.
        std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE(w, nullptr);
        stream.release();
        ASSERT_TRUE(w->writeFromAudioSampleBuffer(b, 0, 256));
    }
    void TearDown() override
    {
        // The old working directory comes back before the directory is deleted, so the process
        // never sits in a removed directory.
        savedCwd.setAsCurrentWorkingDirectory();
        dir.deleteRecursively();
    }

    struct Run
    {
        int status;
        std::string out, err;
    };
    Run run(const juce::String& commandLine, const qbcomp::Engines& engines)
    {
        std::ostringstream out, err;
        // The command line is split on spaces with double quotes grouping words, and the status
        // and both streams go back to the test.
        const int status = qbcomp::run(juce::StringArray::fromTokens(commandLine, " ", "\""), engines, out, err);
        return {status, out.str(), err.str()};
    }

    // The output's two channels at one sample.
    std::pair<float, float> sampleOf(const char* name, int i)
    {
        juce::WavAudioFormat wav;
        // The reader owns the input stream, even when opening fails. An unreadable file records a
        // failure and yields {0, 0}.
        std::unique_ptr<juce::AudioFormatReader> r(
            wav.createReaderFor(new juce::FileInputStream(dir.getChildFile(name)), true));
        EXPECT_NE(r, nullptr) << name;
        if (r == nullptr) return {};
        juce::AudioBuffer<float> b(2, static_cast<int>(r->lengthInSamples));
        r->read(&b, 0, b.getNumSamples(), 0, true, true);
        return {b.getSample(0, i), b.getSample(1, i)};
    }
};
} // namespace

TEST(QbcompPluginValues, HostParametersTakeTheRequestedValueAsCloselyAsAHostCan)
{
    auto plugin = qbcomp::makePlugin([] { return std::make_unique<qbtest::ValueEngine>(0); });
    // Whole and round values come out exactly; any other within the host's own resolution.
    const struct
    {
        int index;
        float value;
        bool exact;
    } cases[] = {{0, -24.0f, true}, {0, -18.0f, true},   {0, -17.3f, false}, {0, -0.01f, false}, {1, 4.0f, true},
                 {1, 3.7f, false},  {1, 20.0f, true},    {2, 0.05f, true},   {2, 10.0f, true},   {2, 3.3f, false},
                 {2, 250.0f, true}, {3, 120.0f, true},   {3, 77.7f, false},  {3, 2500.0f, true}, {4, 6.0f, true},
                 {4, -0.1f, false}, {4, 23.999f, false}, {5, 1.0f, true},    {5, 0.0f, true}};
    for (const auto& c : cases)
    {
        qbcomp::setHostValue(*plugin, c.index, c.value);
        // rawParams is indexed by host index, so this reads exactly what setHostValue stored.
        const float got = plugin->rawParams[static_cast<size_t>(c.index)]->load();
        if (c.exact)
            EXPECT_EQ(got, c.value) << "host index " << c.index;
        else
            EXPECT_NEAR(got, c.value, 8e-6f * std::max(1.0f, std::abs(c.value))) << "host index " << c.index;
    }
}

TEST_F(QbcompPlugin, ALiteRenderRunsThroughTheFrameAndItsParameters)
{
    // With valueEngines(0), channel 0 of out.wav carries host index 0, which --thr sets.
    const auto r = run("render in.wav out.wav --thr -31.5 --no-progress", valueEngines(0));
    ASSERT_EQ(r.status, 0) << r.err;
    // Sample 1 is where the engine put its NaN on channel 1.
    const auto [left, right] = sampleOf("out.wav", 1);
    EXPECT_EQ(left, -31.5f) << "the threshold reaches the engine through the host parameter";
    EXPECT_EQ(right, 0.0f) << "the frame cleans the engine's NaN";
    // Sample 2 keeps the engine's 0.5, so the frame replaces only the bad value and leaves the
    // rest alone.
    EXPECT_EQ(sampleOf("out.wav", 2).second, 0.5f);
}

TEST_F(QbcompPlugin, ASavedStateStartsTheNextRenderAndTheOptionsWin)
{
    auto r = run("render in.wav out.wav --thr -31.5 --out 4 --save-state song.state --no-progress", valueEngines(0));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("song.state"), std::string::npos) << r.out;
    juce::MemoryBlock saved;
    ASSERT_TRUE(dir.getChildFile("song.state").loadFileAsData(saved));
    // The first four bytes, read little-endian, must be the same magic number that the
    // refused-state test writes by hand.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(saved.getData()), 0x21324356u);

    r = run("render in.wav a.wav --state song.state --no-progress", valueEngines(0));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sampleOf("a.wav", 3).first, -31.5f) << "the state's threshold";
    // valueEngines(4) makes channel 0 show host index 4, which was saved from --out 4.
    r = run("render in.wav b.wav --state song.state --no-progress", valueEngines(4));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sampleOf("b.wav", 3).first, 4.0f) << "the state's output";
    r = run("render in.wav c.wav --state song.state --thr -6 --no-progress", valueEngines(0));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sampleOf("c.wav", 3).first, -6.0f) << "an option after the state wins";

    // Full-engine settings start from the state's controls.
    r = run("render in.wav d.wav --state song.state --set knee=3 --no-progress", valueEngines(0));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sampleOf("d.wav", 3).first, -31.5f) << "full index 0 is the state's threshold";
}

TEST_F(QbcompPlugin, ARefusedStateFileSaysWhyAndWritesNothing)
{
    dir.getChildFile("garbage.state").replaceWithText("not a state at all");
    // This file passes the magic-number check: JUCE writes ints little-endian, then come a length,
    // the XML text and a zero byte. Only its root element is wrong.
    juce::MemoryOutputStream other;
    other.writeInt(0x21324356);
    const char xml[] = "<OTHER/>";
    other.writeInt(static_cast<int>(sizeof(xml) - 1));
    other.write(xml, sizeof(xml) - 1);
    other.writeByte(0);
    dir.getChildFile("other.state").replaceWithData(other.getData(), other.getDataSize());

    const struct
    {
        const char* commandLine;
        const char* reason;
    } cases[] = {
        {"render in.wav out.wav --state missing.state", "missing.state: no such file"},
        {"render in.wav out.wav --state garbage.state", "garbage.state: not a state of this plugin: it does not start"},
        {"render in.wav out.wav --state other.state", "other.state: not a state of this plugin: its root element is "
                                                      "OTHER"},
        {"render in.wav out.wav --set knee=3 --save-state x.state", "--save-state saves the plugin's own settings"},
        {"render in.wav out.wav --save-state out.wav", "must not be the output"},
    };
    for (const auto& c : cases)
    {
        const auto r = run(c.commandLine, valueEngines(0));
        // Status 2 marks a command that is refused before any rendering starts.
        EXPECT_EQ(r.status, 2) << c.commandLine;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.commandLine << ": " << r.err;
        // Every refused case must leave neither the output file nor the state file behind.
        EXPECT_FALSE(dir.getChildFile("out.wav").exists()) << c.commandLine;
        EXPECT_FALSE(dir.getChildFile("x.state").exists()) << c.commandLine;
    }
}
