#include "CompLite/LiteTable.h"
#include "CompLite/FullParams.h"
#include "QbShell/Config.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<float> fullArrayFor(const std::vector<float>& hostValues)
{
    const auto lite = complite::liteTable();
    std::vector<float> full(lite.fixed.size(), -1000.0f);
    lite.build(hostValues.data(), full.data());
    return full;
}

std::vector<float> hostDefaults()
{
    const auto list = complite::full();
    std::vector<float> host;
    for (int i : complite::liteControls) host.push_back(list[static_cast<size_t>(i)].def);
    return host;
}
} // namespace

TEST(LiteTable, HostDefaultsGiveTheProductsFullArray)
{
    EXPECT_EQ(hostDefaults(), (std::vector<float>{-18, 3, 10, 120, 0, 0}));
    EXPECT_EQ(fullArrayFor(hostDefaults()),
              (std::vector<float>{-18, 3, 10, 120, 8, 0, 60, 0, 20, 100, 100, 0, 0, 1, 0, 0}));
}

TEST(LiteTable, EachHostControlChangesOnlyItsOwnFullEntry)
{
    const auto base = fullArrayFor(hostDefaults());
    const int expectedFull[] = {0, 1, 2, 3, 11, 15};
    const float moved[] = {-30, 8, 0.5f, 900, 6, 1};
    for (int c = 0; c < complite::numLiteControls; ++c)
    {
        auto host = hostDefaults();
        host[static_cast<size_t>(c)] = moved[c];
        auto expected = base;
        expected[static_cast<size_t>(expectedFull[c])] = moved[c];
        EXPECT_EQ(fullArrayFor(host), expected) << "host control " << c;
    }
}

TEST(LiteTable, TheDescriptionsHostParametersAreTheTablesControlsInOrder)
{
    const auto config = qb::describePlugin();
    const auto list = complite::full();
    ASSERT_EQ(config.params.size(), static_cast<size_t>(complite::numLiteControls));
    for (int c = 0; c < complite::numLiteControls; ++c)
        EXPECT_EQ(config.params[static_cast<size_t>(c)].id, list[static_cast<size_t>(complite::liteControls[c])].id)
            << "host control " << c;
}
