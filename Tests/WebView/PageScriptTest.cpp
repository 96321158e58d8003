// The scripts the editor runs in its page: no payload may leave its string.
#include "QbWebView/PageScript.h"
#include "Support/ScriptLiteral.h"

#include <gtest/gtest.h>

namespace
{
// Reads a literal back as a script engine does; the builder writes no escape other than \u.
juce::String readBack(const juce::String& inner)
{
    bool onlyUnicodeEscapes = false;
    auto text = qbtest::readScriptLiteral(inner, &onlyUnicodeEscapes);
    EXPECT_TRUE(onlyUnicodeEscapes) << "only \\u escapes are written";
    return text;
}
} // namespace

TEST(PageScript, aStringLiteralIsPlainAsciiAndReadsBackExactly)
{
    const juce::String texts[] = {
        "plain",
        "quote \" and ' and backslash \\ and \\\" together",
        "</script><script>alert(1)</script><!-- -->",
        juce::String::fromUTF8("line\xe2\x80\xa8separator\xe2\x80\xa9paragraph"),
        juce::String::fromUTF8("tab\tnew\nline\rreturn \x01 nul-free, emoji \xf0\x9f\x8e\xb5, accents \xc3\xa9"),
        "\");alert(1);(\"",
        ""};
    for (const auto& text : texts)
    {
        const auto literal = qb::pagescript::stringLiteral(text);
        ASSERT_TRUE(literal.startsWithChar('"') && literal.endsWithChar('"')) << literal;
        const auto inner = literal.substring(1, literal.length() - 1);
        for (auto c : inner)
        {
            // Only printable ASCII and no quote or markup character, so the literal can neither
            // end early in a script nor be read as markup in an HTML page.
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "non-printable or non-ASCII character in " << literal;
            EXPECT_TRUE(c != '"' && c != '\'' && c != '<' && c != '>' && c != '&') << literal;
        }
        EXPECT_FALSE(inner.contains("\\\"")) << "a quote is written as \\u0022, never as \\\"";
        EXPECT_EQ(readBack(inner), text) << literal;
    }
}

TEST(PageScript, anEventDeliveryCallsTheBackendWithTheObjectAsJsonText)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("ui", "</script>\"");
    object->setProperty("n", 3);
    const auto script = qb::pagescript::eventDelivery("qbState", juce::var(object));
    const juce::String head = "window.__JUCE__.backend.emitByBackend(\"qbState\", \"";
    ASSERT_TRUE(script.startsWith(head)) << script;
    ASSERT_TRUE(script.endsWith("\");")) << script;
    // From the opening quote of the second argument to its closing one: length() - 2 drops the
    // trailing ");".
    const auto literal = script.substring(head.length() - 1, script.length() - 2);
    const auto json = readBack(literal.substring(1, literal.length() - 1));
    // The payload is JSON text inside a script string, so it is read twice: the literal first,
    // then the JSON.
    const auto back = juce::JSON::parse(json);
    EXPECT_EQ(back.getProperty("ui", {}).toString(), "</script>\"");
    EXPECT_EQ((int)back.getProperty("n", 0), 3);
}
