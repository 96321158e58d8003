// The non-recursive reading that decides whether JUCE's XML reader may be given a text: the depth and size bounds it
// is given, and the markup it refuses.
#include "QbShell/XmlTextCheck.h"

#include <gtest/gtest.h>

namespace
{
// Returns an empty string when the text may be parsed, and otherwise the reason; the byte bound
// defaults to 1 MB.
std::string problemOf(const std::string& text, int maxDepth, std::size_t maxBytes = 1 << 20)
{
    return qb::xmlTextProblem(text.data(), text.size(), maxDepth, maxBytes);
}

// Builds depth nested A elements, each with an attribute; nested(3) is exactly three levels.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<A x=\"1\">";
    for (int i = 0; i < depth; ++i) text += "</A>";
    return text;
}
} // namespace

TEST(XmlTextCheck, RefusesWhatIsDeeperOrLargerThanItsBoundsOrNotPlainXml)
{
    const std::string tooDeep = "its elements are nested deeper than 3 levels";
    const std::string notPlain = "its text is not a whole XML document in UTF-8";
    const struct
    {
        const char* what;
        std::string text;
        std::string problem;
    } cases[] = {
        {"empty", "", ""},
        {"as deep as allowed", nested(3), ""},
        {"one level deeper", nested(4), tooDeep},
        {"40,000 levels deep", nested(40000), tooDeep},
        {"empty elements do not add depth", "<A><B><C/><C/><C/></B></A>", ""},
        {"a declaration, comments, CDATA and entities",
         "<?xml version=\"1.0\"?><!-- <B><B><B><B> --><A v='&amp;&#233;&#xE9;&LT;'><![CDATA[<B><B><B><B>]]>&quot;</A>",
         ""},
        {"a document type", "<!DOCTYPE A [<!ENTITY e \"<B/>\">]><A>&e;</A>",
         "its text declares a document type or holds markup other than elements"},
        {"an unknown entity", "<A>&e;</A>", notPlain},
        {"an attribute without quotes", "<A v=1/>", notPlain},
        {"a closing tag without an opening one", "</A>", notPlain},
        {"an unfinished comment", "<A><!-- </A>", notPlain},
        {"an unfinished tag", "<A v=\"1\"", notPlain},
        {"a processing instruction inside an element (the reader never returns)", "<A>x<?p?>\"y</A>",
         "it holds a processing instruction inside an element"},
    };
    // Every row uses a depth bound of 3; an empty text is no problem here.
    for (const auto& c : cases) EXPECT_EQ(problemOf(c.text, 3), c.problem) << c.what;

    // The size bound is inclusive: 100 bytes pass a bound of 100 and 101 fail, and the message
    // gives the bound in bytes or, for 1 << 20, as 1 MB.
    EXPECT_EQ(problemOf(std::string(100, 'a'), 3, 100), "");
    EXPECT_EQ(problemOf(std::string(101, 'a'), 3, 100), "its text is larger than 100 bytes");
    EXPECT_EQ(problemOf(std::string((1 << 20) + 1, 'a'), 3), "its text is larger than 1 MB");
}
