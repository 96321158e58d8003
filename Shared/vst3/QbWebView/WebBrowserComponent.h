// WebBrowserComponent: an embedded web view with native integration (the page's window.__JUCE__.backend), a resource
// provider serving the page from memory, and events both ways. On Linux the view is WebKitGTK in a helper process
// (qb-webview-helper), embedded with XEmbed: no foreign toolkit ever runs inside the host. Everything here runs on the
// message thread; the provider, the event listeners and evaluation callbacks are called on the message thread.
//
// The component's page opens when the component first sits in a window, in the helper shared by all views of this
// binary in this process (QbWebView/HelperProcess.h), and closes when the component is destroyed. If the helper
// cannot start or dies, the component shows a plain message in its place; nothing else is affected. After the helper
// or its web process has died, a click on the message (or reloadPage) shows the page again in a new helper, as does a
// new component (an editor reopened).
#pragma once

#include "QbWebView/HelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qb
{

class WebBrowserComponent : public juce::Component, private HelperProcess::Client
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;
    using NativeEventListener = std::function<void(juce::var)>;
    // The script's result (as a value) or, when it threw or could not run, an error text.
    using EvaluationCallback = std::function<void(const juce::var& result, const juce::String& error)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            ie,
            webview2
        };

        // Settings of the Windows backend; kept so that a description of the view is complete, unused here except
        // for the user data folder, which is where WebKit keeps the page's local storage.
        class WinWebView2
        {
        public:
            WinWebView2 withUserDataFolder(const juce::File& f) const { return with(&WinWebView2::userDataFolder, f); }
            WinWebView2 withBackgroundColour(juce::Colour c) const { return with(&WinWebView2::background, c); }
            WinWebView2 withStatusBarDisabled() const { return with(&WinWebView2::statusBarDisabled, true); }
            WinWebView2 withBuiltInErrorPageDisabled() const { return with(&WinWebView2::errorPageDisabled, true); }

            juce::File getUserDataFolder() const { return userDataFolder; }
            juce::Colour getBackgroundColour() const { return background; }
            bool getIsStatusBarDisabled() const { return statusBarDisabled; }
            bool getIsBuiltInErrorPageDisabled() const { return errorPageDisabled; }

        private:
            template <typename M, typename V>
            WinWebView2 with(M member, V value) const
            {
                auto copy = *this;
                copy.*member = value;
                return copy;
            }
            juce::File userDataFolder;
            juce::Colour background{juce::Colours::white};
            bool statusBarDisabled = false, errorPageDisabled = false;
        };

        Options withBackend(Backend b) const { return with(&Options::backend, b); }
        Options withWinWebView2Options(const WinWebView2& o) const { return with(&Options::winWebView2, o); }
        Options withNativeIntegrationEnabled(bool on = true) const { return with(&Options::nativeIntegration, on); }
        Options withKeepPageLoadedWhenBrowserIsHidden() const { return with(&Options::keepPageLoaded, true); }
        Options withResourceProvider(ResourceProvider provider,
                                     std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            auto copy = with(&Options::resourceProvider, std::move(provider));
            copy.allowedOrigin = std::move(allowedOriginIn);
            return copy;
        }
        Options withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto copy = *this;
            copy.eventListeners.emplace_back(eventId, std::move(listener));
            return copy;
        }

        Backend getBackend() const { return backend; }
        const WinWebView2& getWinWebView2BackendOptions() const { return winWebView2; }
        bool getNativeIntegrationsEnabled() const { return nativeIntegration; }
        bool keepsPageLoadedWhenBrowserIsHidden() const { return keepPageLoaded; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const
        {
            return eventListeners;
        }

    private:
        template <typename M, typename V>
        Options with(M member, V value) const
        {
            auto copy = *this;
            copy.*member = std::move(value);
            return copy;
        }
        Backend backend = Backend::defaultBackend;
        WinWebView2 winWebView2;
        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
    };

    // Where the page's stand-in receives what would go to the page, for running the view's owner without a display.
    struct PageStandIn
    {
        virtual ~PageStandIn() = default;
        virtual void pageScript(const juce::String& script) = 0;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    // Opens a page; only addresses under getResourceProviderRoot() are shown.
    void goToURL(const juce::String& url);

    // Sends an event to the page's listeners for eventId, when this component is visible; otherwise it is dropped.
    // While the page cannot be seen (its window minimised, unmapped or covered: isPageSeen), the events are held
    // instead, one per id: the latest object, with the top-level members that only earlier ones had (so a member
    // sent now and then, as a full state's, is not lost). They go to the page, in the order their ids first came, as
    // soon as it can be seen again.
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object);

    // Whether the page's window can be seen, as the helper watches it (true until it says otherwise).
    bool isPageSeen() const noexcept { return pageSeen; }

    // Runs a script in the page; the callback (optional) gets its result.
    void evaluateJavascript(const juce::String& script, EvaluationCallback callback = nullptr);

    // A provider's answer as the helper takes it: the file's bytes and type, or false for none. Any thread.
    static bool pageFile(std::optional<Resource> resource, juce::MemoryBlock& data, juce::String& mime);

    // The address at which the resource provider serves the page ("juce://juce.backend/").
    static juce::String getResourceProviderRoot();

    // With a stand-in, no helper is started and page scripts go to the stand-in instead. nullptr detaches it.
    void setPageStandIn(PageStandIn* standIn);

    // An event as the page's backend sends it: JSON text of { "id": event id, "payload": value }. Any malformed text
    // is ignored, and so is one nested or sized beyond what the page may send (QbWebView/PageJson.h).
    void handlePageEvent(const juce::String& json);

    // Why the page is not shown (the helper is missing or has stopped), or empty while it is.
    const juce::String& getProblem() const noexcept { return failure; }

    // After the page has stopped: opens it again (in a new helper) at the address it showed. False when there was
    // nothing to reload (the page is shown, or was never opened).
    bool reloadPage();

    // The process id of the helper that shows this view's page, or -1.
    int helperProcessId() const noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    void startHelperIfShown();
    void sendScript(const juce::String& script, const juce::String& traceAs, EvaluationCallback callback);
    void viewFrame(const HelperChannel::Frame& frame) override;
    bool pageResource(const juce::String& path, juce::MemoryBlock& data, juce::String& mime) override;
    void helperEnded() override;
    void dropEmbedded();
    void followMove();

    // JUCE's embedding window places the page's window where the embedding component sits in its window only when
    // that component itself moves or resizes; this watches every parent too (the standalone app moves its editor
    // when its notice shows or hides).
    struct MoveWatcher : juce::ComponentMovementWatcher
    {
        explicit MoveWatcher(WebBrowserComponent& o)
            : juce::ComponentMovementWatcher(&o)
            , owner(o)
        {
        }
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized(bool wasMoved, bool) override
        {
            if (wasMoved) owner.followMove();
        }
        void componentPeerChanged() override {}
        void componentVisibilityChanged() override {}
        WebBrowserComponent& owner;
    };

    Options options;
    PageStandIn* standIn = nullptr;
    juce::int64 view = 0; // this component's view in the helper, 0 when it has none
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long embeddedClient = 0; // the helper's window that embedded shows
    juce::String pendingUrl;
    juce::String failure;
    bool started = false;
    bool stopped = false; // the helper ended under the page: a click reloads it
    bool pageSeen = true;
    std::vector<std::pair<juce::Identifier, juce::var>> held; // events kept while the page is unseen
    juce::int64 nextEvaluation = 1;
    std::map<juce::int64, EvaluationCallback> evaluations;
    MoveWatcher moveWatcher{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserComponent)
};

} // namespace qb
