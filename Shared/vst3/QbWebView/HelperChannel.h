// HelperChannel: one running web view helper process and the stream socket to it. Created, used and destroyed on the
// message thread; a reader and a writer thread of its own move the bytes, so the message thread never waits on the
// helper, and frames from the helper are handed to the Listener on the message thread.
//
// The frames' format and limits are QbWebView/HelperWire.h.
#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qb
{

class HelperChannel : private juce::AsyncUpdater
{
public:
    struct Frame
    {
        juce::var header;
        juce::MemoryBlock body;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        // A frame from the helper (message thread).
        virtual void helperFrame(const Frame& frame) = 0;
        // The helper has ended or could not start; no more frames follow (message thread, once).
        virtual void helperEnded() = 0;
    };

    explicit HelperChannel(Listener& listener);
    // Closes the channel, lets the helper end (or ends it) and reaps it. Message thread.
    ~HelperChannel() override;

    // Starts the helper program with its data folder; with keepAliveMs > 0 the helper ends by itself after that long
    // with no page embedded by an editor. False when it cannot be started. Message thread.
    bool start(const juce::File& program, const juce::File& dataFolder, int keepAliveMs = 0);

    // Queues a frame for the helper; never blocks. Frames queued before start() or after the end are dropped.
    void send(const juce::var& header, const void* body = nullptr, size_t bodyBytes = 0);
    // The same with the header already written as JSON text.
    void sendJson(const juce::String& headerJson, const void* body = nullptr, size_t bodyBytes = 0);

    bool isRunning() const noexcept { return pid > 0 && !ended; }
    // Whether the helper's end has been read although not yet reported to the listener (it will be, on a later turn
    // of the message loop). Message thread.
    bool endIsPending() const;
    int processId() const noexcept { return pid; }

    // The helper program for the code of this binary: beside the executable or shared object that holds it.
    static juce::File findHelperProgram();

    // One encoded frame (used by send; exposed for tests).
    static juce::MemoryBlock encodeFrame(const juce::String& headerJson, const void* body, size_t bodyBytes);

    // Cuts whole frames off the front of buffer; false when the stream is malformed. Any thread.
    static bool decodeFrames(juce::MemoryBlock& buffer, std::vector<Frame>& out);

private:
    void handleAsyncUpdate() override;
    void readLoop();
    void writeLoop();
    void reap(bool force);

    Listener& listener;
    int socketFd = -1;
    int pid = -1;
    std::thread reader, writer;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<juce::MemoryBlock> outgoing;
    size_t outgoingBytes = 0;
    bool stopping = false;
    std::deque<Frame> incoming;
    bool readerDone = false;

    bool ended = false; // message thread only
};

} // namespace qb
