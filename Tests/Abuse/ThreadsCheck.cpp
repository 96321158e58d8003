// qb_threads: the processor's two threads at once, for ThreadSanitizer (build-tsan/). The audio thread processes blocks
// while this thread, the message thread, does what a host and the editor do meanwhile: the engine's report (through
// the editor's state push to the page), page messages (parameter sets and gestures, the page's text, the engine's own
// messages), the processor's timer (the engine's idle and the latency it follows), and state saves and restores.
// Runs for the seconds given (10 by default) and says how often each call ran; a race is ThreadSanitizer's report.
//
//   qb_threads [SECONDS]
#include "QbShell/ShellEditor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace
{
struct StandIn : qb::WebBrowserComponent::PageStandIn
{
    std::uint64_t scripts = 0;
    void pageScript(const juce::String&) override { ++scripts; }
};
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const juce::ScopedJuceInitialiser_GUI juce;

    qb::ShellProcessor proc;
    proc.stopTimer(); // this thread calls the timer itself, without a message loop
    proc.prepareToPlay(48000.0, 256);
    qb::ShellEditor editor(proc);
    editor.stopTimer();
    auto* view = dynamic_cast<qb::WebBrowserComponent*>(editor.getChildComponent(0));
    if (view == nullptr)
    {
        std::fprintf(stderr, "qb_threads: the editor has no web view\n");
        return 1;
    }
    StandIn page;
    view->setPageStandIn(&page);
    view->handlePageEvent(R"({"id":"qb","payload":{"t":"ready"}})");

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> io(2, 256);
            juce::MidiBuffer midi;
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
            while (!done)
            {
                const int n = 1 + static_cast<int>(rng() % 256);
                juce::AudioBuffer<float> block(io.getArrayOfWritePointers(), 2, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i) block.setSample(c, i, noise(rng));
                proc.processBlock(block, midi);
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });

    static const char* const messages[] = {
        R"({"id":"qb","payload":{"t":"set","id":"thr","v":-40}})",
        R"({"id":"qb","payload":{"t":"set","id":"ratio","v":8}})",
        R"({"id":"qb","payload":{"t":"grab","id":"att","v":true}})",
        R"({"id":"qb","payload":{"t":"set","id":"att","v":0.05}})",
        R"({"id":"qb","payload":{"t":"grab","id":"att","v":false}})",
        R"({"id":"qb","payload":{"t":"set","id":"bypass","v":true}})",
        R"({"id":"qb","payload":{"t":"set","id":"bypass","v":false}})",
        R"({"id":"qb","payload":{"t":"ui","v":"{\"tab\":2}"}})",
        R"({"id":"qb","payload":{"t":"msg","v":{"type":"set","k":"listen","v":true}}})",
        R"({"id":"qb","payload":{"t":"msg","v":{"type":"set","k":"listen","v":false}}})",
        R"({"id":"qb","payload":{"t":"set","id":"out","v":6}})",
        R"({"id":"qb","payload":{"t":"set","id":"rel","v":40}})",
    };
    std::uint64_t pushes = 0, sent = 0, timers = 0, saves = 0, restores = 0;
    juce::MemoryBlock first;
    proc.getStateInformation(first);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds;
         ++k)
    {
        editor.sendState(k % 10 == 0); // the engine's report, the meters and values to the page
        ++pushes;
        view->handlePageEvent(messages[k % std::size(messages)]);
        ++sent;
        if (k % 3 == 0)
        {
            proc.timerCallback(); // the engine's idle and the latency
            ++timers;
        }
        if (k % 5 == 0)
        {
            juce::MemoryBlock state;
            proc.getStateInformation(state);
            ++saves;
            const auto& block = k % 10 == 0 ? first : state;
            proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            ++restores;
        }
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    std::printf("qb_threads: %.0f s, %" PRIu64 " audio blocks beside %" PRIu64 " state pushes, %" PRIu64
                " page messages, %" PRIu64 " timer calls, %" PRIu64 " saves and %" PRIu64 " restores\n",
                seconds, blocks.load(), pushes, sent, timers, saves, restores);
    return 0;
}
