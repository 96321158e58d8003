// JSON from the page: read within bounds of nesting and size, refused beyond them without being read.
#include "QbWebView/PageJson.h"

#include <gtest/gtest.h>

namespace
{
juce::String repeat(const char* piece, int times)
{
    juce::String s;
    s.preallocateBytes((size_t)times * strlen(piece));
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

juce::String nested(int levels)
{
    return repeat("[", levels) + "1" + repeat("]", levels);
}

// Runs f on a thread with a small stack, as a host's threads may have.
template <typename F>
void onSmallStack(F f)
{
    struct Runner : juce::Thread
    {
        explicit Runner(F& fn)
            : juce::Thread("page json", 128 * 1024)
            , run_(fn)
        {
        }
        void run() override { run_(); }
        F& run_;
    } runner(f);
    runner.startThread();
    ASSERT_TRUE(runner.waitForThreadToExit(20000));
}
} // namespace

TEST(PageJson, valuesWithinTheBoundsAreReadAndOthersRefused)
{
    const auto atLimit = qb::parsePageJson(nested(qb::maxPageJsonDepth));
    EXPECT_TRUE(atLimit.isArray()) << "as deep as allowed";
    EXPECT_TRUE(qb::parsePageJson(nested(qb::maxPageJsonDepth + 1)).isVoid()) << "one level deeper";

    // Brackets inside strings of either quote, escaped quotes included, are text, not levels.
    const auto brackets = repeat("[{", 100);
    for (const auto& text : {"[\"" + brackets + "\"]", "['" + brackets + "']", "[\"\\\"" + brackets + "\"]",
                             "{\"k\":\"" + brackets + "\\\\\"}"})
        EXPECT_FALSE(qb::parsePageJson(text).isVoid()) << text;

    // JUCE's reader takes the character after a '-' as a digit, whatever it is: "[-],[" nests a level each time,
    // although its brackets balance.
    EXPECT_TRUE(qb::parsePageJson("[" + repeat("-],[", 100) + "1" + repeat("]", 101)).isVoid());
    EXPECT_EQ((int)qb::parsePageJson("[-5, - 6]")[1], -6);

    const juce::String big = "\"" + repeat("x", qb::maxPageJsonBytes) + "\"";
    EXPECT_TRUE(qb::parsePageJson(big).isVoid()) << "more than the largest text read";
    EXPECT_EQ(qb::parsePageJson(big.substring(2)).toString().length(), 0) << "not JSON";
    EXPECT_EQ(qb::parsePageJson(R"({"t":"ui","v":"text"})").getProperty("v", {}).toString(), "text");
}

TEST(PageJson, aMessageNestedAHundredThousandLevelsIsRefusedOnASmallStack)
{
    juce::var objects = 1, arrays = 1, dashes = 1;
    const auto deepObjects = repeat("{\"a\":", 100000) + "1" + repeat("}", 100000);
    const auto deepArrays = nested(100000);
    const auto deepDashes = "[" + repeat("-],[", 100000) + "1" + repeat("]", 100001);
    onSmallStack(
        [&]
        {
            objects = qb::parsePageJson(deepObjects);
            arrays = qb::parsePageJson(deepArrays);
            dashes = qb::parsePageJson(deepDashes);
        });
    EXPECT_TRUE(objects.isVoid());
    EXPECT_TRUE(arrays.isVoid());
    EXPECT_TRUE(dashes.isVoid());
}

TEST(PageJson, wholeNumbersLongerThanTheReaderCanHoldAreRefused)
{
    // JUCE's reader gathers the digits before a '.' or an 'e' in a 64-bit integer; 19 of them can overflow it.
    const auto longest = juce::String::repeatedString("9", qb::maxPageJsonDigits);
    const struct
    {
        juce::String text;
        bool read;
    } cases[] = {
        {"[" + longest + "]", true},
        {"[-" + longest + "]", true},
        {"[" + longest + "9]", false},
        {"[- " + longest + "9]", false},
        {"{\"t\":555555555555555555555555555}", false},
        {"[" + longest + "99.5]", false},
        {"[1e" + longest + "99]", false},
        {"[1e-999999999]", true},
        {"[1E+6666666666]", false},
        {"[-x" + longest + "]", false},
        {"[0.0000012345678901234567890]", true},
        {"[\"12345678901234567890123\"]", true},
        {"['12345678901234567890123']", true},
    };
    for (const auto& c : cases) EXPECT_EQ(!qb::parsePageJson(c.text).isVoid(), c.read) << c.text;
    EXPECT_EQ((juce::int64)qb::parsePageJson("[-999999999999999999]")[0], -999999999999999999LL);
}
