// The editor's logic with the page stood in: its messages, the state it pushes, its opening size and its folder.
#include "QbShell/ShellEditor.h"
#include "Support/ScriptLiteral.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The page's side, stood in: keeps every script the editor would run in the page.
struct StandIn : qb::WebBrowserComponent::PageStandIn
{
    // Every script the editor runs in the page lands here, in order; states() scans it for state
    // pushes.
    juce::StringArray scripts;
    void pageScript(const juce::String& script) override { scripts.add(script); }
};

// The state objects the page received, in order.
std::vector<juce::var> states(const StandIn& page)
{
    // A script counts as a state push only if it starts with exactly this call text. The literal
    // after it, minus the script's last three characters, is decoded and parsed as JSON, so pushes
    // come back in the order they were run.
    std::vector<juce::var> out;
    const juce::String head = "window.__JUCE__.backend.emitByBackend(\"qbState\", \"";
    for (const auto& s : page.scripts)
        if (s.startsWith(head))
            out.push_back(juce::JSON::parse(qbtest::readScriptLiteral(s.substring(head.length(), s.length() - 3))));
    return out;
}

// Returns property names in the object's own order, or none for a non-object. Callers compare
// these arrays whole, so key order matters as well as membership.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties()) keys.add(p.name.toString());
    return keys;
}

// An engine that keeps the messages it gets and reports one live value.
struct RecordingEngine final : qb::Engine
{
    // Must point at a live array before message() is called; recordingProcessor sets it when the
    // engine is made.
    juce::Array<juce::var>* messages = nullptr;
    void prepare(double, int, int) override {}
    void process(juce::AudioBuffer<float>&, const float*, const qb::HostInfo&) override {}
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    // The one live value the editor should pass on; the last test looks for it under "x".
    void report(juce::DynamicObject& out) override { out.setProperty("live", true); }
    void message(const juce::var& m) override { messages->add(m); }
};

struct GestureCount : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0;
    void parameterValueChanged(int, float) override {}
    // A gesture's start raises begins and its end raises ends, so a balanced drag leaves both at
    // 1.
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};

// Builds a page message: "t" always, "id" only when one is given, and "v" only when the value is
// not void. So message("set") has no value and message("set", 1.0) has no id.
juce::var message(const char* t, const juce::var& v = {}, const char* id = nullptr)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("t", t);
    if (id != nullptr) o->setProperty("id", id);
    if (!v.isVoid()) o->setProperty("v", v);
    return juce::var(o);
}

// This product's processor and an editor on it, the page stood in.
struct Harness
{
    // winScale is stored before the editor is built because the editor reads it to choose its
    // opening size (see the stored 2.0 case). A scale of 0 stands for none stored.
    explicit Harness(double winScale = 0.0, std::unique_ptr<qb::ShellProcessor> custom = nullptr)
        : proc(custom != nullptr ? std::move(custom) : std::make_unique<qb::ShellProcessor>())
    {
        proc->winScale.store(winScale);
        editor = std::make_unique<qb::ShellEditor>(*proc);
        view()->setPageStandIn(&page);
    }
    ~Harness() { editor.reset(); }
    // The web view is the editor's first child; the cast gives null if it is anything else.
    qb::WebBrowserComponent* view() { return dynamic_cast<qb::WebBrowserComponent*>(editor->getChildComponent(0)); }
    // Reads the raw plain value (for example dB), not the normalised 0 to 1 one.
    float plain(const char* id) { return proc->tree.getRawParameterValue(id)->load(); }

    std::unique_ptr<qb::ShellProcessor> proc;
    StandIn page;
    std::unique_ptr<qb::ShellEditor> editor;
};

// Parameter order fixes rawParams indices: 0 is "mode" and 2 is "bypass". The lambda keeps a
// reference to messages, so that array must outlive the processor, which is why tests declare it
// before the Harness.
std::unique_ptr<qb::ShellProcessor> recordingProcessor(juce::Array<juce::var>& messages)
{
    qb::Config c;
    c.params = {qb::ParamSpec::makeChoice("mode", "Mode", {"a", "b", "c", "d", "e", "f"}, 0),
                qb::ParamSpec::makeFloat("gain", "Gain", -24.0f, 24.0f, 0.0f, "dB"),
                qb::ParamSpec::makeToggle("bypass", "Bypass", false)};
    c.makeEngine = [&messages]
    {
        auto e = std::make_unique<RecordingEngine>();
        e->messages = &messages;
        return std::unique_ptr<qb::Engine>(std::move(e));
    };
    return std::make_unique<qb::ShellProcessor>(c);
}
} // namespace

// The limits are the 900 x 560 design times 0.4 (360 x 224) and times 2 (1800 x 1120), with the
// aspect ratio locked to the design's.
TEST(ShellEditor, buildsTheViewAndItsLimitsAroundTheDesignedSize)
{
    Harness h;
    ASSERT_NE(h.view(), nullptr) << "the web view is the editor's only child";
    EXPECT_EQ(h.editor->getNumChildComponents(), 1);
    EXPECT_EQ(h.view()->getBounds(), h.editor->getLocalBounds());
    EXPECT_TRUE(h.editor->isResizable());
    auto* limits = h.editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_DOUBLE_EQ(limits->getFixedAspectRatio(), 900.0 / 560.0);
    EXPECT_EQ(limits->getMinimumWidth(), 360);
    EXPECT_EQ(limits->getMinimumHeight(), 224);
    EXPECT_EQ(limits->getMaximumWidth(), 1800);
    EXPECT_EQ(limits->getMaximumHeight(), 1120);
}

TEST(ShellEditor, opensAtTheStoredScaleOrWhatTheScreenAllows)
{
    struct Case
    {
        double stored;
        std::optional<juce::Rectangle<int>> area;
        int width, height;
    };
    const Case cases[] = {
        {0.0, juce::Rectangle<int>(0, 0, 1024, 575), 795, 494},
        {0.0, juce::Rectangle<int>(0, 0, 1023, 652), 900, 560},
        {0.0, juce::Rectangle<int>(0, 0, 3840, 2160), 900, 560},
        {0.0, juce::Rectangle<int>(0, 0, 300, 200), 360, 224}, // never below 0.4
        {0.0, std::nullopt, 900, 560},
        {2.0, juce::Rectangle<int>(0, 0, 1024, 575), 1800, 1120},
        {2.005, std::nullopt, 1804, 1123},
        {2.01, std::nullopt, 900, 560},
        {0.39, std::nullopt, 900, 560},
        {0.4, std::nullopt, 360, 224},
        {std::nan(""), std::nullopt, 900, 560},
    };
    for (const auto& c : cases)
    {
        const double s = qb::ShellEditor::openingScale(c.stored, c.area, 900, 560);
        EXPECT_EQ(qb::ShellEditor::scaled(900, s), c.width) << "stored " << c.stored;
        EXPECT_EQ(qb::ShellEditor::scaled(560, s), c.height) << "stored " << c.stored;
    }
    // Rounding sends halves to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    EXPECT_EQ(qb::ShellEditor::scaled(5, 0.5), 2) << "an exact half pixel rounds to the even neighbour";
    EXPECT_EQ(qb::ShellEditor::scaled(7, 0.5), 4);

    // A real editor opened at a stored 2.0 takes 1800 x 1120 and leaves the stored scale as it
    // was.
    Harness stored(2.0);
    EXPECT_EQ(stored.editor->getWidth(), 1800);
    EXPECT_EQ(stored.editor->getHeight(), 1120);
    EXPECT_DOUBLE_EQ(stored.proc->winScale.load(), 2.0);
}

// The folder name keeps only the ASCII letters and digits of the host's file name, drops its
// extension, cuts it to 40 characters and adds "-a". For "hôte_9-x", the ô, underscore and hyphen
// go, giving "hte9x-a"; sixty characters of "ab" keep their first forty.
TEST(ShellEditor, keepsItsWebDataInAFolderNamedAfterTheHost)
{
    const juce::File appData("/home/u/.config");
    const auto base = appData.getChildFile("Application Support/Quillbrae/WebView");
    EXPECT_EQ(qb::ShellEditor::userDataFolder(appData, juce::File("/usr/bin/Quillbrae Comp Lite")),
              base.getChildFile("QuillbraeCompLite-a"));
    EXPECT_EQ(qb::ShellEditor::userDataFolder(appData, juce::File("/opt/REAPER.exe")), base.getChildFile("REAPER-a"));
    EXPECT_EQ(qb::ShellEditor::userDataFolder(appData, juce::File(juce::String::fromUTF8("/x/h\xc3\xb4te_9-x"))),
              base.getChildFile("hte9x-a"));
    const auto longName =
        qb::ShellEditor::userDataFolder(appData, juce::File("/x/" + juce::String::repeatedString("ab", 30)));
    EXPECT_EQ(longName.getFileName(), juce::String::repeatedString("ab", 20) + "-a");
}

// The cases run in order on one editor, so each ignored value leaves the value the case before it
// set: -60 after the clamped -100. The ranges seen here are thr from -60 to 0, with toggles going
// to 0 or 1.
TEST(ShellEditor, setsParametersToClampedPlainValuesAndIgnoresWhatItCannotUse)
{
    Harness h;
    struct Case
    {
        const char* id;
        juce::var v;
        float expected;
        const char* why;
    };
    const Case cases[] = {
        {"thr", -24, -24.0f, "an integer sets the plain value"},
        {"thr", 5.0, 0.0f, "above the range gives the maximum"},
        {"thr", -100.0, -60.0f, "below the range gives the minimum"},
        {"thr", "-10", -60.0f, "a string is ignored"},
        {"thr", std::nan(""), -60.0f, "a NaN is ignored"},
        {"thr", std::numeric_limits<double>::infinity(), -60.0f, "an infinity is ignored"},
        {"ratio", juce::var((juce::int64)3), 3.0f, "a 64-bit integer is a number"},
        {"bypass", true, 1.0f, "true switches a toggle on"},
        {"bypass", false, 0.0f, "false switches it off"},
        {"att", 10.0, 10.0f, "a number in range is taken as it is"},
    };
    for (const auto& c : cases)
    {
        h.editor->handlePageMessage(message("set", c.v, c.id));
        EXPECT_NEAR(h.plain(c.id), c.expected, 1e-4) << c.id << ": " << c.why;
    }

    // The whole tree state, as XML, must be unchanged by these five messages.
    const auto before = h.proc->tree.copyState().toXmlString();
    h.editor->handlePageMessage(message("set", 1.0, "knee"));                 // not a host parameter
    h.editor->handlePageMessage(message("set", 1.0));                         // no id
    h.editor->handlePageMessage(message("set"));                              // no value
    // Message types match with case, so "Set" is not "set".
    h.editor->handlePageMessage(message("Set", 1.0, "thr"));                  // types match with case
    // A JSON text is not parsed; only an object counts as a message.
    h.editor->handlePageMessage(juce::var("{\"t\":\"set\",\"id\":\"thr\"}")); // not an object
    EXPECT_EQ(h.proc->tree.copyState().toXmlString(), before);
}

// Repeated grabs are deduplicated: true, true, false, false gives one begin and one end. A
// non-boolean grab or an unknown id is ignored.
TEST(ShellEditor, opensAndClosesEachGestureOnceAndClosesOpenOnesWhenItCloses)
{
    Harness h;
    GestureCount ratio, thr;
    h.proc->tree.getParameter("ratio")->addListener(&ratio);
    h.proc->tree.getParameter("thr")->addListener(&thr);

    for (const juce::var& v : {juce::var(true), juce::var(true), juce::var(false), juce::var(false)})
        h.editor->handlePageMessage(message("grab", v, "ratio"));
    EXPECT_EQ(ratio.begins, 1);
    EXPECT_EQ(ratio.ends, 1);

    h.editor->handlePageMessage(message("grab", 1, "ratio"));   // not a boolean
    h.editor->handlePageMessage(message("grab", true, "knee")); // not a host parameter
    EXPECT_EQ(ratio.begins, 1);

    h.editor->handlePageMessage(message("grab", true, "thr"));
    // Destroying the editor with a gesture open ends that gesture.
    h.editor.reset(); // the window closes mid-drag
    EXPECT_EQ(thr.begins, 1);
    EXPECT_EQ(thr.ends, 1);
    // The listeners are removed here because they are destroyed before the Harness, which is
    // declared earlier.
    h.proc->tree.getParameter("ratio")->removeListener(&ratio);
    h.proc->tree.getParameter("thr")->removeListener(&thr);
}

TEST(ShellEditor, storesThePageTextCutTo8000CharactersAndHandsEngineMessagesOn)
{
    juce::Array<juce::var> engineMessages;
    Harness h(0.0, recordingProcessor(engineMessages));
    // Captured first, so the check below shows the page's own text never bumps the version.
    const int version = h.proc->uiVersion.load();

    // 9000 characters are stored as the first 8000; a non-string value is ignored.
    h.editor->handlePageMessage(message("ui", juce::String::repeatedString("x", 9000)));
    EXPECT_EQ(h.proc->uiText.length(), 8000);
    h.editor->handlePageMessage(message("ui", "short"));
    EXPECT_EQ(h.proc->uiText, "short");
    h.editor->handlePageMessage(message("ui", 5));
    EXPECT_EQ(h.proc->uiText, "short") << "a number is not a text";
    EXPECT_EQ(h.proc->uiVersion.load(), version) << "the page's own text is not sent back";

    auto* body = new juce::DynamicObject();
    body->setProperty("listen", true);
    // "msg" values reach the engine as they are, objects and numbers alike.
    h.editor->handlePageMessage(message("msg", juce::var(body)));
    h.editor->handlePageMessage(message("msg", 7));
    ASSERT_EQ(engineMessages.size(), 2);
    EXPECT_TRUE((bool)engineMessages[0].getProperty("listen", false));
    EXPECT_EQ((int)engineMessages[1], 7) << "engine messages go on unchecked";
}

// Zoom sets width to 900 times the factor clamped to [0.5, 4], and winScale becomes width / 900.
// For 10, the clamp gives 4, so 3600 x 2240; for 0.1, the clamp gives 0.5, so 450 x 280. These
// sizes go beyond the constrainer's 0.4 to 2 range.
TEST(ShellEditor, zoomsToTheDesignedSizeTimesTheClampedFactor)
{
    Harness h;
    struct Case
    {
        juce::var z;
        int width, height;
    };
    const Case cases[] = {{1.25, 1125, 700}, {10.0, 3600, 2240}, {2, 1800, 1120}, {0.1, 450, 280}};
    for (const auto& c : cases)
    {
        h.editor->handlePageMessage(message("zoom", c.z));
        EXPECT_EQ(h.editor->getWidth(), c.width) << (double)c.z;
        EXPECT_EQ(h.editor->getHeight(), c.height) << (double)c.z;
        EXPECT_DOUBLE_EQ(h.proc->winScale.load(), c.width / 900.0);
        EXPECT_EQ(h.view()->getBounds(), h.editor->getLocalBounds());
    }
    // Booleans, strings, NaN and void leave the last size (450) in place.
    for (const juce::var& ignored : {juce::var(true), juce::var("2"), juce::var(std::nan("")), juce::var()})
        h.editor->handlePageMessage(message("zoom", ignored));
    EXPECT_EQ(h.editor->getWidth(), 450);

    // winScale stays at 0.5 from the last zoom, because a 50-pixel width is not stored.
    h.editor->setSize(50, 31);
    EXPECT_DOUBLE_EQ(h.proc->winScale.load(), 0.5) << "sizes narrower than 51 pixels are not remembered";
}

TEST(ShellEditor, pushesNothingBeforeReadyThenFullAndLightStatesWithTheirKeysInOrder)
{
    Harness h;
    // Timer ticks before "ready" push nothing.
    for (int i = 0; i < 5; ++i) h.editor->timerCallback();
    EXPECT_TRUE(states(h.page).empty()) << "no state reaches the page before its first \"ready\"";

    // Set before "ready" so the first full push has to carry 3.
    h.proc->tree.getParameter("ratio")->setValueNotifyingHost(h.proc->tree.getParameter("ratio")->convertTo0to1(3.0f));
    h.editor->handlePageMessage(message("ready"));
    auto pushed = states(h.page);
    ASSERT_EQ(pushed.size(), 1u) << "\"ready\" pushes a full state at once";
    // A full push has these twelve keys in this order. "p" lists the host parameters in the
    // processor's order, toggles as booleans.
    const juce::StringArray fullKeys{"p",       "x",   "peak",   "rms", "clip", "bpm",
                                     "playing", "ppq", "hasPos", "ui",  "sr",   "standalone"};
    EXPECT_EQ(keysOf(pushed[0]), fullKeys);
    const auto p = pushed[0].getProperty("p", {});
    EXPECT_EQ(keysOf(p), juce::StringArray({"thr", "ratio", "att", "rel", "out", "bypass"}));
    EXPECT_TRUE(p.getProperty("ratio", {}).isDouble());
    EXPECT_DOUBLE_EQ((double)p.getProperty("ratio", {}), 3.0);
    EXPECT_DOUBLE_EQ((double)p.getProperty("att", {}), 10.0);
    EXPECT_TRUE(p.getProperty("bypass", {}).isBool());
    EXPECT_FALSE((bool)p.getProperty("bypass", {}));
    EXPECT_TRUE(pushed[0].getProperty("x", {}).isObject());
    EXPECT_DOUBLE_EQ((double)pushed[0].getProperty("clip", {}), 1.0);
    EXPECT_DOUBLE_EQ((double)pushed[0].getProperty("bpm", {}), 120.0);
    EXPECT_TRUE(pushed[0].getProperty("playing", {}).isBool());
    EXPECT_TRUE(pushed[0].getProperty("hasPos", {}).isBool());
    EXPECT_TRUE(pushed[0].getProperty("ui", {}).isString());
    EXPECT_FALSE((bool)pushed[0].getProperty("standalone", true)) << "a test is not the standalone application";

    // "ready" leaves the text version unsent, so the first tick is still full; later ticks are
    // light, leaving out "ui", "sr" and "standalone".
    h.editor->timerCallback(); // the first tick still sees a new uiVersion: full
    h.editor->timerCallback(); // then light
    pushed = states(h.page);
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_EQ(keysOf(pushed[2]),
              juce::StringArray({"p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos"}));

    // A state restore makes the next push full, with the restored text.
    {
        // The text is written under uiLock and the version is bumped after it, so the next tick
        // sees the new version and sends this text. Its quotes and closing tag must survive the
        // script literal.
        const juce::ScopedLock hold(h.proc->uiLock);
        h.proc->uiText = "restored \"text\" </script>";
    }
    h.proc->uiVersion.fetch_add(1);
    h.editor->timerCallback();
    h.editor->timerCallback();
    pushed = states(h.page);
    ASSERT_EQ(pushed.size(), 5u);
    EXPECT_EQ(pushed[3].getProperty("ui", {}).toString(), "restored \"text\" </script>");
    EXPECT_FALSE(pushed[4].hasProperty("ui"));
}

// Each push reads the peak and resets it to 0, so a second push with no new audio reports 0.
TEST(ShellEditor, everyPushTakesThePeakAndLeavesZero)
{
    Harness h;
    h.editor->handlePageMessage(message("ready"));
    h.proc->peak.store(0.75f);
    h.editor->timerCallback();
    h.editor->timerCallback();
    const auto pushed = states(h.page);
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_DOUBLE_EQ((double)pushed[1].getProperty("peak", {}), 0.75);
    EXPECT_DOUBLE_EQ((double)pushed[2].getProperty("peak", {}), 0.0);

    // A hidden view gets nothing, but the peak is still taken.
    h.proc->peak.store(0.5f);
    // A hidden view gets no push, yet the tick still resets the peak.
    h.view()->setVisible(false);
    h.editor->timerCallback();
    EXPECT_EQ(states(h.page).size(), 3u);
    EXPECT_EQ(h.proc->peak.load(), 0.0f);
}

// A choice is sent as its plain value rounded half to even, as an integer: 2.5 gives 2, 3.5 gives
// 4 and 4.0 gives 4. A toggle's raw 0.75 is sent as true.
TEST(ShellEditor, sendsChoicesAsRoundedIndicesTogglesAsBooleansAndTheEngineReport)
{
    juce::Array<juce::var> engineMessages;
    Harness h(0.0, recordingProcessor(engineMessages));
    h.editor->handlePageMessage(message("ready"));
    const std::pair<float, int> choices[] = {{2.5f, 2}, {3.5f, 4}, {4.0f, 4}};
    for (const auto& [plain, index] : choices)
    {
        h.proc->rawParams[0]->store(plain);
        h.proc->rawParams[2]->store(0.75f);
        // Cleared each round so that states() sees only this round's single push.
        h.page.scripts.clear();
        h.editor->sendState(false);
        const auto pushed = states(h.page);
        ASSERT_EQ(pushed.size(), 1u);
        const auto mode = pushed[0]["p"]["mode"];
        EXPECT_TRUE(mode.isInt()) << "a choice is an integer";
        EXPECT_EQ((int)mode, index) << "plain value " << plain << " (halves go to the even neighbour)";
        EXPECT_TRUE((bool)pushed[0]["p"]["bypass"]);
        EXPECT_TRUE((bool)pushed[0]["x"]["live"]) << "the engine's report arrives as \"x\"";
    }
}
