/*
 * Checks the Lite's table, which maps the host controls onto the full engine's value array. At the
 * host defaults, the full array must equal the settings table's defaults. Moving one control must
 * change only the full entries that name it as their host control.
 */
#include "CompLite/LiteTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The array is filled with -1000 first, so any entry that build leaves unwritten shows up as -1000
// and fails the comparison.
std::vector<float> fullArrayFor(const std::vector<float>& hostValues)
{
    const auto lite = complite::liteTable();
    std::vector<float> full(lite.fixed.size(), -1000.0f);
    lite.build(hostValues.data(), full.data());
    return full;
}

std::vector<float> tableDefaults()
{
    std::vector<float> values;
    for (const auto& p : comp::PARAMS) values.push_back(p.def);
    return values;
}

// Gives one value per host parameter, in HOST_PARAMS order, which is the order build reads
// hostValues in.
std::vector<float> hostDefaults()
{
    std::vector<float> host;
    for (const int i : comp::HOST_PARAMS) host.push_back(comp::PARAMS[i].def);
    return host;
}
} // namespace

TEST(LiteTable, AtTheHostDefaultsEverySettingHoldsItsDefault)
{
    // The product's fixed choices (Clean, auto gain on, auto release off) are the full engine's defaults.
    EXPECT_EQ(fullArrayFor(hostDefaults()), tableDefaults());
}

TEST(LiteTable, EachHostControlChangesOnlyItsOwnFullEntry)
{
    const auto base = fullArrayFor(hostDefaults());
    // One moved value per Lite control, in control order. The ASSERT keeps this list as long as
    // the control count, so moved[c] never reads past its end.
    const float moved[] = {-30, 8, 0.5f, 900, 6, 1};
    ASSERT_EQ(std::size(moved), static_cast<size_t>(complite::numLiteControls));
    for (int c = 0; c < complite::numLiteControls; ++c)
    {
        auto host = hostDefaults();
        host[static_cast<size_t>(c)] = moved[c];
        auto expected = base;
        // Several full entries may share one host control, so every row whose host field equals c
        // is expected to take the moved value.
        for (int i = 0; i < comp::NUM_PARAMS; ++i)
            if (comp::PARAMS[i].host == c) expected[static_cast<size_t>(i)] = moved[c];
        EXPECT_EQ(fullArrayFor(host), expected) << "host control " << c;
    }
}
