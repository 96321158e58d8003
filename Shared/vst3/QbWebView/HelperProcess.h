// HelperProcess: the one web view helper (qb-webview-helper) of this binary in this process, shared by all its web
// views. Each view is a page in a plug of its own; the views share the helper's web context and web process, so a
// second editor costs a page, not a set of processes. Everything here runs on the message thread.
//
// Kept between editors: when the last view closes, the helper stays for keepAliveMs and prepares a page at the
// address the last view showed (served from the resources its views were given, see below), so that the next editor
// adopts a loaded page at once. The frames that page sent meanwhile (its "ready" among them) are handed to the view
// that adopts it, in order, as if it had just loaded. The helper ends after keepAliveMs without views, when it
// stops, and when JUCE shuts down (with the last plugin instance or the app).
//
// Started ahead: warmUp starts the helper before any view asks for it (the standalone app does so when it starts, so
// that the helper's start overlaps the app's own), and can prepare a page at once, as if a view had just closed.
//
// The prepared page never reaches a provider: its requests are answered with what the views' providers answered
// before for the same path (a file or none), or, before any view has answered, by the resources given to warmUp. A
// request for a path neither answers spoils it; the next view then opens a page of its own as usual. So a provider
// must answer a path the same way every time (as a table of files compiled into the binary does).
#pragma once

#include "QbWebView/HelperChannel.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qb
{

class HelperProcess : private HelperChannel::Listener, private juce::Timer, private juce::AsyncUpdater,
                      public juce::DeletedAtShutdown
{
public:
    // The owner of one view (a web view component).
    struct Client
    {
        virtual ~Client() = default;
        // A frame about this client's view ("plug", "event", "loaded", "evaluated").
        virtual void viewFrame(const HelperChannel::Frame& frame) = 0;
        // Answers a request of the page for a file; false when there is no such file.
        virtual bool pageResource(const juce::String& path, juce::MemoryBlock& data, juce::String& mime) = 0;
        // The helper has ended or could not start; the view is gone.
        virtual void helperEnded() = 0;
    };

    struct Opened
    {
        juce::int64 view = 0; // 0: the helper could not start
        bool loaded = false;  // a prepared page at the address asked for was adopted: no need to load it
    };

    // Answers a request of a page for a file, as Client::pageResource.
    using Resources = std::function<bool(const juce::String& path, juce::MemoryBlock& data, juce::String& mime)>;

    // Starts the shared helper ahead of its first view (as acquire) and prepares a page at url at once, with the
    // bridge, its files answered by resources, for the first view at that address to adopt. Without a view the
    // helper ends after keepAliveMs.
    static void warmUp(const juce::File& program, const juce::File& dataFolder, const juce::String& url,
                       Resources resources);

    // The shared helper, started on first use with dataFolder as the pages' data folder (later views use the
    // folder the helper started with). nullptr when the helper program cannot be started.
    static HelperProcess* acquire(const juce::File& program, const juce::File& dataFolder);
    static HelperProcess* current() { return getInstanceWithoutCreating(); }

    // A view for client that will show url, adopting the prepared page when it shows the same address.
    Opened openView(Client& client, bool bridge, const juce::String& url);
    // Closes a view; the client hears nothing more about it.
    void closeView(juce::int64 view);
    // A frame about a view to the helper; "view" is added to the header.
    void send(juce::int64 view, juce::DynamicObject* header, const void* body = nullptr, size_t bodyBytes = 0);

    int processId() const noexcept { return channel != nullptr ? channel->processId() : -1; }

    // Test and measurement aid: with QB_WEBVIEW_TRACE set, appends "<ms> host <what>" to the helper's trace file (ms
    // on CLOCK_MONOTONIC, as the helper's own lines), so that a run can be timed from the host's side. Any thread.
    static void traceMark(const char* what);
    // Whether a prepared page waits for the next view (with loaded: and has finished loading).
    bool hasPreparedPage(bool loaded = false) const noexcept;

    // How long the helper stays after its last view closes: 5 minutes. The helper keeps the same time on its own
    // clock (it ends even when this process stops turning its message loop). Tests shorten it with
    // QB_WEBVIEW_KEEP_ALIVE_MS, read as the helper starts.
    static int keepAliveMs();

    ~HelperProcess() override;
    JUCE_DECLARE_SINGLETON(HelperProcess, false)

private:
    HelperProcess() = default;

    struct Prepared
    {
        juce::int64 view = 0;
        juce::String url;
        bool bridge = true;
        bool spoiled = false;
        std::vector<HelperChannel::Frame> frames; // what the page sent, for the view that adopts it
    };
    struct Cached
    {
        bool found = false;
        juce::MemoryBlock data;
        juce::String mime;
    };

    bool start(const juce::File& program, const juce::File& dataFolder);
    void helperFrame(const HelperChannel::Frame& frame) override;
    void helperEnded() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void answerResource(juce::int64 view, const juce::var& header);
    void prepare();
    void end();

    std::unique_ptr<HelperChannel> channel;
    std::map<juce::int64, Client*> clients;
    juce::int64 nextView = 1;
    Prepared spare;
    std::map<juce::String, Cached> resources;
    Resources aheadResources; // for a page prepared before any view answered
    // Frames of an adopted page, waiting to be handed to its new owner (on the next message loop turn).
    std::vector<std::pair<juce::int64, HelperChannel::Frame>> replay;
    juce::String lastUrl;
    bool lastBridge = true;

    JUCE_DECLARE_NON_COPYABLE(HelperProcess)
};

} // namespace qb
