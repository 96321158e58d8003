// A small plugin host for the editor, end to end on a real display: this product's processor with audio running on a
// thread of its own, and its real editor (the embedded page in the web view helper) in a window. It drives the page
// with real input (xdotool) and reads it back through the view's script evaluation. Prints one line per check and
// exits 0 when all pass.
//
//   editor_host [screenshot.png]
//   editor_host --perf SECONDS   (for Tools/editor-perf, with audio running throughout: opens an editor, then a
//                                 second plugin instance's editor beside it, closes both, opens one again; prints a
//                                 line as each phase begins, and holds each phase for SECONDS)
#include "QbShell/ShellEditor.h"
#include "QbShell/ShellProcessor.h"
#include "WebView/PageDriver.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qbtest::evaluate;
using qbtest::pump;
using qbtest::waitFor;

struct Checks
{
    int failures = 0;
    juce::uint32 start = juce::Time::getMillisecondCounter();
    void check(bool ok, const juce::String& what)
    {
        std::printf("%s %s (%.1f s)\n", ok ? "ok  " : "FAIL", what.toRawUTF8(),
                    (juce::Time::getMillisecondCounter() - start) / 1000.0);
        std::fflush(stdout);
        if (!ok) ++failures;
    }
};

// The host's audio: blocks of 256 frames at 48 kHz in real time, a 220 Hz tone at -12 dBFS.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread(qb::ShellProcessor& p)
        : juce::Thread("audio")
        , proc(p)
    {
        startThread();
    }
    ~AudioThread() override { stopThread(2000); }
    void run() override
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (!threadShouldExit())
        {
            for (int i = 0; i < 256; ++i)
            {
                const float s = 0.25f * (float)std::sin(phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                buffer.setSample(0, i, s);
                buffer.setSample(1, i, s);
            }
            proc.processBlock(buffer, midi);
            blocks.fetch_add(1);
            wait(5);
        }
    }
    std::atomic<int> blocks{0};

private:
    qb::ShellProcessor& proc;
};

struct GestureCount : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> begins{0}, ends{0};
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};

// Our own descendants (this program is their subreaper): every process whose parent is this one.
std::vector<int> children()
{
    std::vector<int> out;
    if (DIR* d = opendir("/proc"))
    {
        while (auto* e = readdir(d))
        {
            const int pid = atoi(e->d_name);
            if (pid <= 0) continue;
            const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf(")", false, false).trim();
            if (afterName.startsWith("Z")) continue; // reaped below
            const int ppid = afterName.fromFirstOccurrenceOf(" ", false, false).getIntValue();
            if (ppid == getpid()) out.push_back(pid);
        }
        closedir(d);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0)
    {
    }
    return out;
}

// The share of the window's pixels (in per cent) that are light (every channel above 200 of 255): a blank white frame
// is almost all light, the face almost none.
int lightPercent(juce::DocumentWindow& window)
{
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    const auto w = (unsigned)window.getWidth(), h = (unsigned)window.getHeight();
    int light = 0, total = 0;
    if (XImage* image = XGetImage(display, (Window)(juce::pointer_sized_uint)window.getWindowHandle(), 0, 0, w, h,
                                  AllPlanes, ZPixmap))
    {
        for (unsigned y = 0; y < h; y += 4)
            for (unsigned x = 0; x < w; x += 4)
            {
                const auto p = XGetPixel(image, (int)x, (int)y);
                light += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200;
                ++total;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return total > 0 ? 100 * light / total : 0;
}

// Whether the X server offers direct rendering (DRI2 or DRI3), as a machine with a graphics card does.
bool displayRendersDirectly()
{
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    const bool direct = XQueryExtension(display, "DRI2", &opcode, &event, &error) ||
                        XQueryExtension(display, "DRI3", &opcode, &event, &error);
    XCloseDisplay(display);
    return direct;
}

void run(const juce::String& command)
{
    if (std::system(command.toRawUTF8()) != 0) std::printf("     (command failed: %s)\n", command.toRawUTF8());
}

struct Host
{
    qb::ShellProcessor& proc;
    juce::DocumentWindow window{"Quillbrae Comp Lite (editor host)", juce::Colours::black, 0};
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    explicit Host(qb::ShellProcessor& p)
        : proc(p)
    {
        window.setUsingNativeTitleBar(false);
        window.setTopLeftPosition(20, 20);
    }
    ~Host() { close(); }

    void open()
    {
        editor.reset(proc.createEditorIfNeeded());
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
    }
    void close()
    {
        if (editor == nullptr) return;
        window.clearContentComponent();
        proc.editorBeingDeleted(editor.get());
        editor.reset();
    }
    qb::WebBrowserComponent* view()
    {
        return editor != nullptr ? dynamic_cast<qb::WebBrowserComponent*>(editor->getChildComponent(0)) : nullptr;
    }
    bool pageStarted(int ms = 20000)
    {
        return waitFor(
            [&]
            {
                return view() != nullptr &&
                       evaluate(*view(), "typeof QBHost === 'object' && QBHost.started === true").equals(true);
            },
            ms);
    }
};
} // namespace

int main(int argc, char** argv)
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // a host keeps X errors to itself
    prctl(PR_SET_CHILD_SUBREAPER, 1);                           // so that no process of the editor's can hide
    juce::ScopedJuceInitialiser_GUI gui;
    Checks c;

    auto proc = std::make_unique<qb::ShellProcessor>();
    proc->setPlayConfigDetails(2, 2, 48000.0, 256);
    proc->prepareToPlay(48000.0, 256);
    AudioThread audio(*proc);
    if (argc > 2 && juce::String(argv[1]) == "--perf")
    {
        const int holdMs = juce::String(argv[2]).getIntValue() * 1000;
        // Each phase's start on the clock the helper's trace uses, so that the opening times can be read from it.
        const auto phase = [](const char* name)
        {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("%s %.3f\n", name, (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1.0e6);
            std::fflush(stdout);
        };
        auto second = std::make_unique<qb::ShellProcessor>();
        second->setPlayConfigDetails(2, 2, 48000.0, 256);
        second->prepareToPlay(48000.0, 256);
        AudioThread secondAudio(*second);
        bool started = true;
        {
            Host host(*proc), other(*second);
            other.window.setTopLeftPosition(960, 20);
            phase("idle");
            pump(2000);
            phase("opening");
            host.open();
            started = host.pageStarted() && started;
            phase("open");
            pump(holdMs);
            phase("opening-second");
            other.open();
            started = other.pageStarted() && started;
            phase("open-second");
            pump(holdMs);
            host.close();
            other.close();
            pump(500);
            phase("closed");
            pump(holdMs);
            phase("reopening");
            host.open();
            started = host.pageStarted() && started;
            phase("reopened");
            pump(holdMs);
        }
        phase(started ? "done" : "failed");
        secondAudio.stopThread(2000);
        audio.stopThread(2000);
        return started ? 0 : 1;
    }

    GestureCount gestures;
    auto* thr = proc->tree.getParameter("thr");
    thr->addListener(&gestures);

    {
        Host host(*proc);
        host.open();
        // Every frame of the editor's area until the page runs: none is blank white (a window or a view that shows
        // before the page has drawn shows the face's near-black).
        int frames = 0, whitest = 0;
        bool started = false;
        for (int t = 0; t < 20000 && !started; t += 25)
        {
            whitest = std::max(whitest, lightPercent(host.window));
            ++frames;
            started = host.view() != nullptr &&
                      evaluate(*host.view(), "typeof QBHost === 'object' && QBHost.started === true").equals(true);
            if (!started) pump(25);
        }
        c.check(started, "the page loads from the embedded resources and handles its first \"qbState\"");
        c.check(frames > 1 && whitest < 20, "no frame shows a blank white window while the page opens (" +
                                                juce::String(frames) + " frames, at most " + juce::String(whitest) +
                                                " % of the pixels light)");
        auto& view = *host.view();

        // On a display without direct rendering (Xvfb) the helper draws in software: neither its choice nor GTK
        // loads OpenGL's GLX driver (WebKit still loads Mesa for EGL, as it does whatever the choice).
        if (!displayRendersDirectly())
        {
            const auto maps = juce::File("/proc/" + juce::String(view.helperProcessId()) + "/maps").loadFileAsString();
            c.check(view.helperProcessId() > 0 && maps.isNotEmpty() && !maps.contains("libGLX_mesa"),
                    "the helper loads no GLX driver on a display without direct rendering");
        }
        waitFor(
            [&]
            {
                const auto f = evaluate(view, "Array.from(document.fonts).filter(f => f.status === 'loaded').map(f => "
                                              "f.family).join(',')")
                                   .toString();
                return f.contains("Italiana") && f.contains("Montserrat");
            },
            30000);
        const auto loaded = evaluate(view, "Array.from(document.fonts).filter(f => f.status === 'loaded').map(f => "
                                           "f.family).join(',')")
                                .toString();
        c.check(loaded.contains("Italiana") && loaded.contains("Montserrat"),
                "the page's fonts load from the embedded resources (" + loaded + ")");

        if (argc > 1)
        {
            pump(500);
            run("import -window root '" + juce::String(argv[1]) + "'");
        }

        // A knob dragged with the mouse: one gesture, a new value.
        const auto rect =
            evaluate(view, "(() => { const r = document.querySelector('.liteKnob[data-id=\"thr\"]')"
                           ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        const auto origin = host.editor->getScreenPosition();
        const int x = origin.x + (int)(double)rect[0], y = origin.y + (int)(double)rect[1];
        const auto windowId = juce::String((juce::int64)(juce::pointer_sized_uint)host.window.getWindowHandle());
        run("xdotool windowfocus --sync " + windowId + " mousemove " + juce::String(x) + " " + juce::String(y) +
            " mousedown 1 sleep 0.1 mousemove " + juce::String(x) + " " + juce::String(y - 10) +
            " sleep 0.1 mousemove " + juce::String(x) + " " + juce::String(y - 40) + " sleep 0.1 mouseup 1");
        waitFor([&] { return gestures.ends.load() >= 1; }, 30000);
        const float dragged = proc->tree.getRawParameterValue("thr")->load();
        c.check(dragged > -17.5f && gestures.begins.load() == 1 && gestures.ends.load() == 1,
                "a knob dragged on the page moves the host parameter (-18 -> " + juce::String(dragged, 1) +
                    " dB) inside one gesture (" + juce::String(gestures.begins.load()) + " begin, " +
                    juce::String(gestures.ends.load()) + " end)");

        run("xdotool key --delay 100 Up Up");
        waitFor([&] { return gestures.ends.load() >= 3; }, 30000);
        const float keyed = proc->tree.getRawParameterValue("thr")->load();
        c.check(keyed > dragged, "arrow keys reach the focused knob (" + juce::String(dragged, 1) + " -> " +
                                     juce::String(keyed, 1) + " dB)");

        // The processor moves a parameter: the page follows.
        thr->setValueNotifyingHost(thr->convertTo0to1(-30.0f));
        const auto knobValue = [&]
        {
            return evaluate(view, "document.querySelector('.liteKnob[data-id=\"thr\"]').getAttribute('aria-valuenow')")
                .toString();
        };
        const bool followed = waitFor([&] { return knobValue().getFloatValue() == -30.0f; }, 30000);
        c.check(followed, "a parameter changed on the processor appears on the page (" + knobValue() + ")");

        // A state restored while the editor is open: its text reaches the page.
        evaluate(view, "window.__JUCE__.backend.addEventListener('qbState', (d) => { if (typeof d.ui === 'string') "
                       "window.__lastUi = d.ui; }), 1");
        juce::MemoryBlock saved;
        {
            const juce::ScopedLock hold(proc->uiLock);
            proc->uiText = "restored text from the project";
        }
        proc->getStateInformation(saved);
        {
            const juce::ScopedLock hold(proc->uiLock);
            proc->uiText = "something else";
        }
        proc->setStateInformation(saved.getData(), (int)saved.getSize());
        c.check(waitFor([&]
                        { return evaluate(view, "window.__lastUi").toString() == "restored text from the project"; },
                        30000),
                "a state restored while the editor is open brings its text to the page");

        // The page's size menu resizes the window.
        evaluate(view, "(() => { const m = document.getElementById('winSize'); m.value = '1.25'; "
                       "m.dispatchEvent(new Event('change')); return m.value; })()");
        const bool zoomed =
            waitFor([&] { return host.editor->getWidth() == 1125 && host.editor->getHeight() == 700; }, 30000);
        c.check(zoomed, "the size menu's 125 % resizes the editor to 1125 x 700 (" +
                            juce::String(host.editor->getWidth()) + " x " + juce::String(host.editor->getHeight()) +
                            ")");
        c.check(host.window.getContentComponent()->getWidth() == 1125, "the window follows the editor's size");

        // The page keeps its chosen size in its local storage, in the view's data folder: a new editor finds it.
        host.close();
        host.open();
        host.pageStarted();
        const auto kept = evaluate(*host.view(), "document.getElementById('winSize').value").toString();
        c.check(kept == "1.25", "a new editor's page finds its chosen size in local storage (" + kept + ")");
        evaluate(*host.view(), "(() => { const m = document.getElementById('winSize'); m.value = '1'; "
                               "m.dispatchEvent(new Event('change')); return 1; })()");
        waitFor([&] { return host.editor->getWidth() == 900; }, 30000);

        // The helper dies: the editor says so in its place, the audio goes on, and a new editor shows the page again.
        {
            const int helper = host.view()->helperProcessId();
            const int blocks = audio.blocks.load();
            ::kill(helper, SIGKILL);
            const bool told = waitFor([&] { return host.view()->getProblem().isNotEmpty(); }, 30000);
            pump(300);
            c.check(told && audio.blocks.load() > blocks + 20, "a helper that dies leaves a message in the editor (\"" +
                                                                   host.view()->getProblem() +
                                                                   "\") and the audio running");
            host.close();
            host.open();
            c.check(host.pageStarted(), "the next editor shows the page again");
        }

        // Two plugin instances with their editors open at once: one helper shows both pages.
        {
            qb::ShellProcessor secondProc;
            secondProc.setPlayConfigDetails(2, 2, 48000.0, 256);
            secondProc.prepareToPlay(48000.0, 256);
            Host other(secondProc);
            other.window.setTopLeftPosition(960, 20);
            other.open();
            c.check(other.pageStarted() && host.view()->helperProcessId() == other.view()->helperProcessId(),
                    "a second instance's editor opens beside the first, shown by the same helper");
            auto* otherThr = secondProc.tree.getParameter("thr");
            otherThr->setValueNotifyingHost(otherThr->convertTo0to1(-40.0f));
            const auto thrShown = [&](Host& h)
            {
                return evaluate(*h.view(), "document.querySelector('.liteKnob[data-id=\"thr\"]')"
                                           ".getAttribute('aria-valuenow')")
                    .toString()
                    .getFloatValue();
            };
            const bool own = waitFor([&] { return thrShown(other) == -40.0f; }, 30000) && thrShown(host) == -30.0f;
            c.check(own, "each page shows its own instance's parameters (-30 and -40 dB)");
            other.close();
        }

        // Close and reopen, ten times, while audio runs; each time the view has just been resized (the embedded
        // window's answer to a resize must not outlive the editor). The helper is kept between editors, and the
        // next editor adopts the page it prepared.
        const int blocksBefore = audio.blocks.load();
        const int keptHelper = host.view()->helperProcessId();
        bool allStarted = true, allKept = true;
        juce::uint32 slowest = 0;
        for (int i = 0; i < 10; ++i)
        {
            host.view()->setSize(host.view()->getWidth() - 1 - i % 2, host.view()->getHeight());
            pump(i);
            host.close();
            pump(i % 3 == 0 ? 600 : i * 20); // now and then, time enough for a page to be prepared
            const auto opening = juce::Time::getMillisecondCounter();
            host.open();
            allStarted = allStarted && host.pageStarted();
            slowest = std::max(slowest, juce::Time::getMillisecondCounter() - opening);
            allKept = allKept && host.view()->helperProcessId() == keptHelper;
        }
        c.check(allStarted, "the editor closes and reopens ten times, each time with its page running (slowest " +
                                juce::String(slowest) + " ms)");
        c.check(allKept && keptHelper > 0, "every editor is shown by the one helper kept between editors");
        c.check(audio.blocks.load() > blocksBefore + 100,
                "audio ran all the while (" + juce::String(audio.blocks.load() - blocksBefore) + " blocks)");
        host.close();
    }

    qb::HelperProcess::deleteInstance(); // as when the last plugin instance shuts JUCE down
    bool none = waitFor([] { return children().empty(); }, 30000);
    c.check(none, "no helper or web process is left behind");

    // The helper started ahead of the first editor by the processor's creation: in the app, whose window is the
    // editor, with the page loaded, which the editor then adopts; in a plugin host nothing starts before an editor.
    {
        const auto made = [](juce::AudioProcessor::WrapperType type)
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin(type);
            auto plugin = std::make_unique<qb::ShellProcessor>();
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            plugin->setPlayConfigDetails(2, 2, 48000.0, 256);
            plugin->prepareToPlay(48000.0, 256);
            return plugin;
        };
        const auto helperRuns = [] { return qb::HelperProcess::current() != nullptr && !children().empty(); };
        {
            auto plugin = made(juce::AudioProcessor::wrapperType_VST3);
            c.check(!waitFor(helperRuns, 1000), "a plugin in a host starts no helper before its editor opens");
        }
        qb::HelperProcess::deleteInstance();
        waitFor([] { return children().empty(); }, 30000);

        auto app = made(juce::AudioProcessor::wrapperType_Standalone);
        const bool loaded = waitFor(
            []
            { return qb::HelperProcess::current() != nullptr && qb::HelperProcess::current()->hasPreparedPage(true); },
            20000);
        c.check(loaded, "the app starts the helper and loads its page from the embedded files when it is created");
        Host appHost(*app);
        appHost.open();
        const bool adopted = !qb::HelperProcess::current()->hasPreparedPage();
        c.check(appHost.pageStarted() && adopted,
                "the app's editor adopts that page, which handles its first \"qbState\"");
        appHost.close();
    }
    qb::HelperProcess::deleteInstance();
    none = waitFor([] { return children().empty(); }, 30000);
    c.check(none, "no helper or web process is left behind by the helpers started ahead");
    thr->removeListener(&gestures);
    audio.stopThread(2000);
    return c.failures == 0 ? 0 : 1;
}
