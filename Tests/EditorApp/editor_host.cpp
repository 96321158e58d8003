// A small plugin host for the editor, end to end on a real display: this product's processor with audio running on a
// thread of its own, and its real editor (the embedded page in the web view helper) in a window. It drives the page
// with real input (xdotool) and reads it back through the view's script evaluation. Prints one line per check and
// exits 0 when all pass.
//
//   editor_host [screenshot.png]
//   editor_host --hold SECONDS   (for Tools/editor-perf: prints "open" once the page runs, holds, closes the editor,
//                                 prints "closed", holds again and exits; audio runs throughout)
#include "QbShell/ShellEditor.h"
#include "QbShell/ShellProcessor.h"
#include "WebView/PageDriver.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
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
    if (argc > 2 && juce::String(argv[1]) == "--hold")
    {
        const int holdMs = juce::String(argv[2]).getIntValue() * 1000;
        Host host(*proc);
        host.open();
        const bool started = host.pageStarted();
        std::printf("%s\n", started ? "open" : "failed");
        std::fflush(stdout);
        pump(holdMs);
        host.close();
        waitFor([] { return children().empty(); }, 5000);
        std::printf("closed\n");
        std::fflush(stdout);
        pump(holdMs);
        audio.stopThread(2000);
        return started ? 0 : 1;
    }

    GestureCount gestures;
    auto* thr = proc->tree.getParameter("thr");
    thr->addListener(&gestures);

    {
        Host host(*proc);
        host.open();
        c.check(host.pageStarted(), "the page loads from the embedded resources and handles its first \"qbState\"");
        auto& view = *host.view();
        waitFor(
            [&]
            {
                const auto f = evaluate(view, "Array.from(document.fonts).filter(f => f.status === 'loaded').map(f => "
                                              "f.family).join(',')")
                                   .toString();
                return f.contains("Italiana") && f.contains("Montserrat");
            },
            5000);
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
        waitFor([&] { return gestures.ends.load() >= 1; }, 5000);
        const float dragged = proc->tree.getRawParameterValue("thr")->load();
        c.check(dragged > -17.5f && gestures.begins.load() == 1 && gestures.ends.load() == 1,
                "a knob dragged on the page moves the host parameter (-18 -> " + juce::String(dragged, 1) +
                    " dB) inside one gesture (" + juce::String(gestures.begins.load()) + " begin, " +
                    juce::String(gestures.ends.load()) + " end)");

        run("xdotool key --delay 100 Up Up");
        waitFor([&] { return gestures.ends.load() >= 3; }, 5000);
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
        const bool followed = waitFor([&] { return knobValue().getFloatValue() == -30.0f; }, 5000);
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
                        5000),
                "a state restored while the editor is open brings its text to the page");

        // The page's size menu resizes the window.
        evaluate(view, "(() => { const m = document.getElementById('winSize'); m.value = '1.25'; "
                       "m.dispatchEvent(new Event('change')); return m.value; })()");
        const bool zoomed =
            waitFor([&] { return host.editor->getWidth() == 1125 && host.editor->getHeight() == 700; }, 5000);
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
        waitFor([&] { return host.editor->getWidth() == 900; }, 5000);

        // The helper dies: the editor says so in its place, the audio goes on, and a new editor shows the page again.
        {
            const int helper = host.view()->helperProcessId();
            const int blocks = audio.blocks.load();
            ::kill(helper, SIGKILL);
            const bool told = waitFor([&] { return host.view()->getProblem().isNotEmpty(); }, 5000);
            pump(300);
            c.check(told && audio.blocks.load() > blocks + 20, "a helper that dies leaves a message in the editor (\"" +
                                                                   host.view()->getProblem() +
                                                                   "\") and the audio running");
            host.close();
            host.open();
            c.check(host.pageStarted(), "the next editor shows the page again");
        }

        // Close and reopen, ten times, while audio runs; each time the view has just been resized (the embedded
        // window's answer to a resize must not outlive the editor).
        const int blocksBefore = audio.blocks.load();
        bool allStarted = true, allEnded = true;
        for (int i = 0; i < 10; ++i)
        {
            const int helper = host.view()->helperProcessId();
            host.view()->setSize(host.view()->getWidth() - 1 - i % 2, host.view()->getHeight());
            pump(i);
            host.close();
            allEnded = allEnded && helper > 0 && ::kill(helper, 0) != 0;
            host.open();
            allStarted = allStarted && host.pageStarted();
        }
        c.check(allStarted, "the editor closes and reopens ten times, each time with its page running");
        c.check(allEnded, "each closed editor's helper has ended when the editor is gone");
        c.check(audio.blocks.load() > blocksBefore + 100,
                "audio ran all the while (" + juce::String(audio.blocks.load() - blocksBefore) + " blocks)");
        host.close();
    }

    bool none = waitFor([] { return children().empty(); }, 5000);
    c.check(none, "no helper or web process is left behind");
    thr->removeListener(&gestures);
    audio.stopThread(2000);
    return c.failures == 0 ? 0 : 1;
}
