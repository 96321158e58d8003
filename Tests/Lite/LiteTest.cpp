/*
 * Pins down how a Lite table fills a full array: it starts from fixed, applies links in the order
 * they were added, and skips indices outside the full array.
 */
#include "QbLite/Lite.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Lite, BuildStartsFromFixedAndAppliesLinksInOrderSoTheLaterWins)
{
    qb::Lite lite;
    lite.fixed = {1, 2, 3};
    lite.link(0, 2);
    lite.link(1,
              [](float v, float* full)
              {
                  full[0] = v * 10;
                  full[2] = -v;
              });
    const float values[] = {5, 4};
    std::vector<float> full(3, 99.0f);
    // full starts at 99 everywhere. fixed gives {1, 2, 3}, link 0 sets full 2 to 5, then link 1
    // with value 4 writes 40 and -4, replacing that 5.
    lite.build(values, full.data());
    EXPECT_EQ(full, (std::vector<float>{40, 2, -4}));
}

TEST(Lite, FixAndLinkIgnoreIndicesOutsideTheFullArray)
{
    qb::Lite lite;
    lite.fixed = {0, 0};
    lite.fix(1, 5);
    lite.fix(2, 6);
    lite.fix(-1, 7);
    EXPECT_EQ(lite.fixed, (std::vector<float>{0, 5}));
#if !JUCE_DEBUG
    lite.link(0, 2);
    lite.link(-1, 0);
    EXPECT_TRUE(lite.links.empty()) << "a copy that would write outside the full array is not added";
#endif
}
