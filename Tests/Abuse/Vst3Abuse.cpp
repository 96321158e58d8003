// qb_vst3abuse: a VST3 plugin driven as a hostile host would, through JUCE's own VST3 hosting (juce::VST3PluginFormat,
// as a DAW built on JUCE loads it). The bundle is loaded from its folder, so any build can be pointed at. Parts:
//   grid     every sample rate x announced block size: an instance made, activated, run in calls of random length up
//            to the announced one (zero-length ones among them) with the wild input of Abuse/AbuseSignals.h and every
//            parameter set at random as host automation whenever 32 samples have passed, while the message thread sets
//            them too (with gestures, as an editor does); deactivated, activated again and run; freed
//   cycles   instances made, activated, run, deactivated, activated at another rate and size, run and freed (JUCE's
//            hosting keeps the library loaded from the first instance to the end of the program)
//   state    the plugin's state saved, damaged and restored on the message thread while the audio thread runs; what a
//            restore leaves must save to a block that restores to itself
//   latency  the latency the plugin reports against the measured delay of an impulse, at every rate (the product
//            fixes the engine's model and look-ahead, which its host parameters do not reach; qb_abuse measures
//            every model and look-ahead of the engine)
//   steps    the largest step of the output while every control jumps at random (Abuse/AbuseSignals.h)
// Every output sample must be finite and never subnormal.
//
// What VST3 does not allow is not sent: a block longer than announced (JUCE 7.0.5's VST3 wrapper copies each block
// into buffers of the announced size, and a longer one overruns them), and a parameter change within a call (JUCE's
// hosting sends one value per parameter and call, at its start; JUCE's wrapper would apply only the last anyway).
//
// Counting. Each host call (AudioPluginInstance::processBlock) is counted whole, and the plugin's own
// IAudioProcessor::process inside it apart: a VST3 interface is a table of function pointers behind the object's
// first word (the format's binary interface), and the test gives the plugin's audio-processor object a copy of its
// table whose `process` entry counts around the plugin's (CountedProcess). What the host call does outside it is JUCE's
// hosting, reported only: 3 locks a call (the MIDI event lists it clears and reads are arrays guarded by a lock) and,
// in the first call after an activation, its buffer mapper's lists growing (2 allocations, 1 free).
// The plugin's process may do no more than JUCE 7.0.5's VST3 wrapper, which our plugin is built from, does itself:
//   - one allocation and one free a call: the wrapper copies each input bus's channel map (a std::vector) by value
//     while it maps the host's buffers (ClientBufferMapperData::setUpInputChannels);
//   - one lock a call, the processor's callback lock;
//   - for each parameter value the host sends that differs from the parameter's, the wrapper calls
//     setValueNotifyingHost, which locks the parameter's listener list, and the parameter state tree's adapter
//     (AudioProcessorValueTreeState, which holds the processor's parameters) locks its own listener list when the
//     plain value changes: two locks a value;
//   - once a thread, the dynamic loader's allocation of the plugin library's thread-local storage (the wrapper keeps a
//     thread_local flag while it sets parameters), on the thread's first call that sets one.
// The processor's own processing allocates and locks nothing, which qb_abuse proves without a wrapper; here any
// allocation, free or lock beyond the wrapper's fails, and the wrapper's callback lock, seen in every call, shows that
// the counter sees into the plugin. --trace writes the stack of every counted call to standard error.
//
//   qb_vst3abuse [--long] [--seed N] [--only PART] [--trace] BUNDLE
#include "Abuse/AbuseRun.h"
#include "Abuse/AbuseSignals.h"
#include "Abuse/MessageThreadTweaks.h"
#include "Support/CallCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
// The VST3 interfaces, as JUCE's hosting compiles them (their own code does not follow our warnings).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#pragma GCC diagnostic pop

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Steinberg::Vst::IAudioProcessor;
using Steinberg::Vst::ProcessData;

struct Settings : qbtest::AbuseSettings
{
    bool trace = false;
    juce::String bundle;
};

std::atomic<int> failures{0};
void fail(const std::string& what)
{
    if (++failures <= 20) std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- counting the plugin's process call --------------------------------------------------------------------------

// What the plugin's process did in the calling thread's last call: its counts and the parameter values it was sent.
struct ProcessTally
{
    qbtest::CallCounts counts;
    std::uint64_t valuesSent = 0;
    std::uint64_t calls = 0;
};
thread_local ProcessTally processTally;

// A virtual function's place in its class's table of function pointers, from its member pointer (the Itanium C++
// ABI's: one more than the byte offset in the table, for a virtual function).
template <typename Member>
size_t slotOf(Member member)
{
    struct
    {
        std::uintptr_t ptr;
        std::ptrdiff_t adjust;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    if ((rep.ptr & 1) == 0) throw std::logic_error("not a virtual function");
    return (rep.ptr - 1) / sizeof(void*);
}

const size_t processSlot = slotOf(&IAudioProcessor::process);
const size_t processorSlots = slotOf(&IAudioProcessor::getTailSamples) + 1; // the last of IAudioProcessor's

using ProcessFunction = Steinberg::tresult (*)(IAudioProcessor*, ProcessData&);

// The counting `process`: finds the plugin's own in the slot after the interface's, counts the values sent, and calls
// it armed.
Steinberg::tresult countedProcess(IAudioProcessor* self, ProcessData& data)
{
    auto* const* table = *reinterpret_cast<void* const* const*>(self);
    const auto plugins = reinterpret_cast<ProcessFunction>(table[processorSlots]);
    std::uint64_t values = 0;
    if (auto* changes = data.inputParameterChanges)
        for (Steinberg::int32 i = 0; i < changes->getParameterCount(); ++i)
            if (auto* queue = changes->getParameterData(i))
                values += static_cast<std::uint64_t>(queue->getPointCount());
    Steinberg::tresult result;
    {
        const qbtest::ArmedScope armed;
        result = plugins(self, data);
        processTally.counts = armed.counts();
    }
    processTally.valuesSent = values;
    ++processTally.calls;
    return result;
}

// Gives an instance's audio-processor object a table of its own: the plugin's (with the two words before it, the
// offset to the whole object and the type information), `process` replaced by countedProcess, and the plugin's process
// after the end. Only the interface's own entries are copied, so the interface must not be the object's primary base
// (its table would go on with the class's other functions): in JUCE's wrapper and in the SDK's AudioEffect it is a
// later base, at an offset. Must outlive the instance. Message thread, before the instance processes.
class CountedProcess
{
public:
    explicit CountedProcess(juce::AudioPluginInstance& instance)
    {
        struct : juce::ExtensionsVisitor
        {
            void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        instance.getExtensions(visitor);
        auto* component = visitor.component;
        IAudioProcessor* processor = nullptr;
        if (component == nullptr ||
            component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
                Steinberg::kResultOk ||
            processor == nullptr)
            throw std::runtime_error("the plugin has no IAudioProcessor");
        auto** object = reinterpret_cast<void***>(processor);
        void** plugins = *object;
        if (reinterpret_cast<std::intptr_t>(plugins[-2]) == 0)
        {
            processor->release();
            throw std::runtime_error("the plugin's IAudioProcessor is its object's primary base: cannot count");
        }
        table.assign(plugins - 2, plugins + processorSlots);
        table.push_back(plugins[processSlot]);
        table[2 + processSlot] = reinterpret_cast<void*>(&countedProcess);
        *object = table.data() + 2;
        processor->release();
    }

private:
    std::vector<void*> table;
};

// ---- the host ----------------------------------------------------------------------------------------------------

class Host
{
public:
    explicit Host(const juce::String& bundle)
    {
        formats.addFormat(new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat().findAllTypesForFile(found, bundle);
        if (found.isEmpty()) throw std::runtime_error("no VST3 plugin in " + bundle.toStdString());
        description = *found.getFirst();
    }

    std::unique_ptr<juce::AudioPluginInstance> create(double rate, int block)
    {
        juce::String error;
        auto instance = formats.createPluginInstance(description, rate, block, error);
        if (instance == nullptr) throw std::runtime_error("the plugin could not be created: " + error.toStdString());
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add(juce::AudioChannelSet::stereo());
        stereo.outputBuses.add(juce::AudioChannelSet::stereo());
        if (!instance->setBusesLayout(stereo)) throw std::runtime_error("the plugin refuses a stereo layout");
        return instance;
    }

private:
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};

// An instance with its process counted.
struct Plugin
{
    Plugin(Host& host, double rate, int block)
        : instance(host.create(rate, block))
        , counted(std::make_unique<CountedProcess>(*instance))
    {
    }
    ~Plugin() { instance.reset(); } // before `counted`, whose table the instance's object uses to its end

    // Activates for a rate and announced block size (message thread).
    void activate(double rate, int block)
    {
        instance->setRateAndBufferSizeDetails(rate, block);
        instance->prepareToPlay(rate, block);
    }

    void automate(std::mt19937& rng)
    {
        for (auto* p : instance->getParameters()) p->setValue(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<CountedProcess> counted;
};

// What the audio thread's calls did, over a run.
struct CallFigures
{
    std::uint64_t calls = 0, zeroCalls = 0, samples = 0, valuesSent = 0;
    qbtest::CallCounts plugin;  // in the plugin's process
    qbtest::CallCounts hosting; // JUCE's hosting, outside the plugin's process
    void add(const CallFigures& o)
    {
        calls += o.calls, zeroCalls += o.zeroCalls, samples += o.samples, valuesSent += o.valuesSent;
        plugin += o.plugin;
        hosting += o.hosting;
    }
};

// What JUCE 7.0.5's VST3 wrapper itself does in one process call (see the top of the file).
struct WrapperAllowance
{
    std::uint64_t allocationsPerCall = 1, freesPerCall = 1; // its copy of the input bus's channel map
    std::uint64_t locksPerCall = 1;                         // the processor's callback lock
    std::uint64_t locksPerValue = 2;                        // the listener lists of a parameter it sets
    std::uint64_t loaderAllocationsPerThread = 1;           // the plugin library's thread-local storage
};
constexpr WrapperAllowance wrapper;

// The loader's allocations seen on this thread so far.
thread_local std::uint64_t loaderAllocationsOnThisThread = 0;

// One host call of n samples, counted and checked. False (after reporting) when something broke.
bool processCounted(Plugin& plugin, juce::AudioBuffer<float>& io, int n, const std::string& where, CallFigures& fig)
{
    juce::AudioBuffer<float> view(io.getArrayOfWritePointers(), io.getNumChannels(), n);
    juce::MidiBuffer midi;
    const auto before = processTally.calls;
    qbtest::CallCounts whole;
    {
        const qbtest::ArmedScope armed;
        plugin.instance->processBlock(view, midi);
        whole = armed.counts();
    }
    if (processTally.calls != before + 1)
    {
        fail(where + ": the host call did not reach the plugin's process");
        return false;
    }
    const auto& inside = processTally.counts;
    ++fig.calls;
    fig.zeroCalls += n == 0 ? 1 : 0;
    fig.samples += static_cast<std::uint64_t>(n);
    fig.valuesSent += processTally.valuesSent;
    fig.plugin += inside;
    fig.hosting += whole - inside;
    // The wrapper's callback lock, counted in every call, shows that the counter sees into the plugin.
    if (inside.locks < wrapper.locksPerCall)
    {
        fail(where + ": the plugin's process locked " + std::to_string(inside.locks) +
             " times, fewer than JUCE's wrapper does: the counter does not see the plugin's calls");
        return false;
    }
    const auto locksAllowed = wrapper.locksPerCall + wrapper.locksPerValue * processTally.valuesSent;
    loaderAllocationsOnThisThread += inside.loaderAllocations;
    if (inside.allocations > wrapper.allocationsPerCall || inside.frees > wrapper.freesPerCall ||
        inside.locks > locksAllowed || loaderAllocationsOnThisThread > wrapper.loaderAllocationsPerThread)
    {
        fail(where + ": the plugin's process of " + std::to_string(n) + " samples (" +
             std::to_string(processTally.valuesSent) + " parameter values sent) allocated " +
             std::to_string(inside.allocations) + ", freed " + std::to_string(inside.frees) + ", locked " +
             std::to_string(inside.locks) + " times (JUCE's wrapper: " + std::to_string(wrapper.allocationsPerCall) +
             ", " + std::to_string(wrapper.freesPerCall) + ", at most " + std::to_string(locksAllowed) +
             "); the loader allocated " + std::to_string(loaderAllocationsOnThisThread) + " times on this thread");
        return false;
    }
    for (int c = 0; c < view.getNumChannels(); ++c)
        if (const auto bad = qbtest::outputFault(view.getReadPointer(c), n); !bad.empty())
        {
            fail(where + ": " + bad);
            return false;
        }
    return true;
}

void fillWild(qbtest::WildInput& input, juce::AudioBuffer<float>& b, int n, double rate)
{
    input.fill(b.getArrayOfWritePointers(), b.getNumChannels(), n, rate);
}

// Runs the message thread's loop (the plugin's timers and JUCE's parameter dispatch) for about a millisecond.
void messageLoopOnce()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// ---- grid --------------------------------------------------------------------------------------------------------

// One activation's audio: calls of random length up to the announced block, parameters automated every 32 samples,
// on an audio thread while the message thread sets parameters too.
void runActivation(Plugin& plugin, double rate, int block, const Settings& s, std::uint32_t seed,
                   const std::string& where, CallFigures& fig, std::uint64_t& messageSets)
{
    std::atomic<bool> done{false};
    CallFigures audioFig;
    std::thread audio(
        [&]
        {
            std::mt19937 rng(seed);
            qbtest::WildInput input(seed + 1);
            juce::AudioBuffer<float> io(2, block);
            const auto seconds = s.longRun ? 0.5 : 0.06;
            const auto total = std::max<std::int64_t>(static_cast<std::int64_t>(seconds * rate), 4 * block);
            std::int64_t sinceSet = 0;
            for (std::int64_t pos = 0; pos < total && failures == 0;)
            {
                const int n = qbtest::nextCallLength(rng, block);
                if (sinceSet >= 32 || n == 0)
                {
                    plugin.automate(rng);
                    sinceSet = 0;
                }
                fillWild(input, io, n, rate);
                if (!processCounted(plugin, io, n, where, audioFig)) break;
                pos += n;
                sinceSet += n;
            }
            done = true;
        });
    qbtest::MessageThreadTweaks tweaks(plugin.instance->getParameters(), seed + 2);
    while (!done)
    {
        tweaks.once();
        messageLoopOnce();
    }
    audio.join();
    fig.add(audioFig);
    messageSets += tweaks.count;
}

void printCalls(const char* part, const CallFigures& fig, int threads)
{
    const auto perCall = [&](std::uint64_t n) { return fig.calls > 0 ? static_cast<double>(n) / fig.calls : 0.0; };
    std::printf(
        "%s: %" PRIu64 " calls (%" PRIu64 " of zero length), %" PRIu64 " samples, %" PRIu64
        " parameter values sent; the plugin's process a call: %.2f allocations, %.2f frees, %.2f locks, and %" PRIu64
        " thread-local storage allocations on %d audio threads; JUCE's hosting around it in all: %" PRIu64
        " allocations, %" PRIu64 " frees, %" PRIu64 " locks\n",
        part, fig.calls, fig.zeroCalls, fig.samples, fig.valuesSent, perCall(fig.plugin.allocations),
        perCall(fig.plugin.frees), perCall(fig.plugin.locks), fig.plugin.loaderAllocations, threads,
        fig.hosting.allocations, fig.hosting.frees, fig.hosting.locks);
}

void grid(Host& host, const Settings& s)
{
    const auto rates = qbtest::gridRates(s.longRun);
    const auto blocks = qbtest::gridBlocks(s.longRun);
    CallFigures fig;
    std::uint64_t messageSets = 0;
    int combinations = 0;
    const auto start = Clock::now();
    std::uint32_t seed = s.seed * 7919u;
    for (const double rate : rates)
        for (const int block : blocks)
        {
            const std::string where =
                "grid " + std::to_string(static_cast<int>(rate)) + " Hz, block " + std::to_string(block);
            Plugin plugin(host, rate, block);
            for (int activation = 0; activation < 2 && failures == 0; ++activation)
            {
                plugin.activate(rate, block);
                runActivation(plugin, rate, block, s, seed += 3, where, fig, messageSets);
                plugin.instance->releaseResources();
            }
            ++combinations;
        }
    std::printf("grid: %d combinations (%zu rates x %zu block sizes), 2 activations each, %" PRIu64
                " message-thread sets, %.1f s\n",
                combinations, rates.size(), blocks.size(), messageSets, secondsSince(start));
    printCalls("grid", fig, 2 * combinations);
}

// ---- cycles ------------------------------------------------------------------------------------------------------

void cycles(Host& host, const Settings& s)
{
    const int count = s.longRun ? 300 : 20;
    std::mt19937 rng(s.seed * 31u);
    static const double rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    static const int blocks[] = {1, 32, 64, 512, 1024, 8192};
    qbtest::WildInput input(s.seed);
    CallFigures fig;
    const auto start = Clock::now();
    for (int k = 0; k < count && failures == 0; ++k)
    {
        Plugin plugin(host, rates[rng() % std::size(rates)], blocks[rng() % std::size(blocks)]);
        for (int activation = 0; activation < 2; ++activation)
        {
            const double rate = rates[rng() % std::size(rates)];
            const int block = blocks[rng() % std::size(blocks)];
            plugin.activate(rate, block);
            juce::AudioBuffer<float> io(2, block);
            for (int b = 0; b < 3; ++b)
            {
                fillWild(input, io, block, rate);
                processCounted(plugin, io, block, "cycle " + std::to_string(k), fig);
            }
            plugin.instance->releaseResources();
        }
    }
    std::printf("cycles: %d instances made, each activated, run and deactivated twice, %.1f s\n", count,
                secondsSince(start));
}

// ---- state -------------------------------------------------------------------------------------------------------

// The plugin's own state inside the host's block (JUCE's hosting keeps it as base64 text under "IComponent").
std::string pluginState(const juce::MemoryBlock& hostBlock)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostBlock.getData(), static_cast<int>(hostBlock.getSize()));
    juce::MemoryBlock bytes;
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr ||
        !bytes.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
        return {};
    return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
}

// A host block holding the given plugin state (and no edit controller state, which JUCE's wrapper does not keep).
juce::MemoryBlock hostBlock(const std::string& state)
{
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")
        ->addTextElement(juce::MemoryBlock(state.data(), state.size()).toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(xml, out);
    return out;
}

void stateWhileRunning(Host& host, const Settings& s)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Plugin plugin(host, rate, block);
    plugin.activate(rate, block);
    std::atomic<bool> done{false};
    CallFigures fig;
    std::thread audio(
        [&]
        {
            qbtest::WildInput input(s.seed + 5);
            juce::AudioBuffer<float> io(2, block);
            std::mt19937 rng(s.seed + 6);
            while (!done)
            {
                const int n = 1 + static_cast<int>(rng() % block);
                fillWild(input, io, n, rate);
                if (!processCounted(plugin, io, n, "state while running", fig)) break;
            }
        });
    std::mt19937 rng(s.seed + 7);
    qbtest::MessageThreadTweaks tweaks(plugin.instance->getParameters(), s.seed + 8);
    juce::MemoryBlock good;
    plugin.instance->getStateInformation(good);
    const auto goodState = pluginState(good);
    if (goodState.empty()) fail("state: no plugin state in the host's block");
    std::uint64_t restores = 0, changed = 0;
    const auto seconds = s.longRun ? 30.0 : 2.0;
    const auto start = Clock::now();
    while (secondsSince(start) < seconds && failures == 0 && !goodState.empty())
    {
        tweaks.once(); // a state to save that differs from the defaults
        juce::MemoryBlock saved;
        plugin.instance->getStateInformation(saved);
        auto bad = pluginState(saved);
        qbtest::damageState(bad, rng);
        const auto badBlock = hostBlock(bad);
        plugin.instance->setStateInformation(badBlock.getData(), static_cast<int>(badBlock.getSize()));
        ++restores;
        // Whatever the restore left saves to a block that restores to the same block again.
        juce::MemoryBlock after, again;
        plugin.instance->getStateInformation(after);
        plugin.instance->setStateInformation(after.getData(), static_cast<int>(after.getSize()));
        plugin.instance->getStateInformation(again);
        if (pluginState(after) != pluginState(again))
            fail("state: the block saved after a damaged one does not restore to itself");
        changed += pluginState(after) != pluginState(saved) ? 1u : 0u;
        if (rng() % 3 == 0) plugin.instance->setStateInformation(good.getData(), static_cast<int>(good.getSize()));
        messageLoopOnce();
    }
    done = true;
    audio.join();
    plugin.instance->releaseResources();
    std::printf("state: %" PRIu64 " damaged blocks restored (%" PRIu64 " changed the state) while %" PRIu64
                " audio calls ran, %.1f s\n",
                restores, changed, fig.calls, secondsSince(start));
}

// ---- latency -----------------------------------------------------------------------------------------------------

void latency(Host& host, const Settings& s)
{
    const std::vector<double> rates = s.longRun ? std::vector<double>{8000, 22050, 44100, 48000, 96000, 176400, 192000}
                                                : std::vector<double>{8000, 48000, 192000};
    const int blocks[] = {64, 441};
    int cases = 0;
    for (const double rate : rates)
        for (const int block : blocks)
        {
            Plugin plugin(host, rate, block);
            plugin.activate(rate, block);
            constexpr int before = 4096, length = 16384;
            juce::AudioBuffer<float> io(2, block);
            juce::MidiBuffer midi;
            int best = -1;
            float bestValue = 0.0f;
            for (int pos = 0; pos < length; pos += block)
            {
                io.clear();
                if (pos <= before && before < pos + block)
                    io.setSample(0, before - pos, 0.25f), io.setSample(1, before - pos, 0.25f);
                plugin.instance->processBlock(io, midi);
                for (int i = 0; i < block; ++i)
                    if (std::abs(io.getSample(0, i)) > bestValue)
                        bestValue = std::abs(io.getSample(0, i)), best = pos + i - before;
            }
            ++cases;
            if (best != plugin.instance->getLatencySamples())
                fail("latency: at " + std::to_string(static_cast<int>(rate)) + " Hz, block " + std::to_string(block) +
                     ", the plugin reports " + std::to_string(plugin.instance->getLatencySamples()) +
                     " but delays an impulse by " + std::to_string(best));
            plugin.instance->releaseResources();
        }
    std::printf("latency: %d cases (%zu rates x %zu block sizes), reported = measured\n", cases, rates.size(),
                std::size(blocks));
}

// ---- steps -------------------------------------------------------------------------------------------------------

// While every control jumps at random every 100 ms (as host automation, at the start of a call), a steady tone goes
// through the plugin; its output may step no more than qbtest::largestStep allows.
void steps(Host& host, const Settings& s)
{
    qbtest::StepsFixture fixture(s.longRun);
    Plugin plugin(host, fixture.rate, fixture.block);
    plugin.activate(fixture.rate, fixture.block);
    std::mt19937 rng(s.seed + 11);
    juce::AudioBuffer<float> io(2, fixture.block);
    juce::MidiBuffer midi;
    for (int call = 0; call < fixture.calls; ++call)
    {
        if (fixture.jumpsBefore(call)) plugin.automate(rng);
        fixture.tone(call, io.getArrayOfWritePointers(), 2);
        plugin.instance->processBlock(io, midi);
        fixture.take(io.getReadPointer(0));
    }
    plugin.instance->releaseResources();
    const auto verdict = fixture.verdict();
    if (!verdict.failure.empty()) fail(verdict.failure);
    std::printf("%s\n", verdict.summary.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    Settings s;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        if (qbtest::readCommonOption(argc, argv, i, s)) continue;
        if (std::strcmp(argv[i], "--trace") == 0)
            s.trace = true;
        else if (s.bundle.isEmpty() && argv[i][0] != '-')
            s.bundle = juce::String::fromUTF8(argv[i]);
        else
            usable = false;
    }
    if (!usable || s.bundle.isEmpty())
    {
        std::fprintf(stderr, "usage: qb_vst3abuse [--long] [--seed N] [--only grid|cycles|state|latency|steps] "
                             "[--trace] BUNDLE\n");
        return 2;
    }
    if (qbtest::longFromEnvironment()) s.longRun = true;

    // This thread is the message thread, as in a host.
    const juce::ScopedJuceInitialiser_GUI juce;
    if (s.trace) qbtest::traceCountedCalls(true);
    std::printf("qb_vst3abuse: %s setting, seed %u\n", s.longRun ? "long" : "short", s.seed);
    try
    {
        Host host(s.bundle);
        if (s.wants("latency")) latency(host, s);
        if (s.wants("steps")) steps(host, s);
        if (s.wants("cycles")) cycles(host, s);
        if (s.wants("state")) stateWhileRunning(host, s);
        if (s.wants("grid")) grid(host, s);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qb_vst3abuse: %s\n", e.what());
        return 3;
    }
    std::printf("qb_vst3abuse: %s\n",
                failures == 0 ? "all held" : (std::to_string(failures.load()) + " failures").c_str());
    return failures == 0 ? 0 : 1;
}
