// qb_render_hash: renders the material through comp::Engine in a set of scenarios that reach every part of the engine
// (each model; look-ahead, side-chain filter, partial link, automatic release and mix; model and look-ahead changes
// with their cross-fades and priming; bypass and listen; odd block sizes; 44.1 and 96 kHz) and prints a 64-bit hash of
// the output samples and of the engine's state after each block, per scenario. Two builds of the engine that print the
// same hashes give the same output bit for bit: the check that an optimisation changed nothing. With --baseline the
// engine runs its per-sample code for the baseline instructions even where the processor has AVX2 and FMA (the same
// bits are expected). Standard error names the code that ran. The hashes of the default run are kept in
// render-hash.golden beside this file and checked by the test engine.render_hash.
//     build/Tools/bench/qb_render_hash [--baseline] [seconds per scenario, default 12]
#include "Comp/Engine.h"
#include "CompLite/FullParams.h"
#include "Material.h"
#include "QbFx/ExactMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Fx = complite::FullIndex;

struct Hash
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    void add(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    void add(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 8; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

std::vector<float> defaults()
{
    std::vector<float> values;
    for (const auto& spec : complite::full()) values.push_back(spec.def);
    return values;
}

// Changes the settings as the render goes: called before each block with the block's first sample time in seconds.
using Automation = std::function<void(std::vector<float>&, comp::Engine&, double)>;

bool baseline = false; // --baseline: the engine's baseline code whatever the processor

std::uint64_t render(double fs, double seconds, std::vector<float> values, const Automation& automate)
{
    const qbbench::Material material(fs, seconds);
    comp::Engine engine;
    engine.prepare(fs, 4096, 2);
    if (baseline) engine.useBaselineInstructions();
    const int sizes[] = {512, 64, 300, 4096, 1, 127, 128, 129, 2000, 37};
    juce::AudioBuffer<float> buffer(2, 4096);
    const qb::HostInfo host;
    Hash hash;
    size_t pos = 0;
    for (int k = 0; pos < material.l.size(); ++k)
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(sizes[k % 10]), material.l.size() - pos));
        if (automate) automate(values, engine, static_cast<double>(pos) / fs);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample(0, i, material.l[pos + static_cast<size_t>(i)]);
            buffer.setSample(1, i, material.r[pos + static_cast<size_t>(i)]);
        }
        engine.process(buffer, values.data(), host);
        for (int i = 0; i < n; ++i)
        {
            hash.add(buffer.getSample(0, i));
            hash.add(buffer.getSample(1, i));
        }
        // The state in full precision too, so that a difference too small to reach the float output still shows.
        for (int p = 0; p < 2; ++p)
            for (const auto& ch : engine.path(p).ch)
                for (double v : {ch.g, ch.gSlow, ch.ms, ch.z1, ch.z2, ch.prevOut, ch.dc, ch.dcx}) hash.add(v);
        hash.add(engine.memory());
        hash.add(engine.crossFade());
        pos += static_cast<size_t>(n);
    }
    return hash.h;
}

void listen(comp::Engine& engine, bool on)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("type", "set");
    o->setProperty("k", "listen");
    o->setProperty("v", on);
    engine.message(juce::var(o));
}
} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--baseline") == 0)
    {
        baseline = true;
        ++arg;
    }
    const double seconds = arg < argc ? std::atof(argv[arg++]) : 12.0;
    if (!(seconds > 0.0) || arg < argc)
    {
        std::fprintf(stderr, "usage: qb_render_hash [--baseline] [seconds per scenario > 0]\n");
        return 2;
    }
    const bool avx = !baseline && comp::Engine::cpuHasAvx2Fma();
    std::fprintf(stderr, "qb_render_hash: the engine's per-sample code for %s%s\n",
                 avx ? "AVX2 and FMA" : "the baseline instructions",
                 avx ? (qb::fx::exactMathVectorised() ? ", with the exact exp and log copies"
                                                      : ", with the C library's exp and log")
                     : "");
    const char* const names[] = {"Clean", "VCA", "FET", "Opto", "Vari-Mu"};
    Hash total;
    const auto report = [&](const std::string& name, std::uint64_t h)
    {
        std::printf("%016" PRIx64 "  %s\n", h, name.c_str());
        total.add(static_cast<float>(h & 0xffffffu));
        total.h ^= h;
        std::fflush(stdout);
    };

    for (int model = 0; model < 5; ++model)
    {
        auto values = defaults();
        values[Fx::model] = static_cast<float>(model);
        report(std::string(names[model]) + ", defaults, 48 kHz", render(48000.0, seconds, values, nullptr));

        values[Fx::look] = 5.0f;
        values[Fx::scf] = 120.0f;
        values[Fx::link] = 40.0f;
        values[Fx::autoRel] = 1.0f;
        values[Fx::mix] = 70.0f;
        values[Fx::thr] = -30.0f;
        values[Fx::ratio] = 8.0f;
        values[Fx::knee] = 0.0f;
        values[Fx::att] = 0.05f;
        values[Fx::rel] = 40.0f;
        report(std::string(names[model]) + ", look-ahead, filter, link, auto release, mix, 96 kHz",
               render(96000.0, seconds, values, nullptr));
    }

    report("model and look-ahead changes with bypass and listen, 44.1 kHz",
           render(44100.0, seconds, defaults(),
                  [](std::vector<float>& v, comp::Engine& e, double t)
                  {
                      const int step = static_cast<int>(t / 0.35);
                      v[Fx::model] = static_cast<float>((step * 3) % 5);
                      v[Fx::look] = (step % 4 == 1) ? 3.0f : 0.0f;
                      v[Fx::att] = (step % 3 == 0) ? 1.0f : 20.0f;
                      v[Fx::rel] = (step % 2 == 0) ? 60.0f : 400.0f;
                      v[Fx::bypass] = (step % 7 == 3) ? 1.0f : 0.0f;
                      v[Fx::makeup] = static_cast<float>(step % 5) - 2.0f;
                      listen(e, step % 9 == 5);
                  }));
    std::printf("%016" PRIx64 "  all\n", total.h);
    return 0;
}
