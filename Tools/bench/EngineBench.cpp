// Speed of the full compressor engine, comp::Engine::process, on stereo music-like material: every model at 48 kHz
// in blocks of 64, 512 and 4096 samples, and Clean and VCA at 44.1, 96 and 192 kHz. Also the colour stage's
// oversampler alone, one channel at a time, both side by side, and both side by side a piece at a time.
// Counters: ns_per_frame (CPU time per stereo frame) and x_realtime (seconds of audio per second of CPU).
#include "Comp/Engine.h"
#include "CompLite/FullParams.h"
#include "Material.h"
#include "QbFx/Adaa.h"
#include "QbFx/StereoOversampler.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using qbbench::Material;

const char* const MODEL_NAMES[] = {"Clean", "VCA", "FET", "Opto", "Vari-Mu"};

// The product's settings (the full list's defaults, automatic make-up on) with the model chosen.
std::vector<float> settings(int model)
{
    std::vector<float> values;
    for (const auto& spec : complite::full()) values.push_back(spec.def);
    values[complite::FullIndex::model] = static_cast<float>(model);
    values[complite::FullIndex::autoGain] = 1.0f;
    return values;
}

void setCounters(benchmark::State& state, int64_t framesPerIteration, double fs)
{
    const auto frames = static_cast<double>(state.iterations() * framesPerIteration);
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / fs, benchmark::Counter::kIsRate);
}

void engineProcess(benchmark::State& state, int model, double fs, int block)
{
    const Material material(fs);
    const auto values = settings(model);
    comp::Engine engine;
    engine.prepare(fs, block, 2);
    juce::AudioBuffer<float> buffer(2, block);
    const qb::HostInfo host;
    size_t pos = 0;
    const auto length = material.l.size();

    const auto next = [&]
    {
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample(0, i, material.l[pos]);
            buffer.setSample(1, i, material.r[pos]);
            pos = pos + 1 < length ? pos + 1 : 0;
        }
        engine.process(buffer, values.data(), host);
    };
    for (double warm = 0.0; warm < 1.0; warm += block / fs) next(); // one second: settled gains and memory

    for (auto _ : state)
    {
        next();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    setCounters(state, block, fs);
}

// The colour stage's oversampler with the odd curve, per sample pair: one Oversampler per channel, or both side by
// side.
void oversamplerPerChannel(benchmark::State& state)
{
    const Material material(48000.0);
    qb::fx::Oversampler osL, osR;
    qb::fx::Adaa<qb::fx::OddCurve> oddL, oddR;
    const double rt = std::sqrt(0.15);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i, pos = (pos + 1) % material.l.size())
        {
            const double yl = osL.step(material.l[pos], [&](double u) { return oddL.flat(rt * u); });
            const double yr = osR.step(material.r[pos], [&](double u) { return oddR.flat(rt * u); });
            benchmark::DoNotOptimize(yl);
            benchmark::DoNotOptimize(yr);
        }
    }
    setCounters(state, 512, 48000.0);
}

void oversamplerStereo(benchmark::State& state)
{
    const Material material(48000.0);
    qb::fx::StereoOversampler os;
    qb::fx::Adaa<qb::fx::OddCurve, qb::fx::Pair> odd;
    const double rt = std::sqrt(0.15);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i, pos = (pos + 1) % material.l.size())
        {
            const auto y = os.step(qb::fx::Pair::of({material.l[pos], material.r[pos]}),
                                   [&](qb::fx::Pair u) { return odd.flat(rt * u); });
            benchmark::DoNotOptimize(y);
        }
    }
    setCounters(state, 512, 48000.0);
}

// The same, a piece of 128 pairs at a time, as the engine runs it.
void oversamplerStereoRun(benchmark::State& state)
{
    const Material material(48000.0);
    qb::fx::StereoOversampler os;
    qb::fx::Adaa<qb::fx::OddCurve, qb::fx::Pair> odd;
    const double rt = std::sqrt(0.15);
    std::vector<double> io(2 * 128);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int piece = 0; piece < 4; ++piece)
        {
            for (size_t i = 0; i < 128; ++i, pos = (pos + 1) % material.l.size())
            {
                io[2 * i] = material.l[pos];
                io[2 * i + 1] = material.r[pos];
            }
            os.run(odd, rt, io.data(), 128);
            benchmark::DoNotOptimize(io.data());
        }
    }
    setCounters(state, 512, 48000.0);
}

std::string rateName(double fs)
{
    return fs == 44100.0 ? "44.1k" : std::to_string(static_cast<int>(fs / 1000.0)) + "k";
}

void registerAll()
{
    const auto add = [](int model, double fs, int block)
    {
        const std::string name =
            std::string("process/") + MODEL_NAMES[model] + "/" + rateName(fs) + "/" + std::to_string(block);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { engineProcess(s, model, fs, block); });
    };
    for (int model = 0; model < 5; ++model)
        for (int block : {64, 512, 4096}) add(model, 48000.0, block);
    for (int model : {0, 1})
        for (double fs : {44100.0, 96000.0, 192000.0}) add(model, fs, 512);

    benchmark::RegisterBenchmark("colour/oversampler+odd/per-channel", oversamplerPerChannel);
    benchmark::RegisterBenchmark("colour/oversampler+odd/stereo", oversamplerStereo);
    benchmark::RegisterBenchmark("colour/oversampler+odd/stereo-pieces", oversamplerStereoRun);
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
