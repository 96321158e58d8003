/*
 * Hosts a web view that serves the embedded page and connects it to the processor. The page's
 * messages become parameter changes, host gestures, saved page text, engine messages or a zoom,
 * and a timer pushes a state object back to it. The editor's size is a scale of the designed size,
 * taken from the processor's stored scale or from the display, and every resize writes the scale
 * back so the next editor reopens at it. startAhead can launch the view's helper before any editor
 * exists, with the same data folder and page files.
 */
#include "QbShell/ShellEditor.h"

#include "QbShell/PageResources.h"

#include <cmath>

namespace qb
{

namespace
{
// One folder per host executable, used both by the early helper and by every editor.
juce::File viewDataFolder()
{
    const auto folder =
        ShellEditor::userDataFolder(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory),
                                    juce::File::getSpecialLocation(juce::File::hostApplicationPath));
    (void)folder.createDirectory(); // on failure the view keeps its data where its backend chooses
    return folder;
}
} // namespace

void ShellEditor::startAhead(const ShellProcessor& p)
{
    if (p.wrapperType != juce::AudioProcessor::wrapperType_Standalone) return;
    const char* display = std::getenv("DISPLAY");
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (display == nullptr || display[0] == 0 || messages == nullptr || !messages->isThisTheMessageThread()) return;
    const auto program = HelperChannel::findHelperProgram();
    // The page's files come from the description's table of embedded files: static data of the program.
    Config files;
    files.resourceNames = p.config.resourceNames;
    files.resourceCount = p.config.resourceCount;
    files.namedResource = p.config.namedResource;
    files.resourceFilename = p.config.resourceFilename;
    HelperProcess::warmUp(program, viewDataFolder(), WebBrowserComponent::getResourceProviderRoot(),
                          [files](const juce::String& path, juce::MemoryBlock& data, juce::String& mime)
                          { return WebBrowserComponent::pageFile(pageResource(files, path), data, mime); });
}

ShellEditor::ShellEditor(ShellProcessor& p)
    : juce::AudioProcessorEditor(p)
    , proc(p)
{
    const int W = proc.config.width;
    const int H = proc.config.height;

    const auto dataFolder = viewDataFolder();

    // This provider reads proc.config on every request, so it needs the processor, which outlives
    // its editor.
    const auto options =
        WebBrowserComponent::Options{}
            .withBackend(WebBrowserComponent::Options::Backend::webview2)
            .withWinWebView2Options(WebBrowserComponent::Options::WinWebView2{}
                                        .withUserDataFolder(dataFolder)
                                        .withBackgroundColour(juce::Colour(background)))
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider([this](const juce::String& path) { return pageResource(proc.config, path); })
            .withEventListener("qb", [this](juce::var payload) { handlePageMessage(payload); });

    browser = std::make_unique<WebBrowserComponent>(options);
    addAndMakeVisible(*browser);

    setResizable(true, false);
    if (auto* limits = getConstrainer())
    {
        // For a 900 x 660 design the window keeps that ratio and stays between 360 x 264 and 1800
        // x 1320.
        limits->setFixedAspectRatio((double)W / (double)H);
        limits->setSizeLimits(2 * W / 5, 2 * H / 5, 2 * W, 2 * H);
    }

    std::optional<juce::Rectangle<int>> userArea;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) userArea = display->userArea;
    const double s = openingScale(proc.winScale.load(), userArea, W, H);
    setSize(scaled(W, s), scaled(H, s));

    browser->goToURL(WebBrowserComponent::getResourceProviderRoot());
    startTimer(33);
}

ShellEditor::~ShellEditor()
{
    // The timer stops first so no state is sent into a view being torn down; gestures the page
    // left open are closed so the host does not see a parameter held forever.
    stopTimer();
    for (const auto& id : grabbed)
        if (auto* parameter = proc.tree.getParameter(id)) parameter->endChangeGesture();
    grabbed.clear();
    browser.reset();
}

double ShellEditor::openingScale(double stored, std::optional<juce::Rectangle<int>> userArea, int W, int H)
{
    // A stored 1.25 is used as is; 0, meaning nothing was stored, falls through to fitting the
    // display.
    if (stored > 0.39 && stored < 2.01) return stored;
    if (!userArea.has_value()) return 1.0;
    // For 900 x 660 on a 1280 x 720 user area: 1280 * 0.88 / 900 = 1.25 and 720 * 0.86 / 660 =
    // 0.94, so 0.94 is used; larger screens are capped at 1.
    const double s = std::min(userArea->getWidth() * 0.88 / W, userArea->getHeight() * 0.86 / H);
    return juce::jlimit(0.4, 1.0, s);
}

int ShellEditor::scaled(int designed, double scale)
{
    // 660 at scale 0.94 gives 620.4, which rounds to 620.
    return (int)std::nearbyint((double)designed * scale);
}

juce::File ShellEditor::userDataFolder(const juce::File& appData, const juce::File& hostExecutable)
{
    juce::String host;
    // An executable "My Host 2.exe" gives "MyHost2", so the folder is "MyHost2-a".
    for (auto c : hostExecutable.getFileNameWithoutExtension())
        if (host.length() < 40 && c < 128 && juce::CharacterFunctions::isLetterOrDigit(c)) host += c;
    return appData.getChildFile("Application Support")
        .getChildFile("Quillbrae")
        .getChildFile("WebView")
        .getChildFile(host + "-a");
}

void ShellEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(background));
}

void ShellEditor::resized()
{
    if (browser != nullptr) browser->setBounds(0, 0, getWidth(), getHeight());
    // A width of 50 or less leaves the stored scale unchanged; otherwise 1125 wide on a 900 design
    // stores 1.25.
    if (getWidth() >= 51) proc.winScale.store((double)getWidth() / (double)proc.config.width);
}

void ShellEditor::timerCallback()
{
    // A changed uiVersion makes this tick's state full, so the page re-reads its saved text;
    // starting from -1 makes the first tick full.
    const int version = proc.uiVersion.load();
    const bool full = version != seenUiVersion;
    seenUiVersion = version;
    sendState(full);
}

void ShellEditor::handlePageMessage(const juce::var& payload)
{
    if (!payload.isObject()) return;
    const auto type = payload.getProperty("t", {}).toString();
    const auto v = payload.getProperty("v", {});
    // The id is cut to 64 characters before any lookup or storage.
    const auto id = payload.getProperty("id", {}).toString().substring(0, 64);

    if (type == "ready")
    {
        // Until this message the page gets no state; it is answered at once with a full one.
        pageReady = true;
        sendState(true);
        return;
    }
    if (type == "set" && (v.isInt() || v.isInt64() || v.isDouble() || v.isBool()))
    {
        // Booleans count as 1 and 0, so a toggle may be set with true or false.
        const double x = v.isBool() ? ((bool)v ? 1.0 : 0.0) : (double)v;
        const auto& params = proc.config.params;
        const auto spec = std::find_if(params.begin(), params.end(), [&](const ParamSpec& s) { return s.id == id; });
        // Unknown ids and non-finite numbers are ignored; others are clamped to the spec's plain
        // range, so 25000 on a 20 .. 20000 parameter becomes 20000 before the parameter converts
        // it to 0..1.
        if (spec == params.end() || !std::isfinite(x)) return;
        auto* parameter = proc.tree.getParameter(id);
        if (parameter == nullptr) return;
        float plain = (float)x;
        if (plain < spec->min) plain = spec->min;
        if (plain > spec->max) plain = spec->max;
        const float normalised = parameter->convertTo0to1(plain);
        // setValue stores the value; the send that follows lets the listeners, the host's link
        // among them, hear of it.
        parameter->setValue(normalised);
        parameter->sendValueChangedMessageToListeners(normalised);
        return;
    }
    if (type == "grab" && v.isBool())
    {
        auto* parameter = proc.tree.getParameter(id);
        if (parameter == nullptr) return;
        const bool open = (bool)v;
        // grabbed keeps begin and end balanced: a repeated open or a close without an open reaches
        // the host not at all.
        if (grabbed.contains(id))
        {
            if (!open)
            {
                grabbed.removeString(id);
                parameter->endChangeGesture();
            }
        }
        else if (open)
        {
            grabbed.add(id);
            parameter->beginChangeGesture();
        }
        return;
    }
    if (type == "ui" && v.isString())
    {
        // uiText is read under the same lock when a full state is built; the text is capped at
        // 8000 characters.
        const juce::ScopedLock hold(proc.uiLock);
        proc.uiText = v.toString().substring(0, 8000);
        return;
    }
    if (type == "msg")
    {
        // The value goes to the engine unchanged; its format is the engine's own.
        proc.engine->message(v);
        return;
    }
    if (type == "zoom" && (v.isInt() || v.isDouble()))
    {
        // A zoom of 1.5 on a 900 x 660 design asks for 1350 x 990; values outside 0.5 .. 4 are
        // pulled to the nearest bound.
        const double z = juce::jlimit(0.5, 4.0, (double)v);
        if (!std::isfinite(z)) return;
        setSize(scaled(proc.config.width, z), scaled(proc.config.height, z));
    }
}

void ShellEditor::sendState(bool full)
{
    if (browser == nullptr || !pageReady) return;

    // Each object is owned by a var as soon as it is made, so the reference counts free them when
    // this call ends.
    auto* state = new juce::DynamicObject();
    const juce::var stateVar(state);
    auto* p = new juce::DynamicObject();
    const juce::var pVar(p);
    auto* x = new juce::DynamicObject();
    const juce::var xVar(x);

    const auto& params = proc.config.params;
    std::vector<float> values(params.size());
    // Values come from the processor's atomics; a spec without a matching atomic reports 0.
    for (size_t i = 0; i < params.size() && i < proc.rawParams.size(); ++i) values[i] = proc.rawParams[i]->load();

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& spec = params[i];
        const float v = values[i];
        // Choices go to the page as rounded indices (1.6 gives 2), toggles as booleans above 0.5,
        // floats as numbers.
        if (spec.kind == ParamSpec::Choice)
            p->setProperty(spec.id, (int)std::nearbyint(v));
        else if (spec.kind == ParamSpec::Toggle)
            p->setProperty(spec.id, v > 0.5f);
        else
            p->setProperty(spec.id, (double)v);
    }

    proc.engine->report(*x);

    state->setProperty("p", pVar);
    state->setProperty("x", xVar);
    // The peak is taken and reset, so each state shows the highest level since the previous one;
    // rms is only read.
    state->setProperty("peak", (double)proc.peak.exchange(0.0f));
    state->setProperty("rms", (double)proc.rms.load());
    state->setProperty("clip", 1.0);
    state->setProperty("bpm", (double)proc.hostBpm.load());
    state->setProperty("playing", proc.hostPlaying.load());
    state->setProperty("ppq", proc.hostPpq.load());
    state->setProperty("hasPos", proc.hostHasPosition.load());

    if (full)
    {
        juce::String text;
        {
            const juce::ScopedLock hold(proc.uiLock);
            text = proc.uiText;
        }
        state->setProperty("ui", text);
        state->setProperty("sr", proc.getSampleRate());
        state->setProperty("standalone", proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }

    // A hidden view gets no state.
    browser->emitEventIfBrowserIsVisible("qbState", stateVar);
}

} // namespace qb
