// The plugin shell's cost per stereo frame: the processing frame around an engine that does nothing, and the whole
// product (frame, Lite engine and full compressor) against the same Lite engine driven bare.
#include "CompLite/LiteFactory.h"
#include "QbShell/ShellProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Every hook does nothing and reports zero latency, so frameOnly times only the shell's own
// processing frame.
struct IdleEngine final : qb::Engine
{
    void prepare(double, int, int) override {}
    void process(juce::AudioBuffer<float>&, const float*, const qb::HostInfo&) override {}
    int latencySamples() const override { return 0; }
    int latencyHint(const float*) override { return 0; }
    void report(juce::DynamicObject&) override {}
    void message(const juce::var&) override {}
};

// Writes the same sine to both channels and advances phase once per frame; phase % 100000 keeps
// the float argument small enough for sin to stay accurate.
void fill(juce::AudioBuffer<float>& b, int& phase)
{
    for (int i = 0; i < b.getNumSamples(); ++i, ++phase)
        for (int c = 0; c < 2; ++c) b.setSample(c, i, 0.5f * std::sin(0.0137f * static_cast<float>(phase % 100000)));
}

// Shared timing loop for the two shell benchmarks; state.range(0) is the block size, either 64 or
// 512.
void runProcessor(benchmark::State& state, qb::ShellProcessor& p)
{
    const int block = static_cast<int>(state.range(0));
    // Stopping the processor's timer keeps its timer work out of the measured loop.
    p.stopTimer();
    p.prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> input(2, block), buffer(2, block);
    juce::MidiBuffer midi;
    int phase = 0;
    fill(input, phase);
    for (auto _ : state)
    {
        // The input is copied in again on every pass, so each block processes the same signal
        // instead of the previous block's output.
        buffer.makeCopyOf(input, true);
        p.processBlock(buffer, midi);
        // Reading the last processed sample keeps the compiler from discarding the processing as
        // unused.
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[block - 1]);
    }
    // Counting frames with kIsRate | kInvert reports elapsed time divided by frames processed,
    // which is the time per stereo frame.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void frameOnly(benchmark::State& state)
{
    auto config = qb::describePlugin();
    // Swaps the product's engine factory for IdleEngine and keeps the rest of the plugin
    // description.
    config.makeEngine = [] { return std::unique_ptr<qb::Engine>(std::make_unique<IdleEngine>()); };
    qb::ShellProcessor p(std::move(config));
    runProcessor(state, p);
}

void wholePlugin(benchmark::State& state)
{
    qb::ShellProcessor p;
    runProcessor(state, p);
}

void bareLiteEngine(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto engine = complite::makeLiteEngine();
    std::vector<float> values;
    // Uses the plugin parameters' default values, in describePlugin's order, as the value array
    // the shell would pass.
    for (const auto& s : qb::describePlugin().params) values.push_back(s.def);
    engine->prepare(48000.0, block, 2);
    engine->latencyHint(values.data());
    juce::AudioBuffer<float> input(2, block), buffer(2, block);
    int phase = 0;
    fill(input, phase);
    const qb::HostInfo host;
    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        engine->process(buffer, values.data(), host);
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[block - 1]);
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Each benchmark runs once per block size, 64 and 512, so the fixed cost per block can be compared
// with the cost per frame.
BENCHMARK(frameOnly)->Name("shell/frame only")->Arg(64)->Arg(512);
BENCHMARK(wholePlugin)->Name("shell/whole plugin")->Arg(64)->Arg(512);
BENCHMARK(bareLiteEngine)->Name("shell/bare Lite engine")->Arg(64)->Arg(512);

int main(int argc, char** argv)
{
    // JUCE stays initialised for all of main, before any processor is built.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
