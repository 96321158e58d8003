#include "EngineFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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

// --- reach: rings sized to what the settings can ask for -------------------------------------------------------------

TEST(EngineReach, RingsSizedToTheReachGiveTheSameOutputAndHoldNoMore)
{
    Engine::Reach none;
    none.lookMs = 0.0f;
    auto shortRings = std::make_unique<Engine>(none);
    shortRings->prepare(48000, 512, 2);
    auto full = prepared(48000);
    EXPECT_LE(shortRings->delayLength(), 512);
    EXPECT_EQ(full->delayLength(), 2048); // 20 ms at 48 kHz and the priming window

    // Every model, with a change of model (a cross-fade, colour priming) on the way: bit for bit the same.
    Stereo a =
        generate(48000, [](size_t i) { return 0.9f * static_cast<float>(std::sin(0.01 * i) * std::sin(3e-4 * i)); });
    Stereo b = a;
    const auto values = [](size_t start)
    {
        static Values v = defaults();
        v[Engine::iModel] = static_cast<float>((start / 8192) % comp::NUM_MODELS);
        return v.data();
    };
    run(*shortRings, a, 256, values);
    run(*full, b, 256, values);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);

    // Without colour in reach (no oversampler made), a model without colour still sounds the same.
    none.colour = false;
    auto plain = std::make_unique<Engine>(none);
    plain->prepare(48000, 512, 2);
    auto fullAgain = prepared(48000);
    Stereo c = generate(4096, [](size_t i) { return 0.7f * static_cast<float>(std::sin(0.02 * i)); });
    Stereo d = c;
    auto clean = defaults();
    run(*plain, c, 512, clean);
    run(*fullAgain, d, 512, clean);
    EXPECT_EQ(c.l, d.l);

    // A look-ahead beyond the reach is held to it.
    auto v = defaults();
    v[Engine::iLook] = 10;
    Stereo s(256);
    run(*shortRings, s, 256, v);
    EXPECT_EQ(shortRings->latencySamples(), 0);

    // The full reach at a high rate: the whole look-ahead fits.
    full->prepare(192000, 512, 2);
    EXPECT_GE(full->delayLength(), 3840 + Engine::PRIME_LEN + 1);
}

TEST(EngineLoad, ABlockOverrunsWhenItTakesLongerThanItLasts)
{
    struct Case
    {
        std::int64_t ticks, perSecond;
        int samples;
        double fs;
        bool overran;
    };
    const Case cases[] = {
        {0, 1000000, 480, 48000, false},          {10000, 1000000, 480, 48000, false}, // exactly its 10 ms
        {10001, 1000000, 480, 48000, true},       {1, 1000000000, 0, 48000, true},
        {2902494, 1000000000, 128, 44100, false}, {2902495, 1000000000, 128, 44100, true}};
    for (const auto& c : cases)
        EXPECT_EQ(Engine::overran(c.ticks, c.perSecond, c.samples, c.fs), c.overran)
            << c.ticks << " ticks for " << c.samples << " samples";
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

// The per-sample work is compiled twice, for the baseline instructions and for AVX; both must give the same bits
// whatever the model, settings and signal.
TEST(EngineProcess, TheAvxCodeGivesTheSameBitsAsTheBaselineCode)
{
    auto avx = prepared(48000);
    auto base = prepared(48000);
    base->useBaselineInstructions();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> size(1, 700), pick(0, 1000);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto v = defaults();
    std::vector<float> la(700), ra(700), lb(700), rb(700);
    double level = 0.5;
    for (int block = 0; block < 1500; ++block)
    {
        const int n = size(rng);
        if (block % 40 == 0) level = std::pow(10.0, -3.0 * (unit(rng) + 1.0) / 2.0) * 1.5; // -60 .. +3.5 dB
        for (int i = 0; i < n; ++i)
        {
            const size_t k = static_cast<size_t>(i);
            la[k] = lb[k] = static_cast<float>(level * std::sin(0.01 * (block * 700 + i)) + 0.1 * level * unit(rng));
            ra[k] = rb[k] = block % 9 == 0 ? la[k] : static_cast<float>(level * unit(rng));
        }
        if (block % 25 == 0)
        {
            v[Engine::iModel] = static_cast<float>(pick(rng) % 5);
            v[Engine::iLook] = static_cast<float>(pick(rng) % 3 * 4);
            v[Engine::iKnee] = static_cast<float>(pick(rng) % 2 * 8);
            v[Engine::iLink] = static_cast<float>(pick(rng) % 3 * 50);
            v[Engine::iScf] = pick(rng) % 2 == 0 ? 20.0f : 150.0f;
            v[Engine::iAutoRel] = static_cast<float>(pick(rng) % 2);
            v[Engine::iAtt] = 0.05f + static_cast<float>(pick(rng)) / 10.0f;
            v[Engine::iMix] = pick(rng) % 4 == 0 ? 60.0f : 100.0f;
        }
        if (block % 200 == 100)
        {
            juce::DynamicObject::Ptr msg = new juce::DynamicObject();
            msg->setProperty("type", "set");
            msg->setProperty("k", "listen");
            msg->setProperty("v", block % 400 == 100);
            avx->message(juce::var(msg.get()));
            base->message(juce::var(msg.get()));
        }
        float* ca[2] = {la.data(), ra.data()};
        float* cb[2] = {lb.data(), rb.data()};
        juce::AudioBuffer<float> ba(ca, 2, n), bb(cb, 2, n);
        avx->process(ba, v.data(), qb::HostInfo{});
        base->process(bb, v.data(), qb::HostInfo{});
        ASSERT_EQ(std::memcmp(la.data(), lb.data(), sizeof(float) * static_cast<size_t>(n)), 0) << "block " << block;
        ASSERT_EQ(std::memcmp(ra.data(), rb.data(), sizeof(float) * static_cast<size_t>(n)), 0) << "block " << block;
    }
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

void PrintTo(const RateBlock& p, std::ostream* os)
{
    *os << p.fs << " Hz, blocks of " << p.block;
}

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
    do {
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
    run(*e, s, 128,
        [&](size_t start)
        {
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
        if (c.index == Engine::iMix || c.index == Engine::iBypass) v[Engine::iOut] = -6;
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

namespace
{
// --- guards and the broken-piece reset -------------------------------------------------------------------------------

TEST(EngineGuards, ABrokenPieceIsSilencedAndTheEngineRecoversFromSilence)
{
    auto v = defaults();
    v[Engine::iModel] = 1; // VCA with look-ahead: hold rings, colour state and both delay lines are in play
    v[Engine::iLook] = 2;
    v[Engine::iAutoGain] = 0;
    v[Engine::iThr] = -30;
    auto sine = [](size_t i) { return 0.8f * static_cast<float>(std::sin(0.02 * static_cast<double>(i))); };

    auto e = prepared(48000);
    Stereo before = generate(48000, sine);
    run(*e, before, 128, v);
    ASSERT_GT(e->memory(), 0.1);
    const Engine::Path& p = e->path(e->currentPath());
    const int id = p.id, look = p.look, lat = e->latencySamples();

    // A threshold that is not a number poisons the gain once the held reductions have passed; those samples come
    // out as zeros.
    Values bad = v;
    bad[Engine::iThr] = std::numeric_limits<float>::quiet_NaN();
    Stereo broken = generate(128, sine);
    run(*e, broken, 128, bad);
    for (size_t i = 0; i < broken.size(); ++i) ASSERT_TRUE(std::isfinite(broken.l[i])) << i;
    EXPECT_EQ(broken.l.back(), 0.0f);
    EXPECT_EQ(broken.r.back(), 0.0f);
    EXPECT_EQ(e->memory(), 0.0);
    EXPECT_EQ(e->crossFade(), 1.0);
    EXPECT_EQ(e->path(e->currentPath()).id, id);
    EXPECT_EQ(e->path(e->currentPath()).look, look);
    EXPECT_EQ(e->latencySamples(), lat);
    for (const auto& ch : e->path(e->currentPath()).ch)
    {
        EXPECT_EQ(ch.g, 0.0);
        EXPECT_EQ(ch.ms, 0.0);
        EXPECT_EQ(ch.qt - ch.qh, 0);
    }

    // From here on it sounds exactly like an engine that starts from silence.
    auto fresh = prepared(48000);
    Stereo a = generate(9600, sine), b = a;
    run(*e, a, 128, v);
    run(*fresh, b, 128, v);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

TEST(EngineGuards, ANonFiniteGlideTargetIsReplacedAfterTheBrokenPiece)
{
    auto v = defaults();
    v[Engine::iAutoGain] = 0;
    auto e = prepared(48000);
    Stereo s = generate(1024, [](size_t) { return 0.1f; });
    run(*e, s, 128, v);
    Values bad = v;
    bad[Engine::iMix] = std::numeric_limits<float>::infinity();
    Stereo broken = generate(128, [](size_t) { return 0.1f; });
    run(*e, broken, 128, bad);
    EXPECT_EQ(broken.l.back(), 0.0f);
    // The mix is back at 1 and glides nowhere: the engine sounds like one that starts from silence.
    auto fresh = prepared(48000);
    Stereo after = generate(1024, [](size_t) { return 0.1f; }), expected = after;
    run(*e, after, 128, v);
    run(*fresh, expected, 128, v);
    EXPECT_EQ(after.l, expected.l);
}

// --- meters and the report -------------------------------------------------------------------------------------------

juce::var reportOf(Engine& e)
{
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    e.report(*o);
    return holder;
}

int recordsIn(const juce::var& report)
{
    const auto* post = report["post"].getArray();
    return post == nullptr ? 0 : post->size();
}

TEST(EngineReport, AReportWithoutAudioIsNotLiveAndCarriesNoMeters)
{
    auto e = prepared(44100);
    auto first = reportOf(*e);
    EXPECT_FALSE(static_cast<bool>(first["live"]));
    EXPECT_EQ(static_cast<double>(first["sr"]), 44100.0);
    EXPECT_FALSE(first.getDynamicObject()->hasProperty("post"));

    auto v = defaults();
    Stereo s(512);
    run(*e, s, 512, v);
    EXPECT_TRUE(static_cast<bool>(reportOf(*e)["live"]));
    auto again = reportOf(*e);
    EXPECT_FALSE(static_cast<bool>(again["live"]));
    EXPECT_FALSE(again.getDynamicObject()->hasProperty("post"));
}

TEST(EngineReport, MeterRecordsCoverTwoPiecesAndCarryTheLevels)
{
    auto v = defaults();
    v[Engine::iModel] = 1;
    auto e = prepared(48000);
    e->latencyHint(v.data());

    // A single 100-sample piece writes no record.
    Stereo shortBlock = generate(100, [](size_t) { return 0.5f; });
    run(*e, shortBlock, 100, v);
    EXPECT_EQ(recordsIn(reportOf(*e)), 0);

    e->prepare(48000, 512, 2);
    Stereo s = generate(1024, [](size_t i) { return i % 2 ? 0.5f : -0.25f; });
    run(*e, s, 128, v); // eight pieces: four records
    auto rep = reportOf(*e);
    ASSERT_EQ(recordsIn(rep), 4);
    for (const auto& rec : *rep["post"].getArray())
    {
        EXPECT_EQ(rec["type"].toString(), "meter");
        EXPECT_EQ(static_cast<int>(rec["span"]), 256);
        EXPECT_EQ(static_cast<double>(rec["inPk"]), 0.5);
        EXPECT_GT(static_cast<double>(rec["outPk"]), 0.0);
        EXPECT_LE(static_cast<double>(rec["gr"]), 0.0);
        EXPECT_EQ(static_cast<int>(rec["latency"]), 81);
        EXPECT_TRUE(rec.getDynamicObject()->hasProperty("load"));
        EXPECT_GE(static_cast<int>(rec["overruns"]), 0); // measured: a loaded machine may see one
    }
    // -6 dB peaks over a -18 dB threshold at 3:1 (VCA, rms): some reduction shows.
    EXPECT_LT(static_cast<double>((*rep["post"].getArray())[3]["gr"]), -1.0);
}

TEST(EngineReport, ReportsEveryThirtyThreeMillisecondsCarrySixOrSevenRecords)
{
    auto v = defaults();
    auto e = prepared(48000);
    const size_t perReport = static_cast<size_t>(0.033 * 48000); // 1584 samples
    size_t done = 0, total = 0;
    Stereo block(128);
    reportOf(*e);
    for (int r = 0; r < 30; ++r)
    {
        while (done < (static_cast<size_t>(r) + 1) * perReport)
        {
            run(*e, block, 128, v);
            done += 128;
        }
        const int n = recordsIn(reportOf(*e));
        EXPECT_TRUE(n == 6 || n == 7) << "report " << r << " carried " << n;
        total += static_cast<size_t>(n);
    }
    EXPECT_EQ(total, done / 256);
}

TEST(EngineReport, AfterTwoSecondsWithoutReportsOnlyTheNewest48AreHandedOn)
{
    auto v = defaults();
    v[Engine::iBypass] = 1;
    auto e = prepared(48000);
    // Each record's input peak tells which record it is: record k carries k / 1000.
    const size_t records = 375; // 2 s at 48 kHz
    Stereo s = generate(records * 256, [](size_t i) { return static_cast<float>(i / 256 + 1) / 1000.0f; });
    run(*e, s, 512, v);
    auto rep = reportOf(*e);
    ASSERT_EQ(recordsIn(rep), 48);
    const auto& post = *rep["post"].getArray();
    for (int k = 0; k < 48; ++k)
        EXPECT_FLOAT_EQ(static_cast<float>(static_cast<double>(post[k]["inPk"])),
                        static_cast<float>(records - 48 + static_cast<size_t>(k) + 1) / 1000.0f)
            << "record " << k << ", oldest first";

    Stereo more = generate(3 * 256, [](size_t) { return 0.9f; });
    run(*e, more, 256, v);
    auto next = reportOf(*e);
    ASSERT_EQ(recordsIn(next), 3);
    EXPECT_FLOAT_EQ(static_cast<float>(static_cast<double>((*next["post"].getArray())[0]["inPk"])), 0.9f);
}

// The hosts' meters read the records made since their own cursor, folded, and leave them to the page's report; a reader
// fallen more than a ring behind sees the newest RING_LEN records.
TEST(EngineReport, LevelsSinceFoldsTheNewRecordsAndLeavesThemToTheReport)
{
    auto v = defaults();
    auto e = prepared(48000);
    std::int64_t cursor = 0;
    qb::Engine::Levels levels;
    EXPECT_FALSE(e->levelsSince(cursor, levels));

    // Loud, then quiet: 16 records, the deepest gain change and the highest peak early on.
    Stereo s = generate(16 * 256, [](size_t i) { return (i < 2048 ? 0.9f : 0.05f) * (i % 2 ? 1.0f : -1.0f); });
    run(*e, s, 4096, v);
    ASSERT_TRUE(e->levelsSince(cursor, levels));
    EXPECT_FALSE(e->levelsSince(cursor, levels)) << "the cursor moved on";
    auto rep = reportOf(*e);
    ASSERT_EQ(recordsIn(rep), 16) << "the page still gets every record";
    qb::Engine::Levels folded;
    for (const auto& rec : *rep["post"].getArray())
    {
        folded.inPeak = std::max(folded.inPeak, static_cast<float>(static_cast<double>(rec["inPk"])));
        folded.outPeak = std::max(folded.outPeak, static_cast<float>(static_cast<double>(rec["outPk"])));
        folded.gainReduction = std::min(folded.gainReduction, static_cast<float>(static_cast<double>(rec["gr"])));
    }
    EXPECT_EQ(levels.inPeak, folded.inPeak);
    EXPECT_EQ(levels.outPeak, folded.outPeak);
    EXPECT_EQ(levels.gainReduction, folded.gainReduction);
    EXPECT_LT(levels.gainReduction, -3.0f);

    // 100 records, the first the loudest, record k of the rest carrying k / 1000: only the newest 64 are folded.
    Stereo more = generate(100 * 256, [](size_t i) { return i < 256 ? 0.9f : static_cast<float>(i / 256) / 1000.0f; });
    run(*e, more, 512, v);
    ASSERT_TRUE(e->levelsSince(cursor, levels));
    EXPECT_FLOAT_EQ(levels.inPeak, 99.0f / 1000.0f);
}

// --- messages and side-chain listen ----------------------------------------------------------------------------------

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, val] : props) o->setProperty(k, val);
    return juce::var(o);
}

TEST(EngineMessage, OnlyTheListenMessageSwitchesListen)
{
    struct Case
    {
        const char* what;
        juce::var msg;
        bool listenAfter; // starting from on
    };
    const Case cases[] = {
        {"v true", object({{"type", "set"}, {"k", "listen"}, {"v", true}}), true},
        {"v false", object({{"type", "set"}, {"k", "listen"}, {"v", false}}), false},
        {"v 0", object({{"type", "set"}, {"k", "listen"}, {"v", 0}}), false},
        {"v missing", object({{"type", "set"}, {"k", "listen"}}), false},
        {"another setting", object({{"type", "set"}, {"k", "thr"}, {"v", false}}), true},
        {"another type", object({{"type", "get"}, {"k", "listen"}, {"v", false}}), true},
        {"not an object", juce::var("set"), true},
        {"nothing", juce::var(), true},
    };
    for (const auto& c : cases)
    {
        auto e = prepared(48000);
        e->message(object({{"type", "set"}, {"k", "listen"}, {"v", true}}));
        e->message(c.msg);
        // Listen shows in the sound: with it on the output is the side-chain (here the input, not delayed), with it
        // off the output is the compressed signal delayed by the look-ahead.
        auto v = defaults();
        v[Engine::iLook] = 1;
        v[Engine::iRatio] = 1;
        v[Engine::iAutoGain] = 0;
        Stereo s = generate(24000, [](size_t i) { return static_cast<float>(i % 1000) / 1000.0f; });
        const Stereo in = s;
        run(*e, s, 480, v);
        const size_t last = s.size() - 1;
        EXPECT_EQ(s.l[last], c.listenAfter ? in.l[last] : in.l[last - 48]) << c.what;
    }
}

TEST(EngineListen, TheSideChainFilterStartsAboveItsLowestSetting)
{
    struct Case
    {
        float scf;
        bool filtered;
    };
    const Case cases[] = {{20.0f, false}, {20.5f, false}, {21.0f, true}, {500.0f, true}};
    for (const auto& c : cases)
    {
        auto v = defaults();
        v[Engine::iScf] = c.scf;
        auto e = prepared(48000);
        e->message(object({{"type", "set"}, {"k", "listen"}, {"v", true}}));
        Stereo s = generate(48000, [](size_t) { return 0.5f; }); // DC: a high-pass takes it away
        run(*e, s, 512, v);
        if (c.filtered)
            EXPECT_NEAR(s.l.back(), 0.0f, 1e-4) << "scf " << c.scf;
        else
            EXPECT_EQ(s.l.back(), 0.5f) << "scf " << c.scf;
    }

    // Above 0.45 fs the filter is made for 0.45 fs.
    Stereo results[2];
    const float scfs[2] = {21600.0f, 30000.0f};
    for (int k = 0; k < 2; ++k)
    {
        auto v = defaults();
        v[Engine::iScf] = scfs[k];
        auto e = prepared(48000);
        e->message(object({{"type", "set"}, {"k", "listen"}, {"v", true}}));
        results[k] =
            generate(4800, [](size_t i) { return static_cast<float>(std::sin(2.5 * static_cast<double>(i))); });
        run(*e, results[k], 256, v);
    }
    EXPECT_EQ(results[0].l, results[1].l);
}

TEST(EngineBypass, BypassOnGivesTheInputDelayedByTheLatency)
{
    auto v = defaults();
    v[Engine::iModel] = 1;
    v[Engine::iLook] = 10;
    v[Engine::iThr] = -40;
    auto e = prepared(48000);
    const int lat = e->latencyHint(v.data());
    ASSERT_EQ(lat, 561);
    Stereo s =
        generate(48000, [](size_t i) { return 0.9f * static_cast<float>(std::sin(0.07 * static_cast<double>(i))); });
    const Stereo in = s;
    run(*e, s, 256,
        [&](size_t start)
        {
            static Values byp = v;
            byp[Engine::iBypass] = 1;
            return start < 9600 ? v.data() : byp.data();
        });
    for (size_t i = 24000; i < s.size(); ++i)
    {
        ASSERT_EQ(s.l[i], in.l[i - 561]) << i;
        ASSERT_EQ(s.r[i], in.r[i - 561]) << i;
    }
}

// --- memory of compression -------------------------------------------------------------------------------------------

TEST(EngineMemory, MemoryChargesUnderDeepReductionAndDrainsSlowly)
{
    auto v = defaults();
    v[Engine::iThr] = -60;
    v[Engine::iRatio] = 20;
    v[Engine::iAtt] = 0.1f;
    auto e = prepared(48000);
    Stereo loud = generate(static_cast<size_t>(1.2 * 48000), [](size_t) { return 1.0f; }); // 57 dB of reduction
    run(*e, loud, 128, v);
    EXPECT_NEAR(e->memory(), 1.0 - std::exp(-1.0), 0.01) << "charges with a 1.2 s time constant";
    const double charged = e->memory();
    Stereo quiet(static_cast<size_t>(3 * 48000));
    v[Engine::iRel] = 10;
    run(*e, quiet, 128, v);
    EXPECT_NEAR(e->memory(), charged * std::exp(-1.0), 0.01) << "drains with a 3 s time constant";
}
} // namespace

namespace
{
// --- colour ----------------------------------------------------------------------------------------------------------

TEST(EngineColour, OddColourSettlesOnTheSoftCurveOfAConstant)
{
    struct Case
    {
        int model;
        float in;
        double expected;
    };
    // At ratio 1 nothing is taken off: the output is y / sqrt(1 + amount y^2) of the constant y, 81 samples late.
    const Case cases[] = {{2, 1.0f, 1.0 / std::sqrt(1.15)},
                          {1, 1.0f, 1.0 / std::sqrt(1.03)},
                          {2, -0.5f, -0.5 / std::sqrt(1.0 + 0.15 * 0.25)},
                          {2, 0.0f, 0.0},
                          {1, 0.0f, 0.0},
                          {4, 0.0f, 0.0}};
    for (const auto& c : cases)
    {
        auto v = defaults();
        v[Engine::iModel] = static_cast<float>(c.model);
        v[Engine::iRatio] = 1;
        auto e = prepared(48000);
        Stereo s = generate(9600, [&](size_t) { return c.in; });
        run(*e, s, 512, v);
        if (c.in == 0.0f)
        {
            for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s.l[i], 0.0f) << "silence stays silent, model " << c.model;
            continue;
        }
        EXPECT_NEAR(s.l.back(), c.expected, 1e-5) << comp::MODELS[c.model].name << " with " << c.in;
    }
}

TEST(EngineColour, TheEvenColoursDCDecaysWithThirtyMilliseconds)
{
    auto v = defaults();
    v[Engine::iModel] = 4; // Vari-Mu: drive 0.05 * 0.4 without reduction, so 0.02 u^2
    v[Engine::iRatio] = 1;
    const double fs = 48000;
    auto e = prepared(fs);
    Stereo s = generate(static_cast<size_t>(fs), [](size_t) { return 0.5f; });
    run(*e, s, 256, v);
    const size_t onset = 81;
    auto excess = [&](double ms) { return s.l[onset + static_cast<size_t>(ms * 0.001 * fs)] - 0.5; };
    EXPECT_NEAR(excess(5), 0.005 * std::exp(-5.0 / 30.0), 2e-4) << "the square's DC, 0.02 * 0.25, then decaying";
    EXPECT_NEAR(excess(50) / excess(20), std::exp(-1.0), 0.01) << "30 ms time constant";
    EXPECT_NEAR(s.l.back(), 0.5, 1e-6) << "back at the delayed compressed value";
}

TEST(EngineColour, APathSwitchedToColourStartsAsIfItHadAlwaysRun)
{
    // At ratio 1 the gains are 0 dB in every model, so a path switched from Clean to VCA must from its first sample
    // sound like a VCA that ran all along; during the fade the output is Clean + w (VCA - Clean).
    auto v = defaults();
    v[Engine::iRatio] = 1;
    Values vca = v;
    vca[Engine::iModel] = 1;
    const size_t change = 9600;
    auto sine = [](size_t i) { return 0.5f * static_cast<float>(std::sin(2.0 * PI * 1000.0 / 48000.0 * i)); };

    auto always = prepared(48000);
    Stereo a = generate(change + 2000, sine);
    run(*always, a, 128, vca);

    auto switched = prepared(48000);
    Stereo b = generate(change + 2000, sine);
    const Stereo in = b;
    run(*switched, b, 128, [&](size_t start) { return start < change ? v.data() : vca.data(); });

    for (size_t i = 0; i < 2000; ++i)
    {
        const double xf = std::min(1.0, static_cast<double>(i + 1) / 960.0);
        const double w = 0.5 - 0.5 * std::cos(PI * xf);
        const double clean = in.l[change + i];
        ASSERT_NEAR(b.l[change + i], clean + w * (a.l[change + i] - clean), 1e-6) << "sample " << i << " after";
    }
}
} // namespace

namespace
{
TEST(EngineReport, TheLoadIsMeasuredOverAtLeastASecondOfAudio)
{
    auto v = defaults();
    v[Engine::iModel] = 1;
    auto e = prepared(48000);
    Stereo s =
        generate(47616, [](size_t i) { return 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i))); });
    // The load is the time spent in the blocks over the audio they held: at most the time the calls took from outside
    // over the audio (the first second and one block). How fast that is depends on the machine and what else it runs.
    const auto start = std::chrono::steady_clock::now();
    run(*e, s, 512, v);
    auto before = reportOf(*e);
    EXPECT_EQ(static_cast<double>((*before["post"].getArray())[0]["load"]), 0.0) << "not a second yet";
    Stereo more(1024);
    run(*e, more, 512, v);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double load = (*reportOf(*e)["post"].getArray())[0]["load"];
    EXPECT_GT(load, 0.0);
    EXPECT_LE(load, spent / (48128.0 / 48000.0) * 1.001 + 1e-6) << "the time in the blocks, over " << spent << " s";
}

TEST(EnginePrepare, PreparingAgainStartsTheSoundFromSilenceAndKeepsTheMeterRing)
{
    auto v = defaults();
    v[Engine::iModel] = 2;
    auto e = prepared(48000);
    Stereo s = generate(1024, [](size_t) { return 0.8f; });
    run(*e, s, 128, v); // four records, not reported
    e->prepare(96000, 256, 2);
    EXPECT_EQ(e->latencySamples(), 0);
    EXPECT_EQ(e->memory(), 0.0);
    EXPECT_EQ(e->sampleRate(), 96000.0);
    auto rep = reportOf(*e);
    EXPECT_EQ(recordsIn(rep), 4) << "records written before a prepare are still handed on";

    // The first piece after it takes over the settings again; the sound matches a new engine's.
    auto fresh = prepared(96000);
    Stereo a =
        generate(4096, [](size_t i) { return 0.5f * static_cast<float>(std::sin(0.02 * static_cast<double>(i))); });
    Stereo b = a;
    run(*e, a, 256, v);
    run(*fresh, b, 256, v);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(e->latencySamples(), 81);
}
} // namespace

namespace
{
TEST(EngineSteadyState, EveryModelSettlesOnItsGainComputersReductionOfAConstant)
{
    // A constant of 0.5 (-6.02 dB) at -18 dB / 3:1: 11.98 dB over, above every model's knee. Peak and rms detectors
    // read the same level from a constant; the FET's feedback settles where its output stands for the same input
    // level; Vari-Mu's ratio is progressive. The odd colour then bends the compressed constant.
    const double level = 20.0 * std::log10(0.5);
    for (int model = 0; model < comp::NUM_MODELS; ++model)
    {
        const comp::Model& m = comp::MODELS[model];
        auto v = defaults();
        v[Engine::iModel] = static_cast<float>(model);
        v[Engine::iKnee] = 0;
        v[Engine::iAutoGain] = 0;
        auto e = prepared(48000);
        Stereo s = generate(3 * 48000, [](size_t) { return 0.5f; });
        run(*e, s, 512, v);

        const double g = comp::reduction(m, level, -18, 3, 0, 60); // the FET's fixed point is the same
        const double y = 0.5 * std::exp(g / comp::DB_PER_NEPER);
        const double expected = m.colour == comp::colourOdd ? y / std::sqrt(1.0 + m.amount * y * y) : y;
        EXPECT_NEAR(20.0 * std::log10(s.l.back() / expected), 0.0, 0.01)
            << m.name << ": " << g << " dB expected, output " << s.l.back() << " for " << expected;
    }
}
} // namespace
