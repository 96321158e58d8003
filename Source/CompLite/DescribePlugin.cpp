// qb::describePlugin: the one place where this product is chosen. Message thread; keeps nothing between calls.
#include "QbShell/Config.h"

#include "CompLite/FullParams.h"
#include "CompLite/LiteTable.h"
#include "QbLite/LiteEngine.h"

namespace
{
// Stands in for the full compressor until it is part of the build: passes audio through and reports nothing.
class PassThroughEngine final : public qb::Engine
{
public:
    void prepare(double, int, int) override {}
    void process(juce::AudioBuffer<float>&, const float*, const qb::HostInfo&) override {}
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    void report(juce::DynamicObject&) override {}
    void message(const juce::var&) override {}
};
} // namespace

namespace qb
{
Config describePlugin()
{
    Config c;
    c.height = 560;

    // The host parameters are the full compressor's own entries, copied whole, in host order.
    const auto full = complite::full();
    using F = complite::FullIndex;
    for (const int index : {F::thr, F::ratio, F::att, F::rel, F::out, F::bypass})
        c.params.push_back(full[static_cast<size_t>(index)]);

    // The full engine bypasses itself (with its own glide); the shell's fade stays on the engine's output.
    c.engineBypass = true;

    c.makeEngine = []
    {
        return std::unique_ptr<Engine>(
            std::make_unique<LiteEngine>(complite::liteTable(), std::make_unique<PassThroughEngine>()));
    };
    return c;
}
} // namespace qb
