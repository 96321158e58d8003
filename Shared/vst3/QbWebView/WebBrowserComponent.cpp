// Xlib and JUCE's X11 symbols, for the embedded window's events (see retire below).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "QbWebView/WebBrowserComponent.h"

#include "QbWebView/HelperWire.h"
#include "QbWebView/PageJson.h"
#include "QbWebView/PageScript.h"

#include <algorithm>

namespace qb
{

namespace
{
// JUCE's XEmbedComponent answers a ConfigureNotify of the window it shows with a call it posts to the message queue
// and that refers to itself: destroyed before that call runs, it leaves the call to run on freed memory (an editor
// closed just after it was resized crashed so). So the window's events are switched off and those already queued are
// dropped, and the component is destroyed only after every call posted before has run.
void retire(std::unique_ptr<juce::XEmbedComponent> component, unsigned long client)
{
    // dropEmbedded calls this even when nothing is embedded, so an empty pointer returns at once.
    if (component == nullptr) return;
    if (auto* parent = component->getParentComponent()) parent->removeChildComponent(component.get());
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display != nullptr && client != 0)
    {
        auto* x = juce::X11Symbols::getInstance();
        // The X lock is held while events are switched off. xSync then makes the server deliver
        // every event already generated, so the loop can drain all the ConfigureNotify events
        // still queued for the client window.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSelectInput(display, client, NoEventMask);
        x->xSync(display, False);
        XEvent event;
        while (x->xCheckTypedWindowEvent(display, client, ConfigureNotify, &event))
        {
        }
    }
    // Left undeleted if the queue is shut down before the call runs: by then there is nothing to show it on.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync([retired = component.release()] { delete retired; });
}
} // namespace

WebBrowserComponent::WebBrowserComponent()
    : WebBrowserComponent(Options{})
{
}

WebBrowserComponent::WebBrowserComponent(const Options& o)
    : options(o)
{
    HelperProcess::traceMark("view created");
    setOpaque(true);
    setWantsKeyboardFocus(false);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The embedded window is retired before the helper is told to close the view it shows.
    dropEmbedded();
    if (auto* process = HelperProcess::current(); process != nullptr && view != 0) process->closeView(view);
}

int WebBrowserComponent::helperProcessId() const noexcept
{
    auto* process = HelperProcess::current();
    // -1 covers both cases: no helper at all, or a helper that holds no view for this component.
    return process != nullptr && view != 0 ? process->processId() : -1;
}

void WebBrowserComponent::dropEmbedded()
{
    // The client is cleared together with embedded, so a later "plug" frame can embed a new
    // window.
    retire(std::move(embedded), embeddedClient);
    embeddedClient = 0;
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return wire::pageRoot;
}

void WebBrowserComponent::goToURL(const juce::String& url)
{
    // The address is always kept, even without a view. startHelperIfShown opens the view with it
    // later, and reloadPage reuses it.
    pendingUrl = url;
    if (auto* process = HelperProcess::current(); process != nullptr && view != 0)
    {
        auto* header = new juce::DynamicObject();
        header->setProperty("op", "go");
        header->setProperty("url", url);
        process->send(view, header);
    }
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object)
{
    // An invisible component drops the event outright; it is not held.
    if (!isVisible()) return;
    if (!pageSeen && view != 0)
    {
        auto it = std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.first == eventId; });
        if (it == held.end())
        {
            held.emplace_back(eventId, object);
            return;
        }
        // Held objects merge member by member, the latest winning. For example, {a:1, b:2} held
        // and then {b:3} sent leaves {a:1, b:3}. If either value is not an object, the latest
        // simply replaces the held one.
        auto* earlier = it->second.getDynamicObject();
        auto* latest = object.getDynamicObject();
        if (earlier != nullptr && latest != nullptr)
        {
            auto* merged = new juce::DynamicObject();
            for (const auto& member : earlier->getProperties()) merged->setProperty(member.name, member.value);
            for (const auto& member : latest->getProperties()) merged->setProperty(member.name, member.value);
            it->second = juce::var(merged);
        }
        else
            it->second = object;
        return;
    }
    // The trace name is the event id, and no callback is kept, since events expect no result.
    sendScript(pagescript::eventDelivery(eventId.toString(), object), eventId.toString(), nullptr);
}

void WebBrowserComponent::evaluateJavascript(const juce::String& script, EvaluationCallback callback)
{
    sendScript(script, {}, std::move(callback));
}

void WebBrowserComponent::sendScript(const juce::String& script, const juce::String& traceAs,
                                     EvaluationCallback callback)
{
    if (standIn != nullptr)
    {
        standIn->pageScript(script);
        if (callback) callback({}, "the page is a stand-in");
        return;
    }
    auto* process = HelperProcess::current();
    if (process == nullptr || view == 0)
    {
        if (callback) callback({}, "the page is not shown");
        return;
    }
    auto* header = new juce::DynamicObject();
    header->setProperty("op", "eval");
    if (callback)
    {
        // Request ids start at 1 and only increase. An "evaluated" frame carries this id back as
        // "req" and is matched to the callback in viewFrame.
        const auto id = nextEvaluation++;
        evaluations[id] = std::move(callback);
        header->setProperty("req", id);
    }
    if (traceAs.isNotEmpty()) header->setProperty("trace", traceAs);
    // The script's UTF-8 bytes travel as the frame body; the header carries only op, req and
    // trace.
    process->send(view, header, script.toRawUTF8(), script.getNumBytesAsUTF8());
}

void WebBrowserComponent::setPageStandIn(PageStandIn* s)
{
    // Attaching closes any open view and its embedded window. Detaching with nullptr only clears
    // the pointer. A view opens again only through startHelperIfShown, which does nothing while
    // started is set.
    standIn = s;
    if (standIn != nullptr)
    {
        dropEmbedded();
        if (auto* process = HelperProcess::current(); process != nullptr && view != 0) process->closeView(view);
        view = 0;
    }
}

void WebBrowserComponent::handlePageEvent(const juce::String& json)
{
    // The text must pass parsePageJson's bounds and be an object with a non-empty string "id".
    // Anything else is dropped without notice.
    const auto message = parsePageJson(json);
    if (!message.isObject()) return;
    const auto id = message.getProperty("id", {});
    if (!id.isString() || id.toString().isEmpty()) return;
    const juce::Identifier eventId(id.toString());
    const auto payload = message.getProperty("payload", {});
    // Copies: a listener may change what the component holds.
    const auto listeners = options.getEventListeners();
    // Every listener registered for the id is called, in registration order. Each receives the
    // payload, or undefined when the message had none.
    for (const auto& [listenerId, listener] : listeners)
        if (listenerId == eventId && listener) listener(payload);
}

void WebBrowserComponent::paint(juce::Graphics& g)
{
    // The background colour is taken from the Windows backend options, white unless set.
    g.fillAll(options.getWinWebView2BackendOptions().getBackgroundColour());
    if (failure.isEmpty()) return;
    g.setColour(juce::Colour(0xffc8d2dc));
    g.setFont(15.0f);
    g.drawFittedText(failure, getLocalBounds().reduced(24), juce::Justification::centred, 4);
}

void WebBrowserComponent::resized()
{
    // The embedded window always covers the whole component.
    if (embedded != nullptr) embedded->setBounds(getLocalBounds());
}

void WebBrowserComponent::followMove()
{
    // A move there and back: the embedding window answers each move of itself by placing the page's window anew.
    if (embedded == nullptr) return;
    const auto bounds = getLocalBounds();
    // A one-pixel shift and a return give the embedded component two moves of its own. These make
    // the embedding window place the page's window again after a parent moved.
    embedded->setBounds(bounds.translated(1, 0));
    embedded->setBounds(bounds);
}

void WebBrowserComponent::parentHierarchyChanged()
{
    startHelperIfShown();
}

void WebBrowserComponent::visibilityChanged()
{
    startHelperIfShown();
}

void WebBrowserComponent::startHelperIfShown()
{
    // started is set before the attempt, so a failed start does not retry on every hierarchy or
    // visibility change; only reloadPage clears it. A peer means the component sits in a native
    // window.
    if (started || standIn != nullptr || getPeer() == nullptr) return;
    started = true;
    const auto dataFolder = options.getWinWebView2BackendOptions().getUserDataFolder();
    auto* process = HelperProcess::acquire(HelperChannel::findHelperProgram(), dataFolder);
    // Without a process, a default Opened stands in; its view of 0 leads to the failure message
    // below.
    const auto opened = process != nullptr
                            ? process->openView(*this, options.getNativeIntegrationsEnabled(), pendingUrl)
                            : HelperProcess::Opened{};
    if (opened.view == 0)
    {
        failure = "The page cannot be shown: the web view helper (qb-webview-helper) was not found beside the plugin.";
        repaint();
        return;
    }
    view = opened.view;
    // If openView did not already load the address, a "go" frame sends it now that a view exists.
    if (pendingUrl.isNotEmpty() && !opened.loaded) goToURL(pendingUrl);
}

bool WebBrowserComponent::pageFile(std::optional<Resource> resource, juce::MemoryBlock& data, juce::String& mime)
{
    if (!resource.has_value()) return false;
    // The provider's bytes are copied into data, replacing whatever it held.
    data.replaceAll(resource->data.data(), resource->data.size());
    mime = resource->mimeType;
    return true;
}

bool WebBrowserComponent::pageResource(const juce::String& path, juce::MemoryBlock& data, juce::String& mime)
{
    const auto& provider = options.getResourceProvider();
    // An empty provider gives nullopt, so every path is answered with false.
    return pageFile(provider ? provider(path) : std::nullopt, data, mime);
}

void WebBrowserComponent::viewFrame(const HelperChannel::Frame& frame)
{
    // Frames with an unknown op are ignored.
    const auto op = frame.header.getProperty("op", {}).toString();
    if (op == "plug")
    {
        const auto xid = (juce::int64)frame.header.getProperty("xid", 0);
        // A non-positive xid is ignored, and so is a second "plug" while a window is already
        // embedded.
        if (xid <= 0 || embedded != nullptr) return;
        embedded = std::make_unique<juce::XEmbedComponent>((unsigned long)xid, true, false);
        embeddedClient = (unsigned long)xid;
        embedded->setBounds(getLocalBounds());
        addAndMakeVisible(*embedded);
    }
    else if (op == "sight")
    {
        // A missing "seen" counts as seen. Once seen, the held events go out in the order their
        // ids first arrived.
        pageSeen = (bool)frame.header.getProperty("seen", true);
        if (!pageSeen) return;
        // held is moved out before sending, so it starts empty again.
        auto waiting = std::move(held);
        held.clear();
        for (const auto& [eventId, object] : waiting)
            sendScript(pagescript::eventDelivery(eventId.toString(), object), eventId.toString(), nullptr);
    }
    else if (op == "event")
        handlePageEvent(
            juce::String::fromUTF8(static_cast<const char*>(frame.body.getData()), (int)frame.body.getSize()));
    else if (op == "evaluated")
    {
        // A reply whose id has no waiting callback is ignored. This covers replies arriving after
        // helperEnded has already failed every callback.
        const auto id = (juce::int64)frame.header.getProperty("req", 0);
        const auto it = evaluations.find(id);
        if (it == evaluations.end()) return;
        auto callback = std::move(it->second);
        evaluations.erase(it);
        // Only a result marked ok is parsed, with the same bounds as page events. Otherwise the
        // callback gets the helper's error text, or "error" when it sent none.
        if ((bool)frame.header.getProperty("ok", false))
            callback(parsePageJson(frame.body.toString()), {});
        else
            callback({}, frame.header.getProperty("error", "error").toString());
    }
}

bool WebBrowserComponent::reloadPage()
{
    // Only a page stopped by helperEnded can be reloaded. Clearing started lets startHelperIfShown
    // open a view again.
    if (!stopped) return false;
    stopped = false;
    started = false;
    failure.clear();
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
    startHelperIfShown();
    return true;
}

void WebBrowserComponent::mouseUp(const juce::MouseEvent& event)
{
    // While stopped, the component reloads on a click; a drag does not count.
    if (stopped && event.mouseWasClicked()) reloadPage();
}

void WebBrowserComponent::helperEnded()
{
    // pageSeen returns to true so no events are held for a view that no longer exists. The
    // embedded window is retired.
    view = 0;
    pageSeen = true;
    held.clear();
    dropEmbedded();
    stopped = true;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    failure = "The page has stopped. Click here to show it again; the sound is not affected.";
    // The callbacks are moved out before any of them runs, so the loop never walks the live map.
    // Each one gets an error.
    auto pending = std::move(evaluations);
    evaluations.clear();
    for (auto& [id, callback] : pending) callback({}, "the page has stopped");
    repaint();
}

} // namespace qb
