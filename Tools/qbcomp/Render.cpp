/*
 * Renders a source through either the product's processor around the Lite engine or the bare full
 * engine, block by block. render first builds the start values, applies the state and the initial
 * settings, and takes the latency. It then orders the timed settings by sample and runs the block
 * loop. Each pass applies due settings, fills the block from the source, processes it, collects
 * meter records, trims the latency and writes the rest to the sink. A failed read or write, or a
 * cancelling progress hook, ends the render early with the samples written so far.
 */
#include "Render.h"

#include "Plugin.h"

#include "CompLite/LiteTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qbcomp
{
namespace
{
// The Lite value array position of a full index, or -1 when the Lite does not show it.
int liteIndexOf(int target)
{
    // A linear search over the Lite's control list.
    for (int i = 0; i < complite::numLiteControls; ++i)
        if (complite::liteControls[i] == target) return i;
    return -1;
}

juce::var listenMessage(bool on)
{
    // The var takes ownership of the reference-counted object.
    auto* m = new juce::DynamicObject();
    m->setProperty("type", "set");
    m->setProperty("k", "listen");
    m->setProperty("v", on);
    return juce::var(m);
}

// Applies one setting: to the plugin's host parameter (through the plugin) or to the value array (bare engine), or
// sends the listen message.
void apply(const Job& job, const Setting& s, std::vector<float>& values, qb::Engine& engine, qb::ShellProcessor* plugin)
{
    if (s.target == listenTarget)
    {
        // The listen switch bypasses the parameter path in both modes; any value above 0.5 turns
        // it on.
        engine.message(listenMessage(s.value > 0.5f));
        return;
    }
    const int index = job.full ? s.target : liteIndexOf(s.target);
    if (plugin != nullptr)
    {
        // Targets the Lite does not show (index −1) or that lie past the parameter list are
        // silently ignored.
        if (index >= 0 && index < static_cast<int>(plugin->rawParams.size())) setHostValue(*plugin, index, s.value);
        return;
    }
    if (index >= 0 && index < static_cast<int>(values.size())) values[static_cast<size_t>(index)] = s.value;
}

void collect(qb::Engine& engine, const RenderHooks& hooks, std::vector<MeterRecord>* meters)
{
    juce::DynamicObject report;
    engine.report(report);
    // Records come from the report's "post" array; a report without one adds nothing.
    const auto* post = report.getProperty("post").getArray();
    if (post == nullptr) return;
    for (const auto& r : *post)
    {
        if (hooks.onMeter) hooks.onMeter(r);
        if (meters != nullptr)
            meters->push_back(
                {static_cast<double>(r.getProperty("inPk", 0.0)), static_cast<double>(r.getProperty("outPk", 0.0)),
                 static_cast<double>(r.getProperty("gr", 0.0)), static_cast<int>(r.getProperty("span", 0))});
    }
}
} // namespace

std::vector<float> startValues(const Job& job)
{
    const auto& specs = fullSpecs();
    std::vector<float> host;
    // Lite defaults: each Lite control's default taken from the full specs at its full index.
    for (int i : complite::liteControls) host.push_back(specs[static_cast<size_t>(i)].def);

    if (!job.full) return host;

    const auto lite = complite::liteTable();
    std::vector<float> full(lite.fixed.size());
    // In full mode the Lite defaults are expanded through the Lite table into a full value array
    // sized from the table.
    lite.build(host.data(), full.data());
    return full;
}

RenderResult render(const Job& job, Source& source, Sink& sink, const Engines& engines, const RenderHooks& hooks,
                    std::vector<MeterRecord>* meters)
{
    RenderResult result;
    const int channels = source.channels();
    const double rate = source.sampleRate();
    const std::int64_t length = source.length();
    const int block = job.block;

    auto values = startValues(job);
    std::unique_ptr<qb::ShellProcessor> plugin;
    std::unique_ptr<qb::Engine> bare;
    int latency = 0;
    if (job.full)
    {
        // The bare full engine, from the state's host values when there is a state.
        if (!job.stateBlock.isEmpty())
        {
            std::vector<float> host;
            if (const auto why = hostValuesOfState(job.stateBlock, engines, host); why.isNotEmpty())
            {
                result.error = "the state was refused: " + why;
                return result;
            }
            // The state's host values are expanded into the full array in place of the defaults;
            // the initial settings then override them.
            complite::liteTable().build(host.data(), values.data());
        }
        bare = engines.full();
        bare->prepare(rate, block, channels);
        for (const auto& s : job.initial) apply(job, s, values, *bare, nullptr);
        // Taken after the initial settings so the hint reflects them.
        latency = std::max(0, bare->latencyHint(values.data()));
    }
    else
    {
        // The plugin: its state, then the settings, then the host prepares it.
        plugin = makePlugin(engines.lite);
        if (!job.stateBlock.isEmpty())
            if (const auto why =
                    plugin->restoreState(job.stateBlock.getData(), static_cast<int>(job.stateBlock.getSize()));
                why.isNotEmpty())
            {
                result.error = "the state was refused: " + why;
                return result;
            }
        // Parameter settings go in before prepareToPlay so preparing sees them; listen messages
        // are sent to the engine only after it is prepared.
        for (const auto& s : job.initial)
            if (s.target != listenTarget) apply(job, s, values, *plugin->engine, plugin.get());
        plugin->setPlayConfigDetails(channels, channels, rate, block);
        plugin->prepareToPlay(rate, block);
        for (const auto& s : job.initial)
            if (s.target == listenTarget) apply(job, s, values, *plugin->engine, plugin.get());
        latency = std::max(0, plugin->getLatencySamples());
    }
    qb::Engine& engine = plugin != nullptr ? *plugin->engine : *bare;
    result.latency = latency;

    // Timed settings by the sample they start at (the order given is kept for equal times).
    struct Timed
    {
        std::int64_t sample;
        Setting setting;
    };
    std::vector<Timed> timed;
    // A time past anything a render can reach (or than a sample count holds) never comes.
    const auto sampleAt = [rate](double seconds)
    {
        const double at = seconds * rate;
        // Example: 1.5 s at 48 kHz is sample 72000. Values past 4e18 become the int64 maximum,
        // which no block start reaches, instead of overflowing llround.
        return at < 4.0e18 ? static_cast<std::int64_t>(std::llround(at)) : std::numeric_limits<std::int64_t>::max();
    };
    for (const auto& t : job.timed) timed.push_back({sampleAt(t.seconds), t.setting});
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.sample < b.sample; });
    size_t nextTimed = 0;

    // Aligned: the input followed by `latency` samples of silence, the first `latency` output samples dropped.
    const std::int64_t total = length + (job.align ? latency : 0);
    std::int64_t skip = job.align ? latency : 0;
    std::int64_t remaining = length;

    juce::AudioBuffer<float> buffer(channels, block);
    std::vector<float*> outPtrs(static_cast<size_t>(channels));
    const qb::HostInfo host;
    juce::MidiBuffer midi;

    for (std::int64_t pos = 0; pos < total; pos += block)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(block, total - pos));
        // Settings take effect at the start of the block containing their sample. With block 512,
        // a setting at sample 72000 applies from sample 71680.
        while (nextTimed < timed.size() && timed[nextTimed].sample < pos + n)
            apply(job, timed[nextTimed++].setting, values, engine, plugin.get());

        // A view over the preallocated buffer with only n samples, so the short last block needs
        // no allocation.
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, n);
        view.clear();
        // Past the source's end nothing is read, and the cleared view supplies the silence that
        // flushes the latency.
        const int fromSource = static_cast<int>(std::clamp<std::int64_t>(length - pos, 0, n));
        if (fromSource > 0 && !source.read(view.getArrayOfWritePointers(), pos, fromSource))
        {
            result.readFailed = true;
            result.error = source.problem().isNotEmpty() ? source.problem() : juce::String("it could not be read");
            return result;
        }

        if (plugin != nullptr)
        {
            plugin->processBlock(view, midi);
        }
        else
        {
            // The bare engine is told on every block that there is no sidechain.
            engine.setSidechain(nullptr, nullptr);
            engine.process(view, values.data(), host);
        }
        collect(engine, hooks, meters);

        // The latency is dropped from the front, possibly across several blocks when it exceeds
        // the block size.
        const int dropped = static_cast<int>(std::min<std::int64_t>(skip, n));
        skip -= dropped;
        const int keep = static_cast<int>(std::min<std::int64_t>(n - dropped, remaining));
        if (keep > 0)
        {
            for (int c = 0; c < channels; ++c) outPtrs[static_cast<size_t>(c)] = view.getWritePointer(c) + dropped;
            if (!sink.write(outPtrs.data(), channels, keep))
            {
                result.error = "the output could not be written";
                return result;
            }
            remaining -= keep;
            result.written += keep;
        }

        // Progress counts the padded total, reaching 1 on the last block.
        if (hooks.onProgress && !hooks.onProgress(total > 0 ? static_cast<double>(pos + n) / total : 1.0))
        {
            result.cancelled = true;
            result.error = "interrupted";
            return result;
        }
    }
    // Only the processor path has a state to save, and only when the job names a file.
    if (plugin != nullptr && job.saveState != juce::File()) plugin->getStateInformation(result.savedState);
    result.ok = true;
    return result;
}
} // namespace qbcomp
