// complite::full() as a value: what it holds is compared with the settings table in ParamsTest.cpp.
#include "CompLite/FullParams.h"

#include <gtest/gtest.h>

TEST(FullParams, EveryCallBuildsAnIndependentEqualList)
{
    auto first = complite::full();
    first[0].def = 7.0f;
    first[comp::ParamIndices::iModel].choices.add("Extra");
    const auto second = complite::full();
    EXPECT_EQ(second[0].def, comp::PARAMS[0].def);
    EXPECT_EQ(second[comp::ParamIndices::iModel].choices.size(), comp::NUM_MODELS);
    const auto third = complite::full();
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i].id + second[i].name, third[i].id + third[i].name);
}
