// Checks the web view layer end to end on a real display: a window with a qb::WebBrowserComponent, a page served by
// the resource provider, events both ways (with a payload built to break out of its string), a missing file, a
// refused navigation and a refused network fetch. Prints one line per check; exits 0 when all pass.
//
//   webview_probe [screenshot.png]
#include "WebView/PageDriver.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sys/wait.h>
#include <vector>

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
window.probe.frames = 0;
window.probe.pushes = [];
const tick = () => { window.probe.frames += 1; requestAnimationFrame(tick); };
requestAnimationFrame(tick);
window.__JUCE__.backend.addEventListener('push', (p) => window.probe.pushes.push(p));
)JS";

// The children of a process, with their names (as /proc/PID/comm holds them).
std::vector<std::pair<int, juce::String>> childrenOf(int parent)
{
    std::vector<std::pair<int, juce::String>> children;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == parent)
            children.emplace_back(entry.getFileName().getIntValue(),
                                  entry.getChildFile("comm").loadFileAsString().trim());
    }
    return children;
}

// Whether a child process has ended (reaped or not), without reaping it.
bool hasEnded(int pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// The process and its children, and whether any of them maps an OpenGL driver (Mesa's, and the LLVM it links).
bool mapsOpenGlDriver(int root, juce::StringArray& found)
{
    juce::Array<int> pids{root};
    for (const auto& [pid, name] : childrenOf(root)) pids.add(pid);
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

    // Unseen costs nothing: while the window is unmapped, fully covered or (with a window manager) minimised, the page
    // is hidden (document.hidden, no animation frames) and the editor's pushes wait; once it shows again the page runs
    // and gets the latest push, with the members only an earlier one had.
    {
        const auto windowId = juce::String((juce::int64)(juce::pointer_sized_uint)window.getWindowHandle());
        const auto frames = [&] { return (int)evaluate(*view, "window.probe.frames"); };
        const auto unseenCase = [&](const juce::String& name, const std::function<void()>& hide,
                                    const std::function<void()>& show)
        {
            evaluate(*view, "window.probe.pushes = []; 1");
            hide();
            const bool unseen = waitFor([&] { return !view->isPageSeen(); }, 15000);
            pump(300); // frames already asked for are drawn or dropped
            auto* full = new juce::DynamicObject();
            full->setProperty("n", 1);
            full->setProperty("ui", "text");
            view->emitEventIfBrowserIsVisible("push", juce::var(full));
            auto* light = new juce::DynamicObject();
            light->setProperty("n", 2);
            view->emitEventIfBrowserIsVisible("push", juce::var(light));
            const int before = frames();
            pump(1500);
            const bool still = frames() == before;
            const bool hidden = evaluate(*view, "document.hidden && window.probe.pushes.length === 0").equals(true);
            probe.check(unseen && still && hidden,
                        (name + ": the page is hidden, draws no frame and gets no push (" + juce::String(frames() - before) +
                            " frames)")
                            .toRawUTF8());
            show();
            const bool seen = waitFor([&] { return view->isPageSeen(); }, 15000);
            const bool back = waitFor([&] { return frames() > before + 2; }, 15000);
            const auto pushes = evaluate(*view, "JSON.stringify(window.probe.pushes)").toString();
            probe.check(seen && back && evaluate(*view, "document.hidden").equals(false) &&
                            pushes == R"([{"n":2,"ui":"text"}])",
                        (name + ": shown again, the page runs and gets the latest push (" + pushes + ")").toRawUTF8());
        };
        unseenCase(
            "window unmapped", [&] { std::system(("xdotool windowunmap " + windowId).toRawUTF8()); },
            [&] { std::system(("xdotool windowmap " + windowId).toRawUTF8()); });

        Display* x = XOpenDisplay(nullptr);
        Window cover = None;
        unseenCase(
            "window covered",
            [&]
            {
                XSetWindowAttributes a{};
                a.override_redirect = True;
                a.background_pixel = BlackPixel(x, DefaultScreen(x));
                cover = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 4000, 4000, 0, CopyFromParent, InputOutput,
                                      nullptr, CWOverrideRedirect | CWBackPixel, &a);
                XMapRaised(x, cover);
                XFlush(x);
            },
            [&]
            {
                XDestroyWindow(x, cover);
                XFlush(x);
            });
        XCloseDisplay(x);

        // A window manager, as a desktop has one: it takes the window into a frame of its own; minimised there, the
        // window is unmapped and marked hidden.
        if (std::system("command -v openbox >/dev/null") == 0)
        {
            std::system("openbox --sm-disable >/dev/null 2>&1 & echo $! > /tmp/qb-probe-openbox.pid");
            waitFor([] { return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window") == 0; },
                    15000);
            pump(1000);
            waitFor([&] { return view->isPageSeen(); }, 15000);
            unseenCase(
                "minimised under a window manager",
                [&] { std::system(("xdotool windowminimize " + windowId).toRawUTF8()); },
                [&] { std::system(("xdotool windowactivate " + windowId).toRawUTF8()); });
            std::system("kill $(cat /tmp/qb-probe-openbox.pid) 2>/dev/null; rm -f /tmp/qb-probe-openbox.pid");
            pump(1000);
        }
        else
            std::printf("     (no window manager here: openbox is not installed; that case is left out)\n");
    }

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

    // The page comes back: after the helper's web process, or the helper itself, has died, the view says so, and a
    // click on it (or an editor reopened) shows the page again in a new helper.
    {
        const auto open = [&]
        {
            messages.clear();
            view = std::make_unique<qb::WebBrowserComponent>(options);
            view->setSize(480, 300);
            view->goToURL(qb::WebBrowserComponent::getResourceProviderRoot());
            window.setContentNonOwned(view.get(), true);
            return waitFor([&] { return hasMessage("ready"); }, 20000);
        };
        const auto stopped = [&]
        { return waitFor([&] { return view->getProblem().startsWith("The page has stopped"); }, 20000); };
        probe.check(open(), "a view opens in a new helper");

        const auto first = view->helperProcessId();
        int web = 0;
        for (const auto& [child, name] : childrenOf(first))
            if (name.startsWith("WebKitWebProces")) web = child;
        probe.check(web > 0 && ::kill(web, SIGKILL) == 0 && stopped(),
                    "the web process killed, the view says the page has stopped");
        messages.clear();
        const juce::Point<float> at(view->getWidth() * 0.5f, view->getHeight() * 0.5f);
        const auto now = juce::Time::getCurrentTime();
        view->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, view.get(), view.get(), now, at, now, 1, false));
        probe.check(waitFor([&] { return hasMessage("ready"); }, 20000) && view->getProblem().isEmpty() &&
                        view->helperProcessId() > 0 && view->helperProcessId() != first,
                    "a click on the message shows the page again, in a new helper");

        const auto second = view->helperProcessId();
        probe.check(::kill(second, SIGKILL) == 0 && stopped(), "the helper killed, the view says the page has stopped");
        window.clearContentComponent();
        view.reset();
        probe.check(open() && view->helperProcessId() != second &&
                        evaluate(*view, "location.href").toString() == qb::WebBrowserComponent::getResourceProviderRoot(),
                    "the editor reopened shows the page again");
        window.clearContentComponent();
        view.reset();
        qb::HelperProcess::deleteInstance();
    }

    // The helper keeps its own clock: once no editor shows any of its pages it ends after the keep-alive time, even
    // when the editor's process turns its message loop no more (a plugin host that stops calling a closed UI).
    {
        ::setenv("QB_WEBVIEW_KEEP_ALIVE_MS", "2000", 1); // read as the next helper starts
        messages.clear();
        view = std::make_unique<qb::WebBrowserComponent>(options);
        view->setSize(480, 300);
        view->goToURL(qb::WebBrowserComponent::getResourceProviderRoot());
        window.setContentNonOwned(view.get(), true);
        const bool shown = waitFor([&] { return hasMessage("ready"); }, 20000);
        const auto helperPid = view->helperProcessId();
        window.clearContentComponent();
        view.reset();
        // The view's close and the page prepared for the next reach the helper; then the loop stops turning.
        waitFor([] { return qb::HelperProcess::current() != nullptr &&
                            qb::HelperProcess::current()->hasPreparedPage(); }, 5000);
        pump(200);
        bool ended = false;
        for (int waited = 0; waited < 60000 && !ended; waited += 50)
        {
            ended = hasEnded(helperPid);
            if (!ended) juce::Thread::sleep(50);
        }
        probe.check(shown && helperPid > 0 && ended,
                    "with no page shown for its keep-alive time, the helper ends without the editor's message loop");
        qb::HelperProcess::deleteInstance();
        ::unsetenv("QB_WEBVIEW_KEEP_ALIVE_MS");
    }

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
