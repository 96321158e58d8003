/*
 * Tests qb::ParamSpec: which curve mapping() picks from the unit label, the range and any stored
 * scale; what each builder sets; and which specs report logarithmic() to hosts. The curve cases
 * also count heap allocations, since hosts ask for the curve on the audio thread.
 */
#include "QbShell/ParamSpec.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

using qb::ParamSpec;

namespace
{
// One curve case: a label for failure output, the spec, and the curve mapping() must return.
struct CurveCase
{
    const char* what;
    ParamSpec spec;
    ParamSpec::Scale expected;
};

// Copies the spec with only its stored scale replaced, to test a scale that overrides the label.
ParamSpec withScale(ParamSpec p, ParamSpec::Scale s)
{
    p.scale = s;
    return p;
}

// Copies the spec with only its kind replaced, so a Choice can carry a float's range and unit.
ParamSpec withKind(ParamSpec p, ParamSpec::Kind k)
{
    p.kind = k;
    return p;
}
} // namespace

// The cases set these rules. The unit is trimmed and matched whole regardless of case, so "msec"
// and "Hertz" stay Linear. Frequency needs a minimum above zero, while Time is allowed from zero.
// An empty range or a NaN bound gives Linear. A stored scale wins over the label, except that a
// stored Frequency from zero still gives Linear. Choice and Toggle are always Linear.
TEST(ParamSpec, TheCurveFollowsTheWholeTrimmedUnitAndNeedsARealRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CurveCase cases[] = {
        {"kHz with spaces", ParamSpec::makeFloat("f", "F", 1, 20, 2, " kHz "), ParamSpec::Frequency},
        {"HZ upper case", ParamSpec::makeFloat("f", "F", 20, 500, 20, "HZ"), ParamSpec::Frequency},
        {"hz from zero", ParamSpec::makeFloat("f", "F", 0, 500, 20, "hz"), ParamSpec::Linear},
        {"hz negative min", ParamSpec::makeFloat("f", "F", -5, 500, 20, "Hz"), ParamSpec::Linear},
        {"Sec", ParamSpec::makeFloat("t", "T", 0, 2, 1, "Sec"), ParamSpec::Time},
        {"s", ParamSpec::makeFloat("t", "T", 0.1f, 2, 1, "s"), ParamSpec::Time},
        {"ms", ParamSpec::makeFloat("t", "T", 1, 2, 1, "ms"), ParamSpec::Time},
        {"dB", ParamSpec::makeFloat("g", "G", -1, 2, 1, " dB"), ParamSpec::Decibel},
        {"longer word", ParamSpec::makeFloat("t", "T", 1, 2, 1, "msec"), ParamSpec::Linear},
        {"Hertz", ParamSpec::makeFloat("f", "F", 20, 500, 20, "Hertz"), ParamSpec::Linear},
        {"percent", ParamSpec::makeFloat("m", "M", 0, 100, 100, "%"), ParamSpec::Linear},
        {"empty unit", ParamSpec::makeFloat("r", "R", 1, 20, 3, ""), ParamSpec::Linear},
        {"min equals max", ParamSpec::makeFloat("g", "G", 3, 3, 3, "dB"), ParamSpec::Linear},
        {"min above max", ParamSpec::makeFloat("g", "G", 3, 1, 2, "ms"), ParamSpec::Linear},
        {"NaN bound", ParamSpec::makeFloat("g", "G", nan, 1, 0, "dB"), ParamSpec::Linear},
        {"stored Time from zero", withScale(ParamSpec::makeFloat("t", "T", 0, 5, 1, ""), ParamSpec::Time),
         ParamSpec::Time},
        {"stored Decibel over ms", withScale(ParamSpec::makeFloat("t", "T", 1, 5, 1, "ms"), ParamSpec::Decibel),
         ParamSpec::Decibel},
        {"stored Frequency from zero", withScale(ParamSpec::makeFloat("f", "F", 0, 5, 1, ""), ParamSpec::Frequency),
         ParamSpec::Linear},
        {"stored Linear over Hz", withScale(ParamSpec::makeFloat("f", "F", 20, 500, 20, "Hz"), ParamSpec::Linear),
         ParamSpec::Linear},
        {"Choice with a dB unit", withKind(ParamSpec::makeFloat("c", "C", 0, 4, 0, "dB"), ParamSpec::Choice),
         ParamSpec::Linear},
        {"Toggle stored Time", withScale(ParamSpec::makeToggle("b", "B", false), ParamSpec::Time), ParamSpec::Linear},
    };
    for (const auto& c : cases)
    {
        // Hosts convert values, and so ask for the curve, on the audio thread.
        qbtest::AllocationScope scope;
        EXPECT_EQ(c.spec.mapping(), c.expected) << c.what;
        EXPECT_EQ(scope.allocations(), 0u) << c.what << ": working out the curve allocated";
    }
}

TEST(ParamSpec, BuildersKeepTheInvariantsOfEachKind)
{
    // With one item, max would be 0, but the builder keeps the range at least 0..1.
    const auto one = ParamSpec::makeChoice("c", "C", {"Only"}, 0);
    EXPECT_EQ(one.min, 0.0f);
    EXPECT_EQ(one.max, 1.0f) << "a list of fewer than two items still spans 0..1";
    // For a choice, max is the item count minus one, the default is the given index, and the unit
    // is empty.
    const auto three = ParamSpec::makeChoice("c", "C", {"A", "B", "C"}, 2);
    EXPECT_EQ(three.max, 2.0f);
    EXPECT_EQ(three.def, 2.0f);
    EXPECT_TRUE(three.unit.isEmpty());

    const auto on = ParamSpec::makeToggle("b", "B", true);
    EXPECT_EQ(on.kind, ParamSpec::Toggle);
    EXPECT_EQ(on.min, 0.0f);
    EXPECT_EQ(on.max, 1.0f);
    EXPECT_EQ(on.def, 1.0f);

    // A default-built spec is a Float whose scale comes from its label, spanning 0..1 with default
    // 0.
    const ParamSpec blank;
    EXPECT_EQ(blank.kind, ParamSpec::Float);
    EXPECT_EQ(blank.scale, ParamSpec::Auto);
    EXPECT_EQ(blank.min, 0.0f);
    EXPECT_EQ(blank.max, 1.0f);
    EXPECT_EQ(blank.def, 0.0f);
}

// logarithmic() is true only for Frequency or Time curves whose minimum is above zero. Time from
// zero is still a Time curve, but per its label it is quadratic and not logarithmic. A Toggle with
// a stored Time scale stays false, because its curve is Linear.
TEST(ParamSpec, HostsSeeFrequencyAndTimeOverAPositiveRangeAsLogarithmic)
{
    const struct
    {
        const char* what;
        ParamSpec spec;
        bool logarithmic;
    } cases[] = {
        {"Hz from 20", ParamSpec::makeFloat("f", "F", 20, 500, 20, "Hz"), true},
        {"ms from 0.05", ParamSpec::makeFloat("t", "T", 0.05f, 250, 10, "ms"), true},
        {"ms from zero (quadratic)", ParamSpec::makeFloat("t", "T", 0, 20, 0, "ms"), false},
        {"Hz from zero (linear)", ParamSpec::makeFloat("f", "F", 0, 500, 20, "Hz"), false},
        {"dB", ParamSpec::makeFloat("g", "G", -60, 0, -18, "dB"), false},
        {"stored Time over a toggle", withScale(ParamSpec::makeToggle("b", "B", false), ParamSpec::Time), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.logarithmic(), c.logarithmic) << c.what;
}
