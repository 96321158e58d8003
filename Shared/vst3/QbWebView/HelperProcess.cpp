/*
 * Keeps the process's single helper channel, gives each view a numeric id (starting at 1, never
 * reused) and routes every frame the channel delivers either to the Client registered for that id,
 * to the buffered spare page, or to the resource answering path. A client must come through
 * acquire and then openView; after that its frames reach it through viewFrame, and closeView stops
 * them. The spare page's frames are buffered and, once a view adopts it, replayed on a later
 * message-loop turn through the AsyncUpdater, ahead of any newer frames for that id. end drops the
 * channel and all view state, but the resource cache, aheadResources, lastUrl and nextView survive
 * into the next helper.
 */
#include "QbWebView/HelperProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qb
{

JUCE_IMPLEMENT_SINGLETON(HelperProcess)

HelperProcess::~HelperProcess()
{
    // end runs first so the timer stops and the channel is released before the singleton pointer
    // is cleared.
    end();
    clearSingletonInstance();
}

void HelperProcess::traceMark(const char* what)
{
    const char* path = std::getenv("QB_WEBVIEW_TRACE");
    // An unset or empty variable turns tracing off; the file is opened in append mode and closed
    // on every call.
    if (path == nullptr || path[0] == 0) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (FILE* f = std::fopen(path, "a"))
    {
        // Milliseconds come from seconds times 1000 plus nanoseconds over 1e6: 2 s and 500000 ns
        // print as 2000.500.
        std::fprintf(f, "%.3f host %s\n", (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1.0e6, what);
        std::fclose(f);
    }
}

void HelperProcess::warmUp(const juce::File& program, const juce::File& dataFolder, const juce::String& url,
                           Resources pageResources)
{
    auto* process = acquire(program, dataFolder);
    // Warming up has no effect when the helper cannot start or a view is already open.
    if (process == nullptr || !process->clients.empty()) return;
    if (pageResources != nullptr && process->spare.view == 0)
    {
        process->aheadResources = std::move(pageResources);
        process->lastUrl = url;
        process->lastBridge = true;
        process->prepare();
    }
    // Without a view the timer ends the helper after keepAliveMs; an open view stops it again.
    if (!process->isTimerRunning()) process->startTimer(keepAliveMs());
}

HelperProcess* HelperProcess::acquire(const juce::File& program, const juce::File& dataFolder)
{
    auto* process = getInstance();
    if (process->channel != nullptr && process->channel->isRunning())
    {
        if (!process->channel->endIsPending()) return process;
        // A helper that has just died (its web process with it) is not handed out: its views hear of its end first,
        // then a new one starts.
        process->helperEnded();
    }
    return process->start(program, dataFolder) ? process : nullptr;
}

int HelperProcess::keepAliveMs()
{
    // A value that is unset, zero, negative or not a number falls back to five minutes: "2000"
    // gives 2000, but "0" gives 300000.
    if (const char* ms = std::getenv("QB_WEBVIEW_KEEP_ALIVE_MS"); ms != nullptr && std::atoi(ms) > 0)
        return std::atoi(ms);
    return 5 * 60 * 1000;
}

bool HelperProcess::start(const juce::File& program, const juce::File& dataFolder)
{
    // Any old channel and all view state are dropped first, and clients are not told. On failure
    // channel stays null, so acquire returns nullptr.
    end();
    std::unique_ptr<HelperChannel> fresh(new HelperChannel(*this));
    if (!fresh->start(program, dataFolder, keepAliveMs())) return false;
    channel = std::move(fresh);
    return true;
}

void HelperProcess::end()
{
    stopTimer();
    // A pending replay is cancelled together with the replay list cleared below.
    cancelPendingUpdate();
    // A channel that has reported its end may still be inside its own callback: it is kept until the next turn.
    if (channel != nullptr && !channel->isRunning())
        juce::MessageManager::callAsync([old = std::shared_ptr<HelperChannel>(std::move(channel))] {});
    channel.reset();
    clients.clear();
    spare = {};
    replay.clear();
}

bool HelperProcess::hasPreparedPage(bool loaded) const noexcept
{
    // Without loaded, any unspoiled spare counts; with it, one of its buffered frames must have op
    // "loaded".
    if (spare.view == 0 || spare.spoiled) return false;
    if (!loaded) return true;
    return std::any_of(spare.frames.begin(), spare.frames.end(),
                       [](const HelperChannel::Frame& f) { return f.header.getProperty("op", {}) == "loaded"; });
}

HelperProcess::Opened HelperProcess::openView(Client& client, bool bridge, const juce::String& url)
{
    stopTimer();
    if (channel == nullptr || !channel->isRunning()) return {};
    // A spare that is spoiled or differs in url or bridge is closed, and a new page is opened
    // instead.
    if (spare.view != 0 && (spare.spoiled || spare.url != url || spare.bridge != bridge))
    {
        auto* header = new juce::DynamicObject();
        header->setProperty("op", "close");
        send(spare.view, header);
        spare = {};
    }
    if (spare.view != 0)
    {
        const auto id = spare.view;
        // The adopting client takes over the spare's id, and its buffered frames are queued for
        // the next async update.
        clients[id] = &client;
        for (auto& frame : spare.frames) replay.emplace_back(id, std::move(frame));
        spare = {};
        triggerAsyncUpdate();
        return {id, true};
    }
    const auto id = nextView++;
    clients[id] = &client;
    auto* header = new juce::DynamicObject();
    header->setProperty("op", "open");
    header->setProperty("bridge", bridge);
    send(id, header);
    // lastUrl is updated when this view sends "go" through send, not here.
    lastBridge = bridge;
    return {id, false};
}

void HelperProcess::closeView(juce::int64 view)
{
    // An unknown or already closed id is ignored.
    if (clients.erase(view) == 0) return;
    // Closed on the next turn of the message loop: after the embedding window has let go of the view's plug (its
    // deletion is posted before this).
    juce::MessageManager::callAsync(
        [view]
        {
            auto* process = current();
            // By the time this runs, the singleton may be gone or the helper may have ended.
            if (process == nullptr || process->channel == nullptr || !process->channel->isRunning()) return;
            // The prepared page opens first, so that it joins the web process the closing page keeps alive.
            if (process->clients.empty())
            {
                process->prepare();
                process->startTimer(keepAliveMs());
            }
            auto* header = new juce::DynamicObject();
            header->setProperty("op", "close");
            process->send(view, header);
        });
}

void HelperProcess::prepare()
{
    // There is only one spare at a time, and none before any address is known.
    if (spare.view != 0 || lastUrl.isEmpty()) return;
    spare.view = nextView++;
    spare.url = lastUrl;
    spare.bridge = lastBridge;
    auto* open = new juce::DynamicObject();
    open->setProperty("op", "open");
    open->setProperty("bridge", lastBridge);
    send(spare.view, open);
    auto* go = new juce::DynamicObject();
    go->setProperty("op", "go");
    go->setProperty("url", lastUrl);
    // "open" goes before "go" because the channel writes frames in the order they are queued.
    send(spare.view, go);
}

void HelperProcess::send(juce::int64 view, juce::DynamicObject* header, const void* body, size_t bodyBytes)
{
    // The var holds a reference to header before the early return, so the object is released even
    // when there is no channel. The "view" property set later on the same object is seen through
    // headerVar.
    const juce::var headerVar(header);
    if (channel == nullptr) return;
    // The address a view shows is the address the next prepared page loads.
    if (view != spare.view && header->getProperty("op").toString() == "go")
        lastUrl = header->getProperty("url").toString();
    header->setProperty("view", view);
    channel->send(headerVar, body, bodyBytes);
}

void HelperProcess::answerResource(juce::int64 view, const juce::var& header)
{
    const auto path = header.getProperty("path", {}).toString();
    const Cached* answer = nullptr;
    if (const auto client = clients.find(view); client != clients.end())
    {
        Cached fresh;
        fresh.found = client->second->pageResource(path, fresh.data, fresh.mime);
        // For a real view the provider is always asked, and its answer, including "not found",
        // replaces the cached one.
        answer = &(resources[path] = std::move(fresh));
    }
    else if (view == spare.view)
    {
        if (const auto it = resources.find(path); it != resources.end())
            answer = &it->second;
        else if (aheadResources != nullptr)
        {
            Cached fresh;
            fresh.found = aheadResources(path, fresh.data, fresh.mime);
            answer = &(resources[path] = std::move(fresh));
        }
        else
            spare.spoiled = true; // no provider was asked for it: the next view loads a page of its own
    }
    // A view that is neither a client nor the spare gets found false.
    const bool found = answer != nullptr && answer->found;
    auto* reply = new juce::DynamicObject();
    reply->setProperty("op", "reply");
    reply->setProperty("req", header.getProperty("req", 0));
    reply->setProperty("found", found);
    if (found) reply->setProperty("mime", answer->mime);
    send(view, reply, found ? answer->data.getData() : nullptr, found ? answer->data.getSize() : 0);
}

void HelperProcess::helperFrame(const HelperChannel::Frame& frame)
{
    const auto viewVar = frame.header.getProperty("view", {});
    // Frames without an integer view id are ignored.
    if (!viewVar.isInt() && !viewVar.isInt64()) return;
    const auto view = (juce::int64)viewVar;
    const auto op = frame.header.getProperty("op", {}).toString();
    if (op == "resource")
    {
        answerResource(view, frame.header);
        return;
    }
    // The view != 0 test matters because spare.view is 0 when there is no spare.
    if (view != 0 && view == spare.view)
    {
        // At most 256 frames are buffered; one more spoils the page.
        if (spare.frames.size() < 256) spare.frames.push_back(frame);
        else
            spare.spoiled = true;
        return;
    }
    // Frames of an adopted page still waiting to be handed over go first.
    for (const auto& waiting : replay)
        if (waiting.first == view)
        {
            // Queuing behind the waiting frames keeps the order the helper sent them in.
            replay.emplace_back(view, frame);
            return;
        }
    if (const auto client = clients.find(view); client != clients.end()) client->second->viewFrame(frame);
}

void HelperProcess::handleAsyncUpdate()
{
    // replay is moved out first, so client callbacks cannot change the list being walked; ids
    // closed meanwhile are skipped.
    auto pending = std::move(replay);
    replay.clear();
    for (auto& [view, frame] : pending)
        if (const auto client = clients.find(view); client != clients.end()) client->second->viewFrame(frame);
}

void HelperProcess::helperEnded()
{
    // clients is emptied before notifying, so a closeView called from a callback finds nothing to
    // close.
    auto gone = std::move(clients);
    clients.clear();
    spare = {};
    replay.clear();
    stopTimer();
    for (auto& [view, client] : gone) client->helperEnded();
}

void HelperProcess::timerCallback()
{
    // No view for keepAliveMs: the helper and its prepared page end.
    if (clients.empty()) end();
    stopTimer();
}

} // namespace qb
