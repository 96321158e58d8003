// The settings table (comp::PARAMS) against every form the program derives from it: the engine's value array
// positions, the full list of records, the Lite's host controls and the product's host parameters. The page's copies
// are compared with it in page-copies.test.js.
#include "Comp/Params.h"
#include "Comp/Engine.h"
#include "CompLite/FullParams.h"
#include "Job.h"
#include "QbShell/Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{
using I = comp::ParamIndices;

// The engine's names are the table's positions, and the full list's old names are the same positions.
static_assert(comp::Engine::iScf == I::iScf && comp::Engine::NUM_VALUES == comp::NUM_PARAMS);
static_assert(complite::FullIndex::model == I::iModel && complite::FullIndex::count == comp::NUM_PARAMS);

void expectSpecIsRow(const qb::ParamSpec& p, const comp::Param& row)
{
    SCOPED_TRACE(row.id);
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(row.kind));
    EXPECT_EQ(p.min, row.min);
    EXPECT_EQ(p.max, row.max);
    EXPECT_EQ(p.def, row.def);
    EXPECT_EQ(p.unit, comp::unitText(row.unit));
    EXPECT_EQ(p.choices, juce::StringArray(row.choices, row.numChoices));
    EXPECT_EQ(static_cast<int>(p.scale), static_cast<int>(row.curve));
    // The record's curve is the one its label implies, so hosts see what they would see from the label alone.
    auto fromLabel = p;
    fromLabel.scale = qb::ParamSpec::Auto;
    EXPECT_EQ(p.mapping(), fromLabel.mapping());
}

std::string text(float v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}
} // namespace

TEST(Params, TheFullListAndTheHostParametersCarryEveryFactOfTheTable)
{
    const auto full = complite::full();
    ASSERT_EQ(full.size(), static_cast<size_t>(comp::NUM_PARAMS));
    for (int i = 0; i < comp::NUM_PARAMS; ++i) expectSpecIsRow(full[static_cast<size_t>(i)], comp::PARAMS[i]);

    const auto config = qb::describePlugin();
    ASSERT_EQ(config.params.size(), static_cast<size_t>(comp::NUM_HOST_PARAMS));
    for (int h = 0; h < comp::NUM_HOST_PARAMS; ++h)
    {
        const auto& row = comp::PARAMS[comp::HOST_PARAMS[h]];
        EXPECT_EQ(row.host, h);
        expectSpecIsRow(config.params[static_cast<size_t>(h)], row);
    }
    // The host's bypass is the table's bypass toggle.
    const auto& bypass = comp::PARAMS[I::iBypass];
    EXPECT_EQ(&comp::bypassParam(), &bypass);
    EXPECT_EQ(config.bypassId, bypass.id);
    EXPECT_NE(bypass.host, comp::notShown);
    EXPECT_EQ(bypass.kind, comp::ParamKind::Toggle);
}

TEST(Params, TheModelSettingOffersTheModelTablesNamesInOrder)
{
    const auto& model = comp::PARAMS[I::iModel];
    ASSERT_EQ(model.numChoices, comp::NUM_MODELS);
    for (int i = 0; i < comp::NUM_MODELS; ++i) EXPECT_STREQ(model.choices[i], comp::MODELS[i].name);
    EXPECT_EQ(model.max, comp::NUM_MODELS - 1);
}

TEST(Params, QbcompsHelpGivesEachHostParametersRangeUnitAndDefault)
{
    for (const int i : comp::HOST_PARAMS)
    {
        const auto& row = comp::PARAMS[i];
        const juce::String name = juce::String("--") + row.id;
        const auto& options = qbcomp::options();
        const auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == name; });
        ASSERT_NE(option, options.end()) << name;
        std::string expected;
        if (row.kind == comp::ParamKind::Toggle)
            expected = std::string("(default ") + (row.def > 0.5f ? "on" : "off") + ")";
        else
        {
            const std::string unit = comp::unitText(row.unit);
            expected = text(row.min) + " to " + text(row.max) + (unit.empty() ? "" : " " + unit) + " (default " +
                       text(row.def) + ")";
        }
        EXPECT_TRUE(option->help.contains(expected))
            << name << ": \"" << option->help << "\" lacks \"" << expected << "\"";
    }
}
