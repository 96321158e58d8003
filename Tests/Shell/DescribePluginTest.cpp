// This product's description: its size, flags and engines (its host parameters are compared with the settings table in
// Tests/Records/ParamsTest.cpp).
#include "QbShell/Config.h"

#include <gtest/gtest.h>

// Checks both descriptions field by field, then checks that they agree with each other.
TEST(DescribePlugin, TwoCallsGiveTheSameDescription)
{
    const auto a = qb::describePlugin();
    const auto b = qb::describePlugin();
    for (const auto* c : {&a, &b})
    {
        EXPECT_EQ(c->width, 900);
        EXPECT_EQ(c->height, 560);
        EXPECT_EQ(c->bypassId, "bypass");
        EXPECT_TRUE(c->engineBypass);
        EXPECT_FALSE(c->sidechain || c->wantsMidi || c->instrument || c->midiEffect);
        EXPECT_TRUE(static_cast<bool>(c->makeEngine));
        EXPECT_EQ(c->resourceCount, 15) << "the page's files";
        EXPECT_NE(c->resourceNames, nullptr);
        EXPECT_NE(c->namedResource, nullptr);
        EXPECT_NE(c->resourceFilename, nullptr);
    }
    // Both calls hand out the same resource-name table pointer.
    EXPECT_EQ(a.resourceNames, b.resourceNames);
    ASSERT_EQ(a.params.size(), b.params.size());
    // The host parameters must come in the same order each time, so a host's saved automation
    // keeps pointing at the same parameters.
    for (size_t i = 0; i < a.params.size(); ++i) EXPECT_EQ(a.params[i].id, b.params[i].id);
}

// Each makeEngine call must return a distinct engine. The two are prepared with different rates
// and block sizes, then each runs a block of silence, to show that one engine's setup does not
// stop the other from running.
TEST(DescribePlugin, EachEngineIsNewAndIndependent)
{
    const auto c = qb::describePlugin();
    auto a = c.makeEngine();
    auto b = c.makeEngine();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());

    // The value array is built from the description's own parameter defaults, in the description's
    // order.
    std::vector<float> values;
    for (const auto& p : c.params) values.push_back(p.def);
    a->prepare(48000.0, 64, 2);
    b->prepare(96000.0, 32, 2);
    juce::AudioBuffer<float> x(2, 64), y(2, 32);
    x.clear();
    y.clear();
    a->process(x, values.data(), qb::HostInfo{});
    b->process(y, values.data(), qb::HostInfo{});
    // At the defaults, this engine reports no tail and saves no state, the same as the interface's
    // defaults.
    EXPECT_EQ(a->tailSeconds(values.data()), 0.0);
    EXPECT_TRUE(a->saveState().isEmpty());
}
