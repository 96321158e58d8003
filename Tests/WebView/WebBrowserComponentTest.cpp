// The web view component without a display: page events reach the listeners of their id, scripts go to a stand-in.
#include "QbWebView/WebBrowserComponent.h"

#include <gtest/gtest.h>

namespace
{
// Takes the page's place and records each script the view would run, so deliveries can be checked
// without a display or a helper.
struct StandIn : qb::WebBrowserComponent::PageStandIn
{
    juce::StringArray scripts;
    void pageScript(const juce::String& script) override { scripts.add(script); }
};
} // namespace

TEST(WebBrowserComponent, pageEventsReachTheListenersOfTheirIdAndMalformedOnesNone)
{
    juce::Array<juce::var> qb, other;
    qb::WebBrowserComponent view(qb::WebBrowserComponent::Options{}
                                     .withEventListener("qb", [&](juce::var v) { qb.add(v); })
                                     .withEventListener("other", [&](juce::var v) { other.add(v); }));
    // Three well-formed events for the id qb: an object payload, a number payload and no payload
    // at all.
    view.handlePageEvent(R"({"id":"qb","payload":{"t":"ready"}})");
    view.handlePageEvent(R"({"id":"qb","payload":5})");
    view.handlePageEvent(R"({"id":"qb"})");
    // Empty text, non-JSON, an array, no id, a non-string id, an empty id and an unknown id: each
    // is dropped without reaching either listener.
    for (const char* bad : {"", "not json", "[1,2]", R"({"payload":1})", R"({"id":5,"payload":1})",
                            R"({"id":"","payload":1})", R"({"id":"unknown","payload":1})"})
        view.handlePageEvent(bad);
    ASSERT_EQ(qb.size(), 3);
    EXPECT_EQ(qb[0].getProperty("t", {}).toString(), "ready");
    EXPECT_EQ((int)qb[1], 5);
    EXPECT_TRUE(qb[2].isVoid()) << "an event without a payload arrives as an empty value";
    EXPECT_TRUE(other.isEmpty());
}

TEST(WebBrowserComponent, aPageEventNestedAHundredThousandLevelsDeepIsIgnored)
{
    int events = 0;
    qb::WebBrowserComponent view(
        qb::WebBrowserComponent::Options{}.withEventListener("qb", [&](juce::var) { ++events; }));
    // A payload nested 100,000 levels deep, which is expected to be dropped while the view goes on
    // taking the events after it.
    juce::String deep = R"({"id":"qb","payload":{"t":"msg","v":)";
    for (int i = 0; i < 100000; ++i) deep += "[";
    for (int i = 0; i < 100000; ++i) deep += "]";
    view.handlePageEvent(deep + "}}");
    view.handlePageEvent(R"({"id":"qb","payload":{"t":"msg","v":[[[1]]]}})");
    EXPECT_EQ(events, 1) << "the deep event is dropped, the next one arrives";
}

TEST(WebBrowserComponent, eventsGoToThePageOnlyWhileTheViewIsVisible)
{
    qb::WebBrowserComponent view;
    StandIn page;
    view.setPageStandIn(&page);
    view.setVisible(true);
    view.emitEventIfBrowserIsVisible("qbState", juce::var(1));
    view.setVisible(false);
    // Hidden, the view sends nothing, so only the first emit produces a script; its payload 1 goes
    // as JSON text inside a string literal.
    view.emitEventIfBrowserIsVisible("qbState", juce::var(2));
    ASSERT_EQ(page.scripts.size(), 1);
    EXPECT_EQ(page.scripts[0], "window.__JUCE__.backend.emitByBackend(\"qbState\", \"1\");");
}

TEST(WebBrowserComponent, aScriptWithoutAPageAnswersWithAnError)
{
    qb::WebBrowserComponent view;
    juce::String error;
    // The error is checked right after the call, so with no page the callback must run before
    // evaluateJavascript returns.
    view.evaluateJavascript("1 + 1", [&](const juce::var&, const juce::String& e) { error = e; });
    EXPECT_TRUE(error.isNotEmpty());
    EXPECT_EQ(view.helperProcessId(), -1) << "no helper starts for a view that is not in a window";
    EXPECT_EQ(qb::WebBrowserComponent::getResourceProviderRoot(), "juce://juce.backend/");
}
