#include "EngineFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using namespace enginetest;
using comp::Engine;

constexpr double PI = 3.141592653589793;

// --- latency ---------------------------------------------------------------------------------------------------------

TEST(EngineLatency, TheHintFollowsModelAndLookAheadAndIsKept)
{
    struct Case
    {
        double fs;
        int model;
        float look;
        int latency;
    };
    const Case cases[] = {{48000, 0, 10, 480}, {48000, 2, 10, 81}, {48000, 2, 0, 81},    {48000, 1, 10, 561},
                          {44100, 0, 5, 220},  {44100, 4, 0, 81},  {96000, 3, 20, 1920}, {192000, 0, 20, 3840}};
    for (const auto& c : cases)
    {
        auto e = prepared(c.fs);
        auto v = defaults();
        v[Engine::iModel] = static_cast<float>(c.model);
        v[Engine::iLook] = c.look;
        EXPECT_EQ(e->latencyHint(v.data()), c.latency) << "model " << c.model << ", " << c.look << " ms at " << c.fs;
        EXPECT_EQ(e->latencySamples(), c.latency);

        // The first piece sets the running compressor to the same latency.
        e->prepare(c.fs, 512, 2);
        EXPECT_EQ(e->latencySamples(), 0);
        Stereo s(64);
        run(*e, s, 64, v);
        EXPECT_EQ(e->latencySamples(), c.latency);
    }
}

TEST(EngineLatency, AChangeOfPathPublishesTheNewLatencyAtOnce)
{
    auto e = prepared(48000);
    auto v = defaults();
    Stereo s(256);
    run(*e, s, 128, v);
    EXPECT_EQ(e->latencySamples(), 0);
    v[Engine::iModel] = 1;
    v[Engine::iLook] = 10;
    run(*e, s, 128, v);
    EXPECT_EQ(e->latencySamples(), 561);
    EXPECT_LT(e->crossFade(), 1.0);
}

// --- pieces, mono, cleaning ------------------------------------------------------------------------------------------

TEST(EngineProcess, AHostBlockIsRenderedInPiecesOf128)
{
    auto v = defaults();
    v[Engine::iModel] = 1;
    v[Engine::iLook] = 2;
    auto a = prepared(48000);
    auto b = prepared(48000);
    Stereo sa = generate(300, [](size_t i) { return 0.8f * static_cast<float>(std::sin(0.05 * i)); });
    Stereo sb = sa;
    run(*a, sa, 300, v);
    for (int offset : {0, 128, 256})
    {
        const int n = std::min(128, 300 - offset);
        b->render(sb.l.data() + offset, sb.r.data() + offset, n, v.data());
    }
    EXPECT_EQ(sa.l, sb.l);
    EXPECT_EQ(sa.r, sb.r);
}

TEST(EngineProcess, AMonoCallTakesTheLeftAsRight)
{
    auto v = defaults();
    v[Engine::iModel] = 4;
    v[Engine::iThr] = -30;
    v[Engine::iLook] = 3;
    auto mono = prepared(48000);
    auto stereo = prepared(48000);
    Stereo st = generate(2048, [](size_t i) { return 0.7f * static_cast<float>(std::sin(0.03 * i)); });
    std::vector<float> m = st.l;
    for (size_t start = 0; start < m.size(); start += 512)
    {
        float* one[1] = {m.data() + start};
        juce::AudioBuffer<float> buffer(one, 1, 512);
        mono->process(buffer, v.data(), qb::HostInfo{});
    }
    run(*stereo, st, 512, v);
    EXPECT_EQ(m, st.l);
}

TEST(EngineProcess, BadInputIsCleanedBeforeItReachesTheState)
{
    auto v = defaults();
    v[Engine::iBypass] = 1; // the output is the cleaned input (Clean: no delay)
    auto e = prepared(48000);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float in[] = {0.5f, nan, 100.0f, -100.0f, inf, -inf, 1e-30f, -0.25f};
    const float expected[] = {0.5f, 0.0f, 64.0f, -64.0f, 64.0f, -64.0f, 0.0f, -0.25f};
    Stereo s(8);
    for (size_t i = 0; i < 8; ++i) s.l[i] = s.r[i] = in[i];
    run(*e, s, 8, v);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(s.l[i], expected[i]) << "input " << in[i];
        EXPECT_EQ(s.r[i], expected[i]) << "input " << in[i];
    }

    // Compressing, the output stays finite and the state too.
    v[Engine::iBypass] = 0;
    v[Engine::iModel] = 1;
    Stereo noisy = generate(4096, [&](size_t i) { return i % 97 == 0 ? nan : (i % 89 == 0 ? inf : 0.5f); });
    run(*e, noisy, 256, v);
    for (size_t i = 0; i < noisy.size(); ++i) ASSERT_TRUE(std::isfinite(noisy.l[i]) && std::abs(noisy.l[i]) <= 64.0f);
}

// --- real-time safety ------------------------------------------------------------------------------------------------

TEST(EngineRealtime, ProcessNeverAllocatesWhateverTheBlockSizesAndChanges)
{
    auto e = prepared(48000);
    std::vector<float> l(4096), r(4096);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1, 4096);
    std::uniform_int_distribution<int> modelPick(0, 4);
    std::uniform_real_distribution<float> lookPick(0.0f, 20.0f), sample(-1.5f, 1.5f);
    auto v = defaults();
    v[Engine::iThr] = -30;
    v[Engine::iScf] = 120;
    e->latencyHint(v.data());
    juce::AudioBuffer<float> buffer; // a view over l and r, set up before counting
    float* chans[2] = {l.data(), r.data()};
    buffer.setDataToReferTo(chans, 2, 4096);

    std::uint64_t allocations = 0;
    for (int block = 0; block < 3000; ++block)
    {
        const int n = size(rng);
        for (int i = 0; i < n; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = sample(rng);
        if (block % 5 == 0) v[Engine::iModel] = static_cast<float>(modelPick(rng));
        if (block % 7 == 0) v[Engine::iLook] = lookPick(rng);
        v[Engine::iBypass] = block % 50 < 3 ? 1.0f : 0.0f;
        if (block % 300 == 0) e->message(juce::var()); // not an engine message: ignored
        qbtest::AllocationScope scope;
        buffer.setDataToReferTo(chans, block % 11 == 0 ? 1 : 2, n);
        e->process(buffer, v.data(), qb::HostInfo{});
        allocations += scope.allocations();
    }
    EXPECT_EQ(allocations, 0u);
}
} // namespace

namespace
{
// --- look-ahead hold -------------------------------------------------------------------------------------------------

struct RateBlock
{
    double fs;
    int block;
};

void PrintTo(const RateBlock& p, std::ostream* os) { *os << p.fs << " Hz, blocks of " << p.block; }

std::string rateBlockName(const testing::TestParamInfo<RateBlock>& info)
{
    return std::to_string(static_cast<int>(info.param.fs)) + "Hz_" + std::to_string(info.param.block);
}

class EngineAtRate : public testing::TestWithParam<RateBlock>
{
};

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, EngineAtRate,
                         testing::Values(RateBlock{44100, 64}, RateBlock{48000, 128}, RateBlock{48000, 1},
                                         RateBlock{48000, 300}, RateBlock{96000, 512}, RateBlock{192000, 4096}),
                         rateBlockName);

TEST_P(EngineAtRate, TheLookAheadHoldsAPeaksReductionUntilTheDelayedPeakComesOut)
{
    const auto [fs, block] = GetParam();
    auto v = defaults();
    v[Engine::iLook] = 10;
    v[Engine::iAtt] = 0.05f;
    v[Engine::iRel] = 10;
    v[Engine::iKnee] = 0;
    v[Engine::iAutoGain] = 0;
    auto e = prepared(fs);
    const int look = e->latencyHint(v.data());
    const size_t peak = static_cast<size_t>(fs / 10); // a single full-scale sample over a quiet bed
    Stereo s = generate(peak + static_cast<size_t>(2 * look) + 100, [&](size_t i) { return i == peak ? 1.0f : 0.01f; });
    run(*e, s, block, v);

    // 18 dB over at 3:1 asks for -12 dB; the gain has reached it when the peak comes out, look samples later.
    const double held = std::exp(-12.0 / comp::DB_PER_NEPER);
    const size_t out = peak + static_cast<size_t>(look);
    EXPECT_NEAR(s.l[out], held, held * 1e-3) << "the peak comes out at the held reduction";
    EXPECT_NEAR(s.l[out - 1], 0.01 * held, 0.01 * held * 1e-3) << "the gain is down before the peak comes out";
    EXPECT_NEAR(s.l[out - static_cast<size_t>(look) / 2], 0.01 * held, 0.01 * held * 1e-3);
    EXPECT_NEAR(s.l[peak - 1], 0.01, 1e-6) << "nothing is taken off before the peak is seen";
    // Once the peak is out the release begins.
    EXPECT_GT(s.l[out + static_cast<size_t>(look)], 0.01 * held * 1.5);
}

// --- cross-fades -----------------------------------------------------------------------------------------------------

TEST_P(EngineAtRate, AChangeOfModelCrossFadesOverTwentyMilliseconds)
{
    const auto [fs, block] = GetParam();
    auto e = prepared(fs);
    auto v = defaults();
    Stereo s(static_cast<size_t>(fs / 10));
    run(*e, s, block, v);
    ASSERT_EQ(e->crossFade(), 1.0);
    ASSERT_EQ(e->currentPath(), 0);

    // One sample at a time: the fade starts with the piece and lasts 0.02 fs samples.
    v[Engine::iModel] = 3;
    float x = 0.0f;
    int samples = 0;
    do
    {
        e->render(&x, nullptr, 1, v.data());
        ++samples;
    } while (e->crossFade() < 1.0 && samples < 100000);
    EXPECT_EQ(e->currentPath(), 1);
    EXPECT_EQ(e->path(1).id, 3);
    EXPECT_NEAR(samples, 0.02 * fs, 1.0);
}

TEST(EngineCrossFade, AChangeDuringAFadeWaitsForTheFadeToEnd)
{
    auto e = prepared(48000);
    auto v = defaults();
    Stereo s(128);
    run(*e, s, 128, v);

    v[Engine::iModel] = 1; // Clean -> VCA: first fade
    run(*e, s, 128, v);
    EXPECT_EQ(e->path(e->currentPath()).id, 1);
    v[Engine::iModel] = 4; // taken up only after the first fade
    int pieces = 1;
    while (e->crossFade() < 1.0)
    {
        EXPECT_EQ(e->path(e->currentPath()).id, 1) << "no change starts while a fade runs";
        run(*e, s, 128, v);
        ++pieces;
    }
    EXPECT_EQ(pieces, 8) << "960 samples of fade in pieces of 128";
    run(*e, s, 128, v); // the first piece after the fade starts the second one
    EXPECT_EQ(e->path(e->currentPath()).id, 4);
    EXPECT_LT(e->crossFade(), 1.0);
    EXPECT_EQ(e->latencySamples(), 81);

    // A change of look-ahead alone is a change of compressor too.
    while (e->crossFade() < 1.0) run(*e, s, 128, v);
    v[Engine::iLook] = 1;
    run(*e, s, 128, v);
    EXPECT_EQ(e->path(e->currentPath()).look, 48);
    EXPECT_EQ(e->latencySamples(), 48 + 81);
}

TEST(EngineCrossFade, TheFadeIsARaisedCosineFromTheOldPathToTheNew)
{
    // Clean with look-ahead 0 against look-ahead 1 ms at ratio 1: both paths pass the signal, the new one 48 samples
    // late, so the output during the fade is old + w (new - old) with w = 0.5 - 0.5 cos(pi xf).
    auto v = defaults();
    v[Engine::iRatio] = 1;
    v[Engine::iAutoGain] = 0;
    auto e = prepared(48000);
    const size_t change = 4096;
    Stereo s = generate(change + 2048, [](size_t i) { return 0.5f * static_cast<float>(std::sin(0.01 * i)); });
    const Stereo in = s;
    run(*e, s, 128, [&](size_t start) {
        static Values late = v;
        late[Engine::iLook] = 1;
        return start < change ? v.data() : late.data();
    });
    for (size_t i = 0; i < 1100; ++i)
    {
        const double xf = std::min(1.0, static_cast<double>(i + 1) / 960.0);
        const double w = 0.5 - 0.5 * std::cos(PI * xf);
        const double oldOut = in.l[change + i], newOut = in.l[change + i - 48];
        ASSERT_NEAR(s.l[change + i], oldOut + w * (newOut - oldOut), 1e-6) << "sample " << i << " of the fade";
    }
}

// --- glides ----------------------------------------------------------------------------------------------------------

TEST_P(EngineAtRate, MixGainBypassAndListenGlideWithoutJumps)
{
    const auto [fs, block] = GetParam();
    struct Case
    {
        const char* what;
        int index;
        float from, to;
        double outFrom, outTo; // output for a constant input of 0.1 before and after
        double power;          // the output moves as (1 - e^(-t / 20 ms))^power of the way
    };
    // The compressor stays idle (threshold 0 dB); only what glides moves the output. Bypass moves both the wet share
    // and the gain, so its remaining distance shrinks with the square of one glide.
    const Case cases[] = {
        {"output +12 dB", Engine::iOut, 0.0f, 12.0f, 0.1, 0.1 * std::pow(10.0, 12.0 / 20.0), 1},
        {"make-up -12 dB", Engine::iMakeup, 0.0f, -12.0f, 0.1, 0.1 * std::pow(10.0, -12.0 / 20.0), 1},
        {"mix to 0 with output -6 dB", Engine::iMix, 100.0f, 0.0f, 0.1 * std::pow(10.0, -6.0 / 20.0), 0.1, 1},
        {"bypass with output -6 dB", Engine::iBypass, 0.0f, 1.0f, 0.1 * std::pow(10.0, -6.0 / 20.0), 0.1, 2},
    };
    for (const auto& c : cases)
    {
        auto v = defaults();
        v[Engine::iThr] = 0;
        v[Engine::iAutoGain] = 0;
        if (c.index == Engine::iMix || c.index == Engine::iBypass)
            v[Engine::iOut] = -6;
        v[static_cast<size_t>(c.index)] = c.from;
        auto e = prepared(fs);
        const size_t blk = static_cast<size_t>(block);
        const size_t change = (static_cast<size_t>(fs / 20) + blk - 1) / blk * blk; // at a block's start
        Stereo s(change + static_cast<size_t>(fs / 2));
        std::fill(s.l.begin(), s.l.end(), 0.1f);
        std::fill(s.r.begin(), s.r.end(), 0.1f);
        Values after = v;
        after[static_cast<size_t>(c.index)] = c.to;
        run(*e, s, block, [&](size_t start) { return start < change ? v.data() : after.data(); });

        EXPECT_NEAR(s.l[change - 1], c.outFrom, 1e-6) << c.what;
        // 20 ms after the change the move is 1 - 1/e done (the time constant does not depend on the piece size).
        const size_t tau = static_cast<size_t>(0.02 * fs);
        const double done = (s.l[change + tau - 1] - c.outFrom) / (c.outTo - c.outFrom);
        EXPECT_NEAR(done, 1.0 - std::exp(-c.power), 0.02) << c.what << " after 20 ms";
        EXPECT_EQ(s.l.back(), static_cast<float>(c.outTo)) << c.what << " at the end (snapped)";
        // No step larger than the fastest an exponential of 20 ms can move.
        const double maxStep = c.power * std::abs(c.outTo - c.outFrom) / (0.02 * fs) * 1.05;
        for (size_t i = change; i < s.size(); ++i)
            ASSERT_LE(std::abs(s.l[i] - s.l[i - 1]), maxStep) << c.what << " at sample " << i - change;
    }
}
} // namespace
