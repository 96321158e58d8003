// The desktop app's window (JUCE's standalone filter window, built as the app builds it) around this product's
// editor, on a real display: it fits the face whether the notice "Audio input is muted to avoid feedback loop" shows
// or not, through every change of the mute setting. Prints one line per check; exits 0 when all pass.
//
//   standalone_window
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "QbWebView/WebBrowserComponent.h"

#include <X11/Xlib.h>
#include <cstdio>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // JUCE's own message loop step
}

namespace
{
void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(2);
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    for (int t = 0; t < ms; t += 25)
    {
        if (done()) return true;
        pump(25);
    }
    return done();
}

juce::XEmbedComponent* embeddedPage(juce::AudioProcessorEditor* editor)
{
    auto* view = editor != nullptr ? dynamic_cast<qb::WebBrowserComponent*>(editor->getChildComponent(0)) : nullptr;
    return view != nullptr ? dynamic_cast<juce::XEmbedComponent*>(view->getChildComponent(0)) : nullptr;
}

// Where the page's window really is on the screen (the X server's answer), or -1, -1.
juce::Point<int> pageOnScreen(juce::XEmbedComponent* page)
{
    juce::Point<int> at{-1, -1};
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr || page == nullptr) return at;
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(display, (Window)page->getHostWindowID(), DefaultRootWindow(display), 0, 0, &x, &y,
                              &child))
        at = {x, y};
    XCloseDisplay(display);
    return at;
}

// What the window shows: the editor's bounds in the window's content, the content's size, and where the page is.
juce::String layout(juce::StandaloneFilterWindow& window)
{
    auto* content = window.getContentComponent();
    auto* editor = window.getAudioProcessor()->getActiveEditor();
    if (content == nullptr || editor == nullptr) return "no editor";
    const auto e = content->getLocalArea(editor, editor->getLocalBounds());
    return "editor " + e.toString() + " in content " + juce::String(content->getWidth()) + " x " +
           juce::String(content->getHeight()) + ", page at " + pageOnScreen(embeddedPage(editor)).toString() +
           " on the screen, editor at " + editor->getScreenPosition().toString();
}

// The face fits: the editor at its designed size below the notice (30 pixels when it shows) and filling the rest,
// and the page's window exactly where the editor is.
bool fits(juce::StandaloneFilterWindow& window, bool notice)
{
    auto* content = window.getContentComponent();
    auto* editor = window.getAudioProcessor()->getActiveEditor();
    if (content == nullptr || editor == nullptr) return false;
    const auto e = content->getLocalArea(editor, editor->getLocalBounds());
    const int top = notice ? 30 : 0;
    return e == juce::Rectangle<int>(0, top, 900, 560) && content->getWidth() == 900 &&
           content->getHeight() == 560 + top && pageOnScreen(embeddedPage(editor)) == editor->getScreenPosition();
}
} // namespace

int main()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    int failures = 0;
    const auto check = [&](bool ok, const juce::String& what)
    {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
        std::fflush(stdout);
        if (!ok) ++failures;
    };

    // No settings and no audio device: the mute setting starts on, as on a first start of the app.
    juce::StandalonePluginHolder::PluginInOuts channels[] = {{2, 2}};
    auto window = std::make_unique<juce::StandaloneFilterWindow>(
        "Quillbrae Comp Lite", juce::Colours::black, nullptr, false, juce::String{}, nullptr,
        juce::Array<juce::StandalonePluginHolder::PluginInOuts>(channels, 1));
    window->setVisible(true);
    waitFor([&] { return embeddedPage(window->getAudioProcessor()->getActiveEditor()) != nullptr; }, 20000);
    pump(300);
    auto& mute = window->pluginHolder->getMuteInputValue();
    check(fits(*window, true), "with the input muted the notice shows above the whole face: " + layout(*window));

    for (const bool muted : {false, true, false})
    {
        mute.setValue(muted);
        pump(500);
        check(fits(*window, muted), juce::String(muted ? "muted again" : "unmuted") + ", the window fits the face: " +
                                        layout(*window));
    }
    window = nullptr;
    qb::HelperProcess::deleteInstance();
    return failures == 0 ? 0 : 1;
}
