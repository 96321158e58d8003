#include "CompLite/FullParams.h"

#include <gtest/gtest.h>

#include <set>

using qb::ParamSpec;

TEST(FullParams, SixteenSettingsInValueArrayOrderWithTheirRangesDefaultsAndCurves)
{
    struct Row
    {
        const char* id;
        const char* name;
        ParamSpec::Kind kind;
        float min, max, def;
        const char* unit;
        ParamSpec::Scale curve;
    };
    const Row rows[] = {
        {"thr", "Threshold", ParamSpec::Float, -60, 0, -18, "dB", ParamSpec::Decibel},
        {"ratio", "Ratio", ParamSpec::Float, 1, 20, 3, "", ParamSpec::Linear},
        {"att", "Attack", ParamSpec::Float, 0.05f, 250, 10, "ms", ParamSpec::Time},
        {"rel", "Release", ParamSpec::Float, 10, 2500, 120, "ms", ParamSpec::Time},
        {"knee", "Knee", ParamSpec::Float, 0, 24, 8, "dB", ParamSpec::Decibel},
        {"makeup", "Make-up", ParamSpec::Float, -12, 24, 0, "dB", ParamSpec::Decibel},
        {"range", "Range", ParamSpec::Float, 0, 60, 60, "dB", ParamSpec::Decibel},
        {"look", "Lookahead", ParamSpec::Float, 0, 20, 0, "ms", ParamSpec::Time},
        {"scf", "Side-chain low cut", ParamSpec::Float, 20, 500, 20, "Hz", ParamSpec::Frequency},
        {"link", "Stereo link", ParamSpec::Float, 0, 100, 100, "%", ParamSpec::Linear},
        {"mix", "Mix", ParamSpec::Float, 0, 100, 100, "%", ParamSpec::Linear},
        {"out", "Output", ParamSpec::Float, -24, 24, 0, "dB", ParamSpec::Decibel},
        {"model", "Model", ParamSpec::Choice, 0, 4, 0, "", ParamSpec::Linear},
        {"autoGain", "Auto gain", ParamSpec::Toggle, 0, 1, 1, "", ParamSpec::Linear},
        {"autoRel", "Auto release", ParamSpec::Toggle, 0, 1, 0, "", ParamSpec::Linear},
        {"bypass", "Bypass", ParamSpec::Toggle, 0, 1, 0, "", ParamSpec::Linear},
    };
    const auto list = complite::full();
    ASSERT_EQ(list.size(), std::size(rows));
    std::set<juce::String> ids;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& p = list[i];
        const auto& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.def, r.def);
        EXPECT_EQ(p.unit, r.unit);
        EXPECT_EQ(p.scale, ParamSpec::Auto);
        EXPECT_EQ(p.mapping(), r.curve);
        EXPECT_EQ(p.choices.isEmpty(), p.kind != ParamSpec::Choice);
        ids.insert(p.id);
    }
    EXPECT_EQ(ids.size(), list.size()) << "ids are unique";
    EXPECT_EQ(list[complite::FullIndex::model].choices, juce::StringArray({"Clean", "VCA", "FET", "Opto", "Vari-Mu"}));
    EXPECT_EQ(list[complite::FullIndex::bypass].id, "bypass");
    EXPECT_GT(list[complite::FullIndex::att].min, 0.05 - 1e-12) << "0.05 rounded to the nearest float";
}

TEST(FullParams, EveryCallBuildsAnIndependentEqualList)
{
    auto first = complite::full();
    first[0].def = 7.0f;
    first[12].choices.add("Extra");
    const auto second = complite::full();
    EXPECT_EQ(second[0].def, -18.0f);
    EXPECT_EQ(second[12].choices.size(), 5);
    const auto third = complite::full();
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i].id + second[i].name, third[i].id + third[i].name);
}
