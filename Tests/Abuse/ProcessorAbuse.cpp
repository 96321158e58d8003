// qb_abuse: the product's processor (qb::ShellProcessor) driven as a hostile host would, and the full engine's latency
// measured. Parts:
//   grid     every sample rate x announced block size, calls of random length up to the announced one (zero-length
//            ones among them), NaN, infinities, +-1e30 and subnormal input, the six parameters set at random every 32
//            samples on the audio thread while the message thread sets them too; then one call longer than announced
//   cycles   processors made, prepared, run, released, prepared again at another rate and size, run and deleted
//   state    states saved, mutated and restored on the message thread while the audio thread runs
//   latency  the full engine's reported latency against the measured delay of an impulse, every model and look-ahead
//   steps    the largest sample-to-sample step of the output while every control jumps at random, against the input's
//            own step scaled by the gain of the moment
// Every output sample must be finite and never subnormal; the audio thread's calls into the processor (within the block
// size announced) must never allocate, free or lock (counted by Tests/Support/CallCounter). Exit status 0 when all
// held.
//
//   qb_abuse [--long] [--seed N] [--only PART]
#include "Abuse/AbuseRun.h"
#include "Abuse/AbuseSignals.h"
#include "Abuse/MessageThreadTweaks.h"
#include "Support/CallCounter.h"

#include "Comp/Engine.h"
#include "CompLite/FullParams.h"
#include "QbShell/ShellProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

using Settings = qbtest::AbuseSettings;

// Failures and figures of the whole run; written by one thread at a time.
struct Report
{
    int failures = 0;
    void fail(const std::string& what)
    {
        if (++failures <= 20) std::printf("FAIL %s\n", what.c_str());
        std::fflush(stdout);
    }
};

Report report;

// The first thing wrong with a block of output, or empty.
std::string checkOutput(const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (auto bad = qbtest::outputFault(b.getReadPointer(c), n); !bad.empty()) return bad;
    return {};
}

void fillWild(qbtest::WildInput& input, juce::AudioBuffer<float>& b, int n, double rate)
{
    input.fill(b.getArrayOfWritePointers(), b.getNumChannels(), n, rate);
}

// Sets a parameter as a host's automation does on the audio thread (the value, then the processor's listeners).
void automate(qb::ShellProcessor& proc, size_t index, float normalised)
{
    auto* p = proc.tree.getParameter(proc.config.params[index].id);
    p->setValue(normalised);
    p->sendValueChangedMessageToListeners(normalised);
}

// One audio call into the processor, counted. Returns false (after reporting) when something broke.
bool processCounted(qb::ShellProcessor& proc, juce::AudioBuffer<float>& io, int n, juce::MidiBuffer& midi,
                    const std::string& where, bool countCalls = true)
{
    juce::AudioBuffer<float> view(io.getArrayOfWritePointers(), io.getNumChannels(), n);
    qbtest::CallCounts counts;
    {
        const qbtest::ArmedScope armed;
        proc.processBlock(view, midi);
        counts = armed.counts();
    }
    if (countCalls && counts.any())
    {
        report.fail(where + ": the audio thread allocated " + std::to_string(counts.allocations) + ", freed " +
                    std::to_string(counts.frees) + ", locked " + std::to_string(counts.locks));
        return false;
    }
    if (const auto bad = checkOutput(view, n); !bad.empty())
    {
        report.fail(where + ": " + bad);
        return false;
    }
    return true;
}

// ---- grid --------------------------------------------------------------------------------------------------------

struct GridFigures
{
    int combinations = 0;
    std::uint64_t calls = 0, zeroCalls = 0, samples = 0, messageSets = 0;
};

void runCombination(double rate, int block, const Settings& s, std::uint32_t seed, GridFigures& fig)
{
    qb::ShellProcessor proc;
    proc.stopTimer();
    proc.prepareToPlay(rate, block);
    const std::string where = "grid " + std::to_string(static_cast<int>(rate)) + " Hz, block " + std::to_string(block);

    std::atomic<bool> done{false};
    std::uint64_t calls = 0, zeroCalls = 0, samples = 0;
    std::thread audio(
        [&]
        {
            std::mt19937 rng(seed);
            qbtest::WildInput input(seed + 1);
            juce::AudioBuffer<float> io(2, block);
            juce::MidiBuffer midi;
            const auto seconds = s.longRun ? 1.0 : 0.12;
            const auto total = std::max<std::int64_t>(static_cast<std::int64_t>(seconds * rate), 4 * block);
            std::int64_t sinceSet = 0;
            for (std::int64_t pos = 0; pos < total;)
            {
                const int n = qbtest::nextCallLength(rng, block);
                if (sinceSet >= 32 || n == 0)
                {
                    for (size_t i = 0; i < proc.config.params.size(); ++i)
                        automate(proc, i, std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
                    sinceSet = 0;
                }
                fillWild(input, io, n, rate);
                if (!processCounted(proc, io, n, midi, where)) break;
                ++calls;
                zeroCalls += n == 0 ? 1 : 0;
                samples += static_cast<std::uint64_t>(n);
                pos += n;
                sinceSet += n;
            }
            // A host that plays a block longer than it announced: the processor grows its buffers (allowed to allocate
            // then) and goes on; the next announced-size call must be clean again.
            juce::AudioBuffer<float> big(2, 2 * block + 17);
            fillWild(input, big, big.getNumSamples(), rate);
            processCounted(proc, big, big.getNumSamples(), midi, where + ", a longer block", false);
            fillWild(input, io, block, rate);
            processCounted(proc, io, block, midi, where + ", after a longer block");
            done = true;
        });
    qbtest::MessageThreadTweaks tweaks(proc.getParameters(), seed + 2);
    while (!done)
    {
        tweaks.once();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.join();
    ++fig.combinations;
    fig.calls += calls;
    fig.zeroCalls += zeroCalls;
    fig.samples += samples;
    fig.messageSets += tweaks.count;
}

void grid(const Settings& s)
{
    const auto rates = qbtest::gridRates(s.longRun);
    const auto blocks = qbtest::gridBlocks(s.longRun);
    GridFigures fig;
    const auto start = Clock::now();
    std::uint32_t seed = s.seed * 7919u;
    for (const double rate : rates)
        for (const int block : blocks) runCombination(rate, block, s, ++seed, fig);
    std::printf("grid: %d combinations (%zu rates x %zu block sizes), %" PRIu64 " calls (%" PRIu64
                " of zero length), %" PRIu64 " samples, %" PRIu64 " message-thread sets, %.1f s\n",
                fig.combinations, rates.size(), blocks.size(), fig.calls, fig.zeroCalls, fig.samples, fig.messageSets,
                std::chrono::duration<double>(Clock::now() - start).count());
}

// ---- cycles ------------------------------------------------------------------------------------------------------

void cycles(const Settings& s)
{
    const int count = s.longRun ? 300 : 30;
    std::mt19937 rng(s.seed * 31u);
    static const double rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    static const int blocks[] = {1, 32, 64, 512, 1024, 8192};
    qbtest::WildInput input(s.seed);
    juce::MidiBuffer midi;
    const auto start = Clock::now();
    for (int k = 0; k < count && report.failures == 0; ++k)
    {
        auto proc = std::make_unique<qb::ShellProcessor>();
        for (int activation = 0; activation < 2; ++activation)
        {
            const double rate = rates[rng() % std::size(rates)];
            const int block = blocks[rng() % std::size(blocks)];
            proc->prepareToPlay(rate, block);
            juce::AudioBuffer<float> io(2, block);
            for (int b = 0; b < 3; ++b)
            {
                fillWild(input, io, block, rate);
                processCounted(*proc, io, block, midi, "cycle " + std::to_string(k));
            }
            proc->releaseResources();
        }
    }
    std::printf("cycles: %d processors made, each prepared, run and released twice, %.1f s\n", count,
                std::chrono::duration<double>(Clock::now() - start).count());
}

// ---- state -------------------------------------------------------------------------------------------------------

// A saved block changed the way a damaged file or a hostile host might.
juce::MemoryBlock mutate(const juce::MemoryBlock& block, std::mt19937& rng)
{
    auto bytes = std::string(static_cast<const char*>(block.getData()), block.getSize());
    qbtest::damageState(bytes, rng);
    return {bytes.data(), bytes.size()};
}

void stateWhileRunning(const Settings& s)
{
    qb::ShellProcessor proc;
    proc.stopTimer();
    proc.prepareToPlay(48000.0, 256);
    std::atomic<bool> done{false};
    std::uint64_t calls = 0;
    std::thread audio(
        [&]
        {
            qbtest::WildInput input(s.seed + 5);
            juce::AudioBuffer<float> io(2, 256);
            juce::MidiBuffer midi;
            std::mt19937 rng(s.seed + 6);
            while (!done)
            {
                const int n = 1 + static_cast<int>(rng() % 256);
                fillWild(input, io, n, 48000.0);
                if (!processCounted(proc, io, n, midi, "state while running")) break;
                ++calls;
            }
        });
    std::mt19937 rng(s.seed + 7);
    juce::MemoryBlock good;
    proc.getStateInformation(good);
    std::uint64_t accepted = 0, refused = 0;
    const auto seconds = s.longRun ? 30.0 : 2.0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds && report.failures == 0)
    {
        juce::MemoryBlock saved;
        proc.getStateInformation(saved);
        const auto bad = mutate(saved, rng);
        if (proc.restoreState(bad.getData(), static_cast<int>(bad.getSize())).isEmpty())
        {
            ++accepted;
            // What was accepted must save to a block that is accepted again.
            juce::MemoryBlock after;
            proc.getStateInformation(after);
            if (const auto why = proc.restoreState(after.getData(), static_cast<int>(after.getSize()));
                why.isNotEmpty())
                report.fail("state: the save after an accepted mutated block is refused: " + why.toStdString());
        }
        else
            ++refused;
        if (rng() % 3 == 0) proc.setStateInformation(good.getData(), static_cast<int>(good.getSize()));
    }
    done = true;
    audio.join();
    std::printf("state: %" PRIu64 " mutated blocks restored while %" PRIu64 " audio calls ran (%" PRIu64
                " accepted, %" PRIu64 " refused), %.1f s\n",
                accepted + refused, calls, accepted, refused, seconds);
}

// ---- latency -----------------------------------------------------------------------------------------------------

// The delay of an impulse through the full engine: where the output's largest sample lies after the impulse.
int measuredDelay(comp::Engine& engine, const float* values, int block)
{
    constexpr int before = 4096, after = 12000;
    juce::AudioBuffer<float> io(2, block);
    qb::HostInfo host;
    int best = -1;
    float bestValue = 0.0f;
    for (int pos = 0; pos < before + after; pos += block)
    {
        io.clear();
        for (int i = 0; i < block; ++i)
            if (pos + i == before) io.setSample(0, i, 0.25f), io.setSample(1, i, 0.25f);
        engine.process(io, values, host);
        for (int i = 0; i < block; ++i)
            if (std::abs(io.getSample(0, i)) > bestValue)
            {
                bestValue = std::abs(io.getSample(0, i));
                best = pos + i - before;
            }
    }
    return best;
}

void latency(const Settings& s)
{
    const auto specs = complite::full();
    std::vector<float> values;
    for (const auto& spec : specs) values.push_back(spec.def);
    using F = complite::FullIndex;
    // No compression, no make-up, no glide to wait for: the impulse goes through as it came, only delayed.
    values[F::ratio] = 1.0f;
    values[F::autoGain] = 0.0f;
    values[F::makeup] = 0.0f;

    const std::vector<double> rates =
        s.longRun ? std::vector<double>{8000, 44100, 48000, 96000, 192000} : std::vector<double>{44100, 96000};
    const float looks[] = {0.0f, 0.02f, 0.3f, 1.0f, 5.0f, 12.5f, 20.0f};
    int cases = 0;
    for (const double rate : rates)
        for (int model = 0; model < 5; ++model)
            for (const float look : looks)
            {
                values[F::model] = static_cast<float>(model);
                values[F::look] = look;
                comp::Engine engine;
                engine.prepare(rate, 512, 2);
                const int reported = engine.latencyHint(values.data());
                const int measured = measuredDelay(engine, values.data(), 512);
                ++cases;
                if (reported != measured || engine.latencySamples() != reported)
                    report.fail("latency: model " + std::to_string(model) + ", look-ahead " + std::to_string(look) +
                                " ms at " + std::to_string(static_cast<int>(rate)) + " Hz reports " +
                                std::to_string(reported) + " (then " + std::to_string(engine.latencySamples()) +
                                ") but delays an impulse by " + std::to_string(measured));
            }

    // The product itself: what it tells the host against what it does.
    qb::ShellProcessor proc;
    proc.stopTimer();
    proc.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> io(2, 512);
    juce::MidiBuffer midi;
    int best = -1;
    float bestValue = 0.0f;
    for (int pos = 0; pos < 16384; pos += 512)
    {
        io.clear();
        if (pos == 4096) io.setSample(0, 0, 0.25f), io.setSample(1, 0, 0.25f);
        proc.processBlock(io, midi);
        for (int i = 0; i < 512; ++i)
            if (std::abs(io.getSample(0, i)) > bestValue)
                bestValue = std::abs(io.getSample(0, i)), best = pos + i - 4096;
    }
    ++cases;
    if (best != proc.getLatencySamples())
        report.fail("latency: the processor reports " + std::to_string(proc.getLatencySamples()) +
                    " but delays an impulse by " + std::to_string(best));
    std::printf("latency: %d cases (%zu rates x 5 models x %zu look-aheads, and the product), reported = measured\n",
                cases, rates.size(), std::size(looks));
}

// ---- steps -------------------------------------------------------------------------------------------------------

// While every control jumps at random every 100 ms, a steady tone goes through the processor; its output may step no
// more than qbtest::largestStep allows.
void steps(const Settings& s)
{
    qbtest::StepsFixture fixture(s.longRun);
    qb::ShellProcessor proc;
    proc.stopTimer();
    proc.prepareToPlay(fixture.rate, fixture.block);
    std::mt19937 rng(s.seed + 11);
    juce::AudioBuffer<float> io(2, fixture.block);
    juce::MidiBuffer midi;
    for (int call = 0; call < fixture.calls; ++call)
    {
        if (fixture.jumpsBefore(call))
            for (size_t i = 0; i < proc.config.params.size(); ++i)
                automate(proc, i, std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
        fixture.tone(call, io.getArrayOfWritePointers(), 2);
        proc.processBlock(io, midi);
        fixture.take(io.getReadPointer(0));
    }
    const auto verdict = fixture.verdict();
    if (!verdict.failure.empty()) report.fail(verdict.failure);
    std::printf("%s\n", verdict.summary.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
        if (!qbtest::readCommonOption(argc, argv, i, s))
        {
            std::fprintf(stderr, "usage: qb_abuse [--long] [--seed N] [--only grid|cycles|state|latency|steps]\n");
            return 2;
        }
    if (qbtest::longFromEnvironment()) s.longRun = true;

    // The counter must see what it is there to see, or every check of the audio thread would pass unseen.
    {
        std::mutex mutex;
        const qbtest::ArmedScope armed;
        auto* volatile p = new int[3];
        delete[] p;
        mutex.lock();
        mutex.unlock();
        const auto c = armed.counts();
        if (c.allocations < 1 || c.frees < 1 || c.locks < 1)
        {
            std::printf("FAIL the call counter is not in place (%d allocations, %d frees, %d locks counted)\n",
                        static_cast<int>(c.allocations), static_cast<int>(c.frees), static_cast<int>(c.locks));
            return 1;
        }
    }

    // This thread is the message thread, as in a host.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf("qb_abuse: %s setting, seed %u\n", s.longRun ? "long" : "short", s.seed);
    if (s.wants("latency")) latency(s);
    if (s.wants("steps")) steps(s);
    if (s.wants("cycles")) cycles(s);
    if (s.wants("state")) stateWhileRunning(s);
    if (s.wants("grid")) grid(s);
    std::printf("qb_abuse: %s\n",
                report.failures == 0 ? "all held" : (std::to_string(report.failures) + " failures").c_str());
    return report.failures == 0 ? 0 : 1;
}
