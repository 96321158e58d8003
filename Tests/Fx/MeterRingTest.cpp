#include "QbFx/MeterRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using qb::fx::Meter;

Meter numbered(int k)
{
    const float f = static_cast<float>(k);
    return Meter{f, f, -f, f};
}

std::vector<float> drainAll(qb::fx::MeterRing<8>& ring, int most)
{
    std::vector<float> got;
    ring.drain(most, [&](const Meter& m) { got.push_back(m.inPk); });
    return got;
}

TEST(MeterRing, HandsOnTheNewestRecordsOldestFirstAndEachOnce)
{
    qb::fx::MeterRing<8> ring;
    EXPECT_TRUE(drainAll(ring, 6).empty());
    for (int k = 1; k <= 3; ++k) ring.push(numbered(k));
    EXPECT_EQ(drainAll(ring, 6), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(drainAll(ring, 6).empty());

    // A reader that fell behind takes only the newest `most`, then carries on from there.
    for (int k = 4; k <= 20; ++k) ring.push(numbered(k));
    EXPECT_EQ(drainAll(ring, 6), (std::vector<float>{15, 16, 17, 18, 19, 20}));
    ring.push(numbered(21));
    EXPECT_EQ(drainAll(ring, 6), (std::vector<float>{21}));
}

// A writer far faster than the reader keeps overwriting the records being read: every record handed on is whole (its
// fields all from one push) and they come in the order pushed.
TEST(MeterRing, ARecordOverwrittenWhileReadIsNeverHandedOnTorn)
{
    qb::fx::MeterRing<4> ring;
    constexpr int PUSHES = 400000;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int k = 1; k <= PUSHES; ++k) ring.push(numbered(k));
            done.store(true);
        });
    float last = 0.0f;
    int handed = 0, torn = 0, outOfOrder = 0;
    const auto take = [&](const Meter& m)
    {
        if (!(m.outPk == m.inPk && m.gr == -m.inPk && m.span == m.inPk)) ++torn;
        if (!(m.inPk > last)) ++outOfOrder;
        last = m.inPk;
        ++handed;
    };
    while (!done.load()) ring.drain(3, take);
    ring.drain(3, take);
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GT(handed, 0);
    EXPECT_EQ(last, static_cast<float>(PUSHES)); // the last drain, after the writer ended, reaches the newest
}
} // namespace
