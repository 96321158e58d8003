// Driving a qb::WebBrowserComponent from a test program that has no JUCEApplication (webview_probe, editor_host):
// running the message loop, waiting for a condition, and a script's result. Message thread only.
#pragma once

#include "QbWebView/WebBrowserComponent.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // JUCE's own message loop step
}

namespace qbtest
{
// Runs the message loop for a while.
inline void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(2);
}

// Runs the message loop until done() holds or ms have passed; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    for (int t = 0; t < ms; t += 20)
    {
        if (done()) return true;
        pump(20);
    }
    return done();
}

// The result of a script run in the page, or undefined when none came within thirty seconds; with printErrors, the
// page's errors are printed. The view calls back whenever the page answers, which on a loaded machine may be long after
// this call has given up: the answer goes to a holder that the callback owns a share of, never to this call's frame.
inline juce::var evaluate(qb::WebBrowserComponent& view, const juce::String& js, bool printErrors = false)
{
    struct Answer
    {
        juce::var result;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    view.evaluateJavascript(js,
                            [answer, js, printErrors](const juce::var& r, const juce::String& error)
                            {
                                if (printErrors && error.isNotEmpty())
                                    std::printf("     (%s: %s)\n", js.toRawUTF8(), error.toRawUTF8());
                                answer->result = r;
                                answer->done = true;
                            });
    waitFor([&] { return answer->done; }, 30000);
    return answer->result;
}
} // namespace qbtest
