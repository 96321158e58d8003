#include "Render.h"

#include "CompLite/LiteTable.h"

#include <algorithm>
#include <cmath>

namespace qbcomp
{
namespace
{
// The Lite value array position of a full index, or -1 when the Lite does not show it.
int liteIndexOf(int target)
{
    for (int i = 0; i < complite::numLiteControls; ++i)
        if (complite::liteControls[i] == target) return i;
    return -1;
}

juce::var listenMessage(bool on)
{
    auto* m = new juce::DynamicObject();
    m->setProperty("type", "set");
    m->setProperty("k", "listen");
    m->setProperty("v", on);
    return juce::var(m);
}

// Applies one setting to the value array, or sends the listen message.
void apply(const Job& job, const Setting& s, std::vector<float>& values, qb::Engine& engine)
{
    if (s.target == listenTarget)
    {
        engine.message(listenMessage(s.value > 0.5f));
        return;
    }
    const int index = job.full ? s.target : liteIndexOf(s.target);
    if (index >= 0 && index < static_cast<int>(values.size())) values[static_cast<size_t>(index)] = s.value;
}

void collect(qb::Engine& engine, const RenderHooks& hooks, std::vector<MeterRecord>* meters)
{
    juce::DynamicObject report;
    engine.report(report);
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
    for (int i : complite::liteControls) host.push_back(specs[static_cast<size_t>(i)].def);

    if (!job.full) return host;

    const auto lite = complite::liteTable();
    std::vector<float> full(lite.fixed.size());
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

    auto engine = job.full ? engines.full() : engines.lite();
    auto values = startValues(job);
    engine->prepare(rate, block, channels);
    for (const auto& s : job.initial) apply(job, s, values, *engine);
    const int latency = std::max(0, engine->latencyHint(values.data()));
    result.latency = latency;

    // Timed settings by the sample they start at (the order given is kept for equal times).
    struct Timed
    {
        std::int64_t sample;
        Setting setting;
    };
    std::vector<Timed> timed;
    for (const auto& t : job.timed)
        timed.push_back({static_cast<std::int64_t>(std::llround(t.seconds * rate)), t.setting});
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.sample < b.sample; });
    size_t nextTimed = 0;

    // Aligned: the input followed by `latency` samples of silence, the first `latency` output samples dropped.
    const std::int64_t total = length + (job.align ? latency : 0);
    std::int64_t skip = job.align ? latency : 0;
    std::int64_t remaining = length;

    juce::AudioBuffer<float> buffer(channels, block);
    std::vector<float*> outPtrs(static_cast<size_t>(channels));
    const qb::HostInfo host;

    for (std::int64_t pos = 0; pos < total; pos += block)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(block, total - pos));
        while (nextTimed < timed.size() && timed[nextTimed].sample < pos + n)
            apply(job, timed[nextTimed++].setting, values, *engine);

        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, n);
        view.clear();
        const int fromSource = static_cast<int>(std::clamp<std::int64_t>(length - pos, 0, n));
        if (fromSource > 0 && !source.read(view.getArrayOfWritePointers(), pos, fromSource))
        {
            result.error = "the input could not be read";
            return result;
        }

        engine->setSidechain(nullptr, nullptr);
        engine->process(view, values.data(), host);
        collect(*engine, hooks, meters);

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

        if (hooks.onProgress && !hooks.onProgress(total > 0 ? static_cast<double>(pos + n) / total : 1.0))
        {
            result.cancelled = true;
            result.error = "interrupted";
            return result;
        }
    }
    result.ok = true;
    return result;
}
} // namespace qbcomp
