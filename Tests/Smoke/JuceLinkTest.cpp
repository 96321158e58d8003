/*
 * Checks that the test binary links JUCE by calling one juce::String method.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST(JuceLink, TheSharedCodeTargetProvidesJuce)
{
    EXPECT_EQ(juce::String("qb").toUpperCase(), "QB");
}
