// This product's description: its size, its six host parameters copied from the full list, its flags and engines.
#include "QbShell/Config.h"

#include "CompLite/FullParams.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(a.resourceNames, b.resourceNames);
    ASSERT_EQ(a.params.size(), b.params.size());
    for (size_t i = 0; i < a.params.size(); ++i) EXPECT_EQ(a.params[i].id, b.params[i].id);
}

TEST(DescribePlugin, TheSixHostParametersAreTheFullListsEntriesWhole)
{
    const auto c = qb::describePlugin();
    const auto full = complite::full();
    const struct
    {
        const char* id;
        const char* name;
        size_t fullIndex;
        qb::ParamSpec::Kind kind;
        float min, max, def;
        const char* unit;
    } expected[] = {
        {"thr", "Threshold", 0, qb::ParamSpec::Float, -60, 0, -18, "dB"},
        {"ratio", "Ratio", 1, qb::ParamSpec::Float, 1, 20, 3, ""},
        {"att", "Attack", 2, qb::ParamSpec::Float, 0.05f, 250, 10, "ms"},
        {"rel", "Release", 3, qb::ParamSpec::Float, 10, 2500, 120, "ms"},
        {"out", "Output", 11, qb::ParamSpec::Float, -24, 24, 0, "dB"},
        {"bypass", "Bypass", 15, qb::ParamSpec::Toggle, 0, 1, 0, ""},
    };
    ASSERT_EQ(c.params.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& p = c.params[i];
        const auto& e = expected[i];
        const auto& f = full[e.fullIndex];
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.name, e.name) << e.id;
        EXPECT_EQ(p.kind, e.kind) << e.id;
        EXPECT_FLOAT_EQ(p.min, e.min) << e.id;
        EXPECT_FLOAT_EQ(p.max, e.max) << e.id;
        EXPECT_FLOAT_EQ(p.def, e.def) << e.id;
        EXPECT_EQ(p.unit, e.unit) << e.id;
        // Copied whole from the full list.
        EXPECT_EQ(p.id, f.id);
        EXPECT_EQ(p.name, f.name);
        EXPECT_EQ(p.scale, f.scale);
        EXPECT_EQ(p.choices, f.choices);
    }
}

TEST(DescribePlugin, EachEngineIsNewAndIndependent)
{
    const auto c = qb::describePlugin();
    auto a = c.makeEngine();
    auto b = c.makeEngine();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());

    std::vector<float> values;
    for (const auto& p : c.params) values.push_back(p.def);
    a->prepare(48000.0, 64, 2);
    b->prepare(96000.0, 32, 2);
    juce::AudioBuffer<float> x(2, 64), y(2, 32);
    x.clear();
    y.clear();
    a->process(x, values.data(), qb::HostInfo{});
    b->process(y, values.data(), qb::HostInfo{});
    EXPECT_EQ(a->tailSeconds(values.data()), 0.0);
    EXPECT_TRUE(a->saveState().isEmpty());
}
