// qb::ShellEditor: the plugin's editor. It owns the web view that shows the embedded page, obeys the page's messages
// on the event channel "qb" and pushes the plugin's state to the page as "qbState" every 33 ms. Everything here runs
// on the message thread: construction, the page's messages, resizing, the timer and destruction.
#pragma once

#include "QbShell/ShellProcessor.h"
#include "QbWebView/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace qb
{

class ShellEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit ShellEditor(ShellProcessor& processor);
    ~ShellEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Builds the state object and emits it to the page (nothing before the page's "ready"). "full" adds the page's
    // saved text, the sample rate and whether the plugin runs standalone.
    void sendState(bool full);

    // The page's messages (the listener of the event "qb").
    void handlePageMessage(const juce::var& payload);

    // The scale an editor of designed size width x height opens at: the stored scale when it lies strictly between
    // 0.39 and 2.01, else what fits the display's user area (0.88 of its width, 0.86 of its height, within 0.4 .. 1),
    // else 1.
    static double openingScale(double storedScale, std::optional<juce::Rectangle<int>> userArea, int width, int height);

    // A size in pixels: the designed size times a scale, rounded to the nearest integer (halves to even).
    static int scaled(int designed, double scale);

    // The web view's user data folder for a host executable: <app data>/Application Support/Quillbrae/WebView/
    // <the executable's name, ASCII letters and digits only, at most 40>-a.
    static juce::File userDataFolder(const juce::File& appDataFolder, const juce::File& hostExecutable);

    // Starts the web view helper for processor's editors ahead of the first one, so that its start overlaps the
    // host's own: in the standalone app, whose window is the editor, with the page prepared too; in a plugin host,
    // which may never open the editor, the helper alone (it ends after a few minutes without an editor). Nothing
    // without an X display, off the message thread or in other wrappers. Message thread (the processor's
    // construction).
    static void startAhead(const ShellProcessor& processor);

    static constexpr juce::uint32 background = 0xff050506;

private:
    ShellProcessor& proc;
    std::unique_ptr<WebBrowserComponent> browser;
    juce::StringArray grabbed;
    bool pageReady = false;
    int seenUiVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ShellEditor)
};

} // namespace qb
