#include "Render.h"
#include "Cli.h"

#include "Qbcomp/StandInEngines.h"

#include <gtest/gtest.h>

namespace
{
struct MemorySink final : qbcomp::Sink
{
    std::vector<std::vector<float>> data;
    // Each call appends one block per channel. The resize keeps one vector per channel, and the
    // method never reports a failure.
    bool write(const float* const* src, int channels, int n) override
    {
        data.resize(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(c)].insert(data[static_cast<size_t>(c)].end(), src[c], src[c] + n);
        return true;
    }
};

qbcomp::Engines delayEngines(int delay)
{
    // Both factories build the same delay engine, so the result does not depend on which engine
    // render picks.
    return {[delay] { return std::make_unique<qbtest::DelayEngine>(delay); },
            [delay] { return std::make_unique<qbtest::DelayEngine>(delay); }};
}

qbcomp::Job job(int block, bool align = true)
{
    qbcomp::Job j;
    j.command = "render";
    j.block = block;
    j.align = align;
    return j;
}
} // namespace

TEST(QbcompRender, AlignedOutputPutsEveryInputSampleAtItsOwnPositionAndKeepsTheLength)
{
    // The block sizes range from one sample to 4096, which is more than the 3001-sample input, and
    // the delays go up to half the input. Each combination must give an output exactly as long as
    // the input, with every sample in its original place.
    for (int delay : {0, 1, 81, 321, 1500})
        for (int block : {1, 64, 500, 512, 4096})
            for (int channels : {1, 2})
            {
                SCOPED_TRACE("delay " + std::to_string(delay) + ", block " + std::to_string(block) + ", channels " +
                             std::to_string(channels));
                qbcomp::BufferSource src(channels, 3001, 48000.0);
                src.buffer.setSample(0, 0, 0.25f);
                // channels - 1 is channel 0 in mono, so the middle marker lands on the last
                // channel either way.
                src.buffer.setSample(channels - 1, 1234, -0.5f);
                src.buffer.setSample(0, 3000, 0.75f);
                MemorySink sink;
                const auto r = qbcomp::render(job(block), src, sink, delayEngines(delay), {}, nullptr);
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(r.latency, delay);
                ASSERT_EQ(sink.data.size(), static_cast<size_t>(channels));
                ASSERT_EQ(sink.data[0].size(), 3001u);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 3001; ++i)
                        ASSERT_EQ(sink.data[static_cast<size_t>(c)][static_cast<size_t>(i)], src.buffer.getSample(c, i))
                            << "sample " << i;
            }
}

TEST(QbcompRender, TheRawStreamKeepsTheLatencyAndStopsWithTheInput)
{
    qbcomp::BufferSource src(2, 1000, 44100.0);
    src.buffer.setSample(1, 10, 1.0f);
    MemorySink sink;
    // Without alignment, the impulse at 10 arrives 81 samples later at 91. The output still stops
    // at 1000 samples, so the delayed tail is dropped.
    const auto r = qbcomp::render(job(128, false), src, sink, delayEngines(81), {}, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(sink.data[1].size(), 1000u);
    EXPECT_EQ(sink.data[1][91], 1.0f);
    EXPECT_EQ(sink.data[1][10], 0.0f);
}

TEST(QbcompRender, EveryMeterRecordReachesTheHooksIncludingThoseOfTheTail)
{
    qbcomp::BufferSource src(2, 1000, 48000.0);
    MemorySink sink;
    std::vector<qbcomp::MeterRecord> records;
    int lines = 0;
    qbcomp::RenderHooks hooks;
    hooks.onMeter = [&](const juce::var& r)
    {
        EXPECT_EQ(r.getProperty("type", {}).toString(), "meter");
        ++lines;
    };
    ASSERT_TRUE(qbcomp::render(job(256), src, sink, delayEngines(100), hooks, &records).ok);
    // The 1000 input samples plus 100 samples of latency tail make 1100 samples; four blocks of
    // 256 cover 1024, and a fifth covers the remaining 76.
    EXPECT_EQ(lines, 5) << "1100 samples in blocks of 256";
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records.back().span, 1100 - 4 * 256);
    EXPECT_EQ(records[0].gr, -1.5);
}

TEST(QbcompRender, TimedSettingsTakeEffectAtTheStartOfTheBlockHoldingTheirSample)
{
    // At 8 kHz, seconds convert to whole samples: 0.05 s is sample 400, and 400 / 64 = 6.25 puts
    // it in the block starting at 6 * 64 = 384.
    qbcomp::BufferSource src(2, 1000, 8000.0);
    auto j = job(64);
    j.initial.push_back({0, -30.0f});                       // thr, Lite control 0
    j.timed.push_back({0.05, {0, -40.0f}});                 // sample 400, in the block starting at 384
    // The timed entries are out of time order, and each still takes effect at its own block.
    j.timed.push_back({0.01, {0, -20.0f}});                 // sample 80, in the block starting at 64
    j.timed.push_back({0.1, {qbcomp::listenTarget, 1.0f}}); // sample 800, block starting at 768
    j.full = true;
    qbcomp::Engines engines{[] { return std::make_unique<qbtest::ValueEngine>(0); },
                            [] { return std::make_unique<qbtest::ValueEngine>(0); }};
    MemorySink sink;
    ASSERT_TRUE(qbcomp::render(j, src, sink, engines, {}, nullptr).ok);
    const auto& v = sink.data[0];
    EXPECT_EQ(v[63], -30.0f);
    EXPECT_EQ(v[64], -20.0f);
    // The 0.01 s value holds until the block where the next setting starts.
    EXPECT_EQ(v[383], -20.0f);
    EXPECT_EQ(v[384], -40.0f);
    EXPECT_EQ(sink.data[1][767], 0.0f);
    EXPECT_EQ(sink.data[1][768], 1.0f) << "listen is the engine's message, sent at the block's start";
}

TEST(QbcompRender, TheStartValuesAreTheLiteDefaultsOrTheLitesFullArray)
{
    qbcomp::Job lite;
    // The Lite job has six start values. The full job has sixteen, and its first four match the
    // Lite ones.
    EXPECT_EQ(qbcomp::startValues(lite), (std::vector<float>{-18, 3, 10, 120, 0, 0}));
    qbcomp::Job full;
    full.full = true;
    EXPECT_EQ(qbcomp::startValues(full),
              (std::vector<float>{-18, 3, 10, 120, 8, 0, 60, 0, 20, 100, 100, 0, 0, 1, 0, 0}));
}

// The product's engines: an impulse below the threshold comes out at its own position whatever the model and look-ahead
// (and so whatever the latency), in stereo and in mono.
TEST(QbcompRender, AnImpulseComesOutAtItsOwnPositionForEveryModelAndLookAhead)
{
    const auto engines = qbcomp::productEngines();
    for (int model = 0; model < 5; ++model)
        for (float lookMs : {0.0f, 0.5f, 5.0f, 20.0f})
            for (int channels : {1, 2})
            {
                SCOPED_TRACE("model " + std::to_string(model) + ", look " + std::to_string(lookMs) + " ms, " +
                             std::to_string(channels) + " channel(s)");
                qbcomp::BufferSource src(channels, 9000, 48000.0);
                // 0.05 is about -26 dBFS, below the default -18 dB threshold, so the impulse
                // should pass without gain reduction.
                src.buffer.setSample(channels - 1, 4321, 0.05f);
                auto j = job(512);
                j.full = true;
                // Full controls 12 and 7 take the model number and the look-ahead in ms.
                j.initial = {{12, static_cast<float>(model)}, {7, lookMs}};
                MemorySink sink;
                const auto r = qbcomp::render(j, src, sink, engines, {}, nullptr);
                ASSERT_TRUE(r.ok);
                ASSERT_EQ(sink.data[0].size(), 9000u);
                const auto& out = sink.data[static_cast<size_t>(channels - 1)];
                // The peak is found by magnitude, and on ties std::max_element keeps the first
                // position.
                const auto peakAt = std::max_element(out.begin(), out.end(),
                                                     [](float a, float b) { return std::abs(a) < std::abs(b); }) -
                                    out.begin();
                EXPECT_EQ(peakAt, 4321) << "latency " << r.latency;
                // The impulse must also survive at a useful level, not just be the largest of
                // near-zero samples.
                EXPECT_GT(std::abs(out[4321]), 0.02f);
            }
}

TEST(QbcompRender, TheLiteAndTheFullEngineSoundTheSameForTheSameSettings)
{
    const auto engines = qbcomp::productEngines();
    qbcomp::BufferSource src(2, 20000, 44100.0);
    for (int i = 0; i < 20000; ++i)
        for (int c = 0; c < 2; ++c)
            src.buffer.setSample(
                c, i, 0.8f * std::sin(0.01f * static_cast<float>(i * (c + 1))) * (i % 5000 < 2500 ? 1.0f : 0.1f));
    auto lite = job(300);
    lite.initial = {{0, -30.0f}, {1, 6.0f}, {11, 3.0f}};
    // The copy differs only in full, so both renders get the same initial settings.
    auto full = lite;
    full.full = true;
    MemorySink a, b;
    ASSERT_TRUE(qbcomp::render(lite, src, a, engines, {}, nullptr).ok);
    ASSERT_TRUE(qbcomp::render(full, src, b, engines, {}, nullptr).ok);
    // Both runs must match bit for bit on every channel.
    EXPECT_EQ(a.data, b.data);
}
