/*
 * Runs the engine that complite::makeLiteEngine builds with the host parameters at their defaults.
 * Each call must give a separate engine with no latency, no tail and empty saved state. Only an
 * engine that was fed audio reports itself live, and processing allocates nothing even when the
 * values change between blocks.
 */
#include "CompLite/LiteFactory.h"

#include "Comp/Params.h"

#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
// The host parameters' defaults, in host order.
const auto hostDefaults = []
{
    // Entry h is the default of the full parameter that host parameter h maps to through
    // HOST_PARAMS.
    std::array<float, comp::NUM_HOST_PARAMS> values{};
    for (int h = 0; h < comp::NUM_HOST_PARAMS; ++h)
        values[static_cast<size_t>(h)] = comp::PARAMS[comp::HOST_PARAMS[h]].def;
    return values;
}();

juce::AudioBuffer<float> loudBlock()
{
    juce::AudioBuffer<float> b(2, 512);
    // A sine of amplitude 0.9, advancing 0.05 radians per sample, on both channels.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i) b.setSample(c, i, 0.9f * std::sin(0.05f * static_cast<float>(i)));
    return b;
}
} // namespace

TEST(LiteFactory, MakesIndependentEnginesThatRunTheProductsFixedSettings)
{
    auto a = complite::makeLiteEngine();
    auto b = complite::makeLiteEngine();
    ASSERT_NE(a.get(), b.get());
    for (auto* e : {a.get(), b.get()})
    {
        e->prepare(48000.0, 512, 2);
        EXPECT_EQ(e->latencyHint(hostDefaults.data()), 0) << "Clean without look-ahead";
        EXPECT_EQ(e->latencySamples(), 0);
        EXPECT_EQ(e->tailSeconds(hostDefaults.data()), 0.0);
        EXPECT_TRUE(e->saveState().isEmpty());
    }

    auto block = loudBlock();
    for (int i = 0; i < 8; ++i) a->process(block, hostDefaults.data(), qb::HostInfo{});

    juce::DynamicObject ra, rb;
    a->report(ra);
    b->report(rb);
    EXPECT_TRUE(static_cast<bool>(ra.getProperty("live")));
    EXPECT_TRUE(ra.hasProperty("post"));
    EXPECT_FALSE(static_cast<bool>(rb.getProperty("live"))) << "the second engine heard nothing";
    EXPECT_FALSE(rb.hasProperty("post"));
}

TEST(LiteFactory, TheProductsEngineProcessesWithoutAllocating)
{
    auto e = complite::makeLiteEngine();
    e->prepare(44100.0, 512, 2);
    e->latencyHint(hostDefaults.data());
    auto block = loudBlock();
    const float moved[] = {-40, 10, 0.05f, 10, 6, 1};
    qbtest::AllocationScope scope;
    // Even blocks use the defaults and odd ones the moved values, so the settings change on every
    // block.
    for (int i = 0; i < 50; ++i) e->process(block, i % 2 == 0 ? hostDefaults.data() : moved, qb::HostInfo{});
    EXPECT_EQ(scope.allocations(), 0u);
}
