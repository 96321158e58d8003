// Checks the web view layer end to end on a real display: a window with a qb::WebBrowserComponent, a page served by
// the resource provider, events both ways (with a payload built to break out of its string), a missing file, a
// refused navigation and a refused network fetch. Prints one line per check; exits 0 when all pass.
//
//   webview_probe [screenshot.png]
#include "WebView/PageDriver.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <cstdio>

namespace
{
using qbtest::pump;
using qbtest::waitFor;

juce::var evaluate(qb::WebBrowserComponent& view, const juce::String& js)
{
    return qbtest::evaluate(view, js, true);
}

const char* page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; background: #123456; color: #fff; font: 24px sans-serif; }
#box { position: absolute; left: 20px; top: 20px; width: 200px; height: 100px; background: #e0a020; }
</style><script src="probe.js?v=1"></script></head>
<body><div id="box">probe</div><input id="field" style="position:absolute;left:20px;top:150px"></body></html>)HTML";

const char* script = R"JS(
'use strict';
window.probe = { got: [], missing: null, blocked: null, backendAtStart: !!(window.__JUCE__ && window.__JUCE__.backend) };
window.__JUCE__.backend.addEventListener('ping', (p) => {
  window.probe.got.push(p);
  window.__JUCE__.backend.emitEvent('probe', { t: 'pong', v: p });
});
fetch('missing.js').then(r => { window.probe.missing = r.status; }, () => { window.probe.missing = -1; });
document.addEventListener('securitypolicyviolation', () => { window.probe.blocked = 'policy'; });
fetch('http://127.0.0.1:9/x').then(() => { window.probe.blocked = 'fetched'; },
                                    () => { if (!window.probe.blocked) window.probe.blocked = 'failed'; });
document.addEventListener('keydown', (e) => { window.__JUCE__.backend.emitEvent('probe', { t: 'key', v: e.key }); });
window.addEventListener('load', () => window.__JUCE__.backend.emitEvent('probe', { t: 'ready', v: window.probe.backendAtStart }));
)JS";

// The process and its children, and whether any of them maps an OpenGL driver (Mesa's, and the LLVM it links).
bool mapsOpenGlDriver(int root, juce::StringArray& found)
{
    juce::Array<int> pids{root};
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == root) pids.add(entry.getFileName().getIntValue());
    }
    for (int pid : pids)
        for (const auto& line :
             juce::StringArray::fromLines(juce::File("/proc/" + juce::String(pid) + "/maps").loadFileAsString()))
            if (line.contains("libLLVM") || line.contains("_dri.so") || line.contains("libEGL_mesa"))
                found.addIfNotAlreadyThere(line.fromLastOccurrenceOf("/", false, false));
    return !found.isEmpty();
}

struct Probe
{
    int failures = 0;
    juce::uint32 startMs = juce::Time::getMillisecondCounter();
    void check(bool ok, const char* what)
    {
        std::printf("%s %s (%u ms)\n", ok ? "ok  " : "FAIL", what, juce::Time::getMillisecondCounter() - startMs);
        std::fflush(stdout);
        if (!ok) ++failures;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Like any host, this one keeps X errors to itself (JUCE installs handlers only in its own applications):
    // without a window manager some window hints name atoms that do not exist.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    Probe probe;
    juce::Array<juce::var> messages;
    juce::StringArray requested;

    const auto dataFolder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-webview-probe", "");
    auto options =
        qb::WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withWinWebView2Options(qb::WebBrowserComponent::Options::WinWebView2{}
                                        .withBackgroundColour(juce::Colour(0xff050506))
                                        .withUserDataFolder(dataFolder))
            .withResourceProvider(
                [&](const juce::String& path) -> std::optional<qb::WebBrowserComponent::Resource>
                {
                    requested.add(path);
                    auto name = path.fromLastOccurrenceOf("/", false, false).upToFirstOccurrenceOf("?", false, false);
                    const char* text = name.isEmpty() || name == "index.html" ? page
                                       : name == "probe.js"                   ? script
                                                                              : nullptr;
                    if (text == nullptr) return std::nullopt;
                    qb::WebBrowserComponent::Resource r;
                    const auto* b = reinterpret_cast<const std::byte*>(text);
                    r.data.assign(b, b + std::strlen(text));
                    r.mimeType = name == "probe.js" ? "text/javascript" : "text/html";
                    return r;
                })
            .withEventListener("probe", [&](juce::var v) { messages.add(v); });

    auto view = std::make_unique<qb::WebBrowserComponent>(options);
    view->setSize(480, 300);
    juce::DocumentWindow window("webview probe", juce::Colours::black, 0);
    window.setUsingNativeTitleBar(false);
    window.setContentNonOwned(view.get(), true);
    window.setTopLeftPosition(40, 40);
    window.setVisible(true);
    view->goToURL(qb::WebBrowserComponent::getResourceProviderRoot());

    auto hasMessage = [&](const char* t)
    {
        for (auto& m : messages)
            if (m.getProperty("t", {}).toString() == t) return true;
        return false;
    };
    probe.check(waitFor([&] { return hasMessage("ready"); }, 20000), "the page loads and its event reaches the editor");
    probe.check(messages.size() > 0 && (bool)messages[0].getProperty("v", false),
                "window.__JUCE__.backend exists before the page's first script");
    probe.check(requested.contains("") && requested.contains("probe.js?v=1"),
                "the page and its script are asked of the resource provider");

    const juce::String nasty = "a\"b\\c'</script><script>window.broken=1</script>\xe2\x80\xa8\xe2\x80\xa9\n\t\x01 "
                               "\xf0\x9f\x8e\xb5 end";
    auto* payload = new juce::DynamicObject();
    payload->setProperty("text", juce::String::fromUTF8(nasty.toRawUTF8()));
    payload->setProperty("n", 1.25);
    view->emitEventIfBrowserIsVisible("ping", juce::var(payload));
    probe.check(waitFor([&] { return hasMessage("pong"); }, 30000), "an event reaches the page and comes back");
    for (auto& m : messages)
        if (m.getProperty("t", {}).toString() == "pong")
        {
            const auto v = m.getProperty("v", {});
            probe.check(v.getProperty("text", {}).toString() == juce::String::fromUTF8(nasty.toRawUTF8()) &&
                            (double)v.getProperty("n", 0) == 1.25,
                        "a payload with quotes, backslashes, </script>, U+2028 and an emoji arrives unchanged");
        }
    probe.check(evaluate(*view, "window.broken === undefined").equals(true), "no payload runs as script");

    waitFor([&] { return evaluate(*view, "window.probe.missing !== null").equals(true); }, 30000);
    probe.check((int)evaluate(*view, "window.probe.missing") == 404, "a file the provider does not have is a 404");
    waitFor([&] { return evaluate(*view, "window.probe.blocked !== null").equals(true); }, 30000);
    probe.check(evaluate(*view, "window.probe.blocked").toString() != "fetched", "nothing is fetched from a network");

    evaluate(*view, "location.href = 'http://127.0.0.1:9/elsewhere'; 1");
    pump(800);
    probe.check(evaluate(*view, "location.href").toString() == "juce://juce.backend/",
                "a navigation away from the resource root is refused");

    // Keyboard: focus the page's field the way a user would, with a click, then type. There is no window manager
    // here to give the window the input focus on a click, so the test does that first. On a loaded machine the click
    // may not have focused the field by the time the key comes: the click and the key are sent again until the page
    // reports the key (a few times at most).
    const auto screen = view->getScreenPosition();
    const auto xdotool = juce::String("xdotool windowfocus --sync ") +
                         juce::String((juce::int64)(juce::pointer_sized_uint)window.getWindowHandle()) + " mousemove " +
                         juce::String(screen.x + 60) + " " + juce::String(screen.y + 160) +
                         " click 1 sleep 0.3 key Right";
    const auto keySeen = [&]
    {
        for (auto& m : messages)
            if (m.getProperty("t", {}).toString() == "key" && m.getProperty("v", {}).toString() == "ArrowRight")
                return true;
        return false;
    };
    bool sawKey = false;
    for (int attempt = 0; attempt < 5 && !sawKey; ++attempt)
    {
        std::system(xdotool.toRawUTF8());
        sawKey = waitFor(keySeen, 10000);
    }
    probe.check(sawKey, "a key press reaches the page");

    // This display (Xvfb) has no direct rendering, so pages are drawn in software and WebKit gets an EGL without
    // OpenGL: neither the helper nor WebKit's processes load an OpenGL driver.
    juce::StringArray drivers;
    const bool driver = mapsOpenGlDriver(view->helperProcessId(), drivers);
    probe.check(!driver, ("drawing in software, no process of the view loads an OpenGL driver" +
                          (driver ? " (" + drivers.joinIntoString(", ") + ")" : juce::String()))
                             .toRawUTF8());

    if (argc > 1)
    {
        pump(300);
        std::system(("import -window root '" + juce::String(argv[1]) + "'").toRawUTF8());
    }

    // Closed, the view's helper stays for the next view with the page prepared; a new view adopts that page, whose
    // events (its "ready") reach the new view's listener, without the provider being asked again.
    const auto pid = view->helperProcessId();
    probe.check(pid > 0, "the helper runs while the view exists");
    window.clearContentComponent();
    view.reset();
    const auto asked = requested.size();
    probe.check(waitFor([&] { return qb::HelperProcess::current() != nullptr &&
                                     qb::HelperProcess::current()->hasPreparedPage(); }, 30000) &&
                    ::kill(pid, 0) == 0,
                "the helper stays after its last view closes, with a page prepared for the next");
    pump(1500);
    messages.clear();
    view = std::make_unique<qb::WebBrowserComponent>(options);
    view->setSize(480, 300);
    view->goToURL(qb::WebBrowserComponent::getResourceProviderRoot());
    window.setContentNonOwned(view.get(), true);
    const auto reopened = juce::Time::getMillisecondCounter();
    probe.check(waitFor([&] { return hasMessage("ready"); }, 30000), "a new view adopts the prepared page");
    std::printf("     (the new view's page was ready after %u ms)\n", juce::Time::getMillisecondCounter() - reopened);
    probe.check(view->helperProcessId() == pid && requested.size() == asked,
                "it is shown by the same helper and served without asking the provider again");
    probe.check(evaluate(*view, "window.probe.got.length === 0 && location.href").toString() == "juce://juce.backend/",
                "the adopted page answers scripts");
    window.clearContentComponent();
    view.reset();

    qb::HelperProcess::deleteInstance(); // as when the last plugin instance or the app shuts JUCE down
    probe.check(::kill(pid, 0) != 0, "the helper has ended once the views' process lets it go");

    // A helper of its own, spoken to frame by frame: what does not fit in a header (an unknown op, a member of the
    // wrong type) is ignored, and the helper goes on answering.
    {
        struct Frames : qb::HelperChannel::Listener
        {
            juce::Array<juce::var> headers;
            juce::StringArray bodies;
            bool ended = false;
            void helperFrame(const qb::HelperChannel::Frame& f) override
            {
                headers.add(f.header);
                bodies.add(f.body.toString());
            }
            void helperEnded() override { ended = true; }
        } frames;
        qb::HelperChannel channel(frames);
        const bool started = channel.start(qb::HelperChannel::findHelperProgram(), dataFolder);
        auto* open = new juce::DynamicObject();
        open->setProperty("op", "open");
        open->setProperty("view", 1);
        channel.send(juce::var(open));
        for (const char* header :
             {R"({"op":5})", R"({"op":null})", R"({"op":["eval"]})", R"({"op":"go","view":1,"url":5})",
              R"({"op":"go","view":1,"url":{"u":"juce://juce.backend/"}})", R"({"op":"open","view":[2],"bridge":"no"})",
              R"({"op":"eval","view":1,"req":"7","trace":7})", R"({"op":"eval","view":"1","req":[1],"trace":{}})",
              R"({"op":"reply","req":"1","found":"yes","mime":3})", R"([{"op":"quit"}])"})
            channel.send(juce::JSON::parse(header), "1", 1);
        channel.sendJson(juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000));
        auto* good = new juce::DynamicObject();
        good->setProperty("op", "eval");
        good->setProperty("view", 1);
        good->setProperty("req", 42);
        channel.send(juce::var(good), "6 * 7", 5);
        const auto answered = [&]
        {
            for (int i = 0; i < frames.headers.size(); ++i)
                if (frames.headers[i].getProperty("op", {}).toString() == "evaluated" &&
                    (int)frames.headers[i].getProperty("req", 0) == 42)
                    return frames.bodies[i] == "42";
            return false;
        };
        waitFor([&] { return answered() || frames.ended; }, 60000);
        probe.check(started && answered() && !frames.ended,
                    "a helper given frames with unknown ops, members of the wrong type or 100,000 levels of nesting "
                    "ignores them and answers the next one");
    }
    dataFolder.deleteRecursively();
    return probe.failures == 0 ? 0 : 1;
}
