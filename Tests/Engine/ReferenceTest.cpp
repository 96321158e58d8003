// The engine against its plain reference (ReferenceCompressor.h), sample by sample, on random settings over the whole
// range of every parameter, random host block sizes (1 to 700: whole, partial and single-sample pieces), changes of
// model and look-ahead (so cross-fades, priming of the colour and changes during a fade), changes of any setting
// between blocks, listen switched on and off, mono blocks, a prepare now and then, silence, and now and then a
// not-a-number, an infinity or an out-of-range sample in the input. What the reference leaves out (meters, load, the
// reset after a broken piece, the wrap of the sample counter) is not reached here: the input is cleaned to +-64 and the
// gains stay far from 1e9.
//
// Tolerance: 1e-6 of the sample (absolutely, below 1), on the output and on the paths' state in full precision. A
// change of the order of double operations in either (a difference near 1e-16) may flip a float rounding (6e-8 of the
// sample) and stays within it, while a fault in the maths does not: the planted faults at the end (one parameter 1 %
// or 0.01 dB off in the reference's copy of the settings or of the model table) give differences from 5e-4 up.
// Bit for bit, beyond the tolerance: the engine's per-sample code makes the same IEEE operations in the same order as
// the algorithm (its exp and log are bit for bit the library's, and neither contracts multiplies and adds), and it
// keeps to that in both builds: every output sample and every state value are the same bits. A run that stays within
// the tolerance but not bit for bit fails with its own message: the engine then rounds differently somewhere.
#include "EngineFixture.h"
#include "ReferenceCompressor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace
{
using namespace enginetest;
using comp::Engine;

constexpr double TOLERANCE = 1e-6;

// Random settings over each parameter's whole range (times and frequencies spread evenly on a log scale), with the
// edges that switch a behaviour (hard knee, filter off, no look-ahead, ratio 1, no range) drawn often.
class Settings
{
public:
    explicit Settings(std::mt19937& random)
        : rng(random)
    {
        for (size_t i = 0; i < values.size(); ++i) values[i] = comp::PARAMS[i].def;
    }

    void changeOne(int index)
    {
        const comp::Param& s = comp::PARAMS[index];
        float& v = values[static_cast<size_t>(index)];
        const double u = unit(rng);
        if (s.kind != comp::ParamKind::Float)
            v = static_cast<float>(std::uniform_int_distribution<int>(0, static_cast<int>(s.max))(rng));
        else if (unit(rng) < 0.2)
            v = unit(rng) < 0.5 ? s.min : s.def;
        else if ((s.unit == comp::Unit::Milliseconds || s.unit == comp::Unit::Hertz) && s.min > 0.0f)
            v = static_cast<float>(s.min * std::pow(s.max / s.min, u));
        else
            v = static_cast<float>(s.min + (s.max - s.min) * u);
        // Halves of the model number go to the even neighbour.
        if (index == Engine::iModel && unit(rng) < 0.1) v += 0.5f;
    }

    void changeAll()
    {
        for (int i = 0; i < Engine::NUM_VALUES; ++i) changeOne(i);
    }

    std::array<float, Engine::NUM_VALUES> values{};

private:
    std::mt19937& rng;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// A signal that wanders in level (-70 to +6 dBFS), mixes a tone with noise, falls silent now and then, and carries an
// occasional sample that the engine must clean.
class Signal
{
public:
    explicit Signal(std::mt19937& random, double sampleRate)
        : rng(random)
        , fs(sampleRate)
    {
    }

    void next(float* l, float* r, int n)
    {
        if (unit(rng) < 0.1) level = std::pow(10.0, (-70.0 + 76.0 * unit(rng)) / 20.0);
        if (unit(rng) < 0.1) freq = 30.0 * std::pow(600.0, unit(rng));
        const bool silent = unit(rng) < 0.05;
        const double spread = unit(rng); // how different the right channel is
        for (int i = 0; i < n; ++i)
        {
            phase += 2.0 * reference::PI * freq / fs;
            const double tone = std::sin(phase);
            const double a = silent ? 0.0 : level * (0.8 * tone + 0.2 * noise(rng));
            const double b = silent ? 0.0 : level * ((1.0 - spread) * tone + spread * noise(rng));
            l[i] = static_cast<float>(a);
            r[i] = static_cast<float>(b);
        }
        if (unit(rng) < 0.02)
        {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -100.0f, 1e-30f};
            const int at = std::uniform_int_distribution<int>(0, n - 1)(rng);
            (unit(rng) < 0.5 ? l : r)[at] = odd[std::uniform_int_distribution<int>(0, 3)(rng)];
        }
    }

private:
    std::mt19937& rng;
    double fs;
    double level = 0.3, freq = 220.0, phase = 0.0;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    std::uniform_real_distribution<double> noise{-1.0, 1.0};
};

struct Outcome
{
    double maxDifference = 0.0;      // largest |engine - reference| / max(1, |reference|) over all output samples
    double maxStateDifference = 0.0; // the same over the paths' double state after each block
    long samples = 0;
    long differentSamples = 0; // output samples that are not bit for bit the same
    int modelChanges = 0;
    std::string firstFailure;    // where the difference first went over the tolerance
    std::string firstDifference; // where the bits first differed
};

struct Trial
{
    double fs;
    unsigned seed;
    bool baseline; // the engine's baseline instructions even where the processor has AVX2 and FMA
    int blocks;
    // Changes the reference's copy of the settings (a planted fault); none for the real comparison.
    std::function<void(float*)> fault;
    // The reference's model table (a copy with a planted fault); the engine's own otherwise.
    const comp::Model* models = comp::MODELS;
    // Settings held where a planted fault is heard (the rest random, listen off); none: every setting random.
    std::function<void(float*)> pin;
};

std::string describe(const float* v)
{
    std::ostringstream s;
    for (int i = 0; i < Engine::NUM_VALUES; ++i)
        s << comp::PARAMS[i].id << " " << v[i] << (i + 1 < Engine::NUM_VALUES ? ", " : "");
    return s.str();
}

double difference(double engine, double ref)
{
    if (std::isnan(engine) || std::isnan(ref)) return std::isnan(engine) && std::isnan(ref) ? 0.0 : HUGE_VAL;
    return std::abs(engine - ref) / std::max(1.0, std::abs(ref));
}

Outcome compare(const Trial& run)
{
    std::mt19937 rng(run.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Settings settings(rng);
    settings.changeAll();
    if (run.pin) run.pin(settings.values.data());
    Signal signal(rng, run.fs);

    Engine engine;
    engine.prepare(run.fs, 4096, 2);
    if (run.baseline) engine.useBaselineInstructions();
    reference::Compressor ref(run.models);
    ref.prepare(run.fs);

    std::vector<float> el(700), er(700), rl(700), rr(700);
    Outcome out;
    bool listen = false;
    for (int block = 0; block < run.blocks; ++block)
    {
        // Between blocks: a change of model (often enough to land in running fades), of look-ahead, of any setting.
        if (unit(rng) < 0.12) settings.changeOne(Engine::iModel);
        if (unit(rng) < 0.05) settings.changeOne(Engine::iLook);
        if (unit(rng) < 0.3) settings.changeOne(std::uniform_int_distribution<int>(0, Engine::NUM_VALUES - 1)(rng));
        if (unit(rng) < 0.02) settings.changeAll();
        if (run.pin) run.pin(settings.values.data());
        if (!run.pin && unit(rng) < 0.03)
        {
            listen = !listen;
            juce::DynamicObject::Ptr msg = new juce::DynamicObject();
            msg->setProperty("type", "set");
            msg->setProperty("k", "listen");
            msg->setProperty("v", listen);
            engine.message(juce::var(msg.get()));
            ref.setListen(listen);
        }
        if (unit(rng) < 0.01)
        {
            // Audio stopped and started again: the sound from silence, the settings and time constants carried over.
            engine.prepare(run.fs, 4096, 2);
            ref.prepare(run.fs);
        }

        const double pickSize = unit(rng);
        const int n = pickSize < 0.1 ? 1 : pickSize < 0.2 ? 128 : std::uniform_int_distribution<int>(2, 700)(rng);
        const bool mono = unit(rng) < 0.05;
        signal.next(el.data(), er.data(), n);
        std::copy(el.begin(), el.begin() + n, rl.begin());
        std::copy(er.begin(), er.begin() + n, rr.begin());

        const int pathBefore = engine.currentPath();
        float* chans[2] = {el.data(), er.data()};
        juce::AudioBuffer<float> buffer(chans, mono ? 1 : 2, n);
        engine.process(buffer, settings.values.data(), qb::HostInfo{});
        auto refValues = settings.values;
        if (run.fault) run.fault(refValues.data());
        ref.process(rl.data(), mono ? nullptr : rr.data(), n, refValues.data());
        if (engine.currentPath() != pathBefore) ++out.modelChanges;

        for (int i = 0; i < n; ++i)
        {
            const size_t k = static_cast<size_t>(i);
            for (int c = 0; c < (mono ? 1 : 2); ++c)
            {
                const float e = c == 0 ? el[k] : er[k], r = c == 0 ? rl[k] : rr[k];
                const double d = difference(e, r);
                out.maxDifference = std::max(out.maxDifference, d);
                const bool different = std::memcmp(&e, &r, sizeof e) != 0;
                out.differentSamples += different;
                if ((d > TOLERANCE && out.firstFailure.empty()) || (different && out.firstDifference.empty()))
                {
                    std::ostringstream s;
                    s.precision(9);
                    s << "block " << block << " (" << n << " samples" << (mono ? ", mono" : "") << "), sample " << i
                      << ", channel " << c << ": engine " << e << ", reference " << r << "; paths "
                      << engine.currentPath() << " / " << ref.currentPath() << ", fade " << engine.crossFade() << " / "
                      << ref.crossFade() << "; settings " << describe(settings.values.data());
                    (d > TOLERANCE ? out.firstFailure : out.firstDifference) = s.str();
                    if (out.firstDifference.empty()) out.firstDifference = s.str();
                }
            }
            ++out.samples;
        }

        // The state, in full precision: a difference too small to reach the float output still shows here. The old path
        // counts while the cross-fade runs; once it is out, its state is never read again (the next change of path
        // copies the current one over it), and the engine does not bring the fed-back level of a model without
        // feedback (which only a feedback model reads) up to date in the piece where the fade runs out.
        const auto stateDiff = [&](double e, double r, const std::string& what)
        {
            const double d = difference(e, r);
            out.maxStateDifference = std::max(out.maxStateDifference, d);
            const bool different = !(e == r) && !(std::isnan(e) && std::isnan(r));
            if ((d > TOLERANCE && out.firstFailure.empty()) || (different && out.firstDifference.empty()))
            {
                std::ostringstream s;
                s.precision(17);
                s << what << " after block " << block << ": engine " << e << ", reference " << r << "; settings "
                  << describe(settings.values.data());
                (d > TOLERANCE ? out.firstFailure : out.firstDifference) = s.str();
                if (out.firstDifference.empty()) out.firstDifference = s.str();
            }
        };
        stateDiff(engine.currentPath(), ref.currentPath(), "current path");
        stateDiff(engine.crossFade(), ref.crossFade(), "cross-fade");
        stateDiff(engine.memory(), ref.memory(), "memory of compression");
        for (int p = 0; p < 2; ++p)
        {
            if (p != engine.currentPath() && engine.crossFade() >= 1.0) continue;
            const auto& ep = engine.path(p);
            const auto& rp = ref.path(p);
            const std::string where = "path " + std::to_string(p);
            stateDiff(ep.id, rp.id, where + " model");
            stateDiff(ep.look, rp.look, where + " look-ahead");
            for (int c = 0; c < 2; ++c)
            {
                const auto& a = ep.ch[c];
                const auto& b = rp.ch[c];
                const std::string ch = where + (c == 0 ? " left " : " right ");
                stateDiff(a.g, b.g, ch + "g");
                stateDiff(a.gSlow, b.gSlow, ch + "gSlow");
                stateDiff(a.ms, b.ms, ch + "ms");
                stateDiff(a.z1, b.z1, ch + "z1");
                stateDiff(a.z2, b.z2, ch + "z2");
                stateDiff(a.prevOut, b.prevOut, ch + "prevOut");
                stateDiff(a.dc, b.dc, ch + "dc");
                stateDiff(a.dcx, b.dcx, ch + "dcx");
            }
        }
        if (!out.firstFailure.empty() && !run.fault && run.models == comp::MODELS) break;
    }
    return out;
}

struct Case
{
    double fs;
    unsigned seed;
    bool baseline;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.fs << " Hz, seed " << c.seed << (c.baseline ? ", baseline instructions" : ", this processor's code");
}

class EngineAgainstReference : public testing::TestWithParam<Case>
{
};

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return std::to_string(static_cast<int>(info.param.fs)) + "Hz_seed" + std::to_string(info.param.seed) +
           (info.param.baseline ? "_baseline" : "");
}

INSTANTIATE_TEST_SUITE_P(RatesAndInstructions, EngineAgainstReference,
                         testing::Values(Case{48000, 1, false}, Case{44100, 2, false}, Case{96000, 3, false},
                                         Case{48000, 4, true}, Case{22050, 5, true}),
                         caseName);

TEST_P(EngineAgainstReference, EverySampleAndTheStateFollowTheReferenceOnRandomSettingsBlocksAndModelChanges)
{
    const Case c = GetParam();
    const Outcome out = compare(Trial{c.fs, c.seed, c.baseline, 1500, nullptr, comp::MODELS, nullptr});
    EXPECT_TRUE(out.firstFailure.empty()) << out.firstFailure;
    EXPECT_LE(out.maxDifference, TOLERANCE);
    EXPECT_LE(out.maxStateDifference, TOLERANCE);
    EXPECT_TRUE(out.firstDifference.empty())
        << out.differentSamples << " output samples, or the state, within the tolerance but not bit for bit the same: "
        << "the engine no longer makes the reference's operations in its order. First: " << out.firstDifference;
    EXPECT_GT(out.modelChanges, 100) << "the run must reach many changes of path";
    std::cout << "[          ] " << out.samples << " samples, " << out.modelChanges << " changes of path; largest "
              << "difference " << out.maxDifference << " (output), " << out.maxStateDifference << " (state); "
              << out.differentSamples << " output samples not bit for bit the same\n";
}

// The comparison can fail: the reference run on a copy of the settings or of the model table with one value slightly
// off gives differences far above the tolerance.
TEST(EngineAgainstReference, APlantedFaultInTheReferencesCopyOfAParameterIsCaught)
{
    static comp::Model tables[4][comp::NUM_MODELS];
    for (auto& t : tables) std::copy(std::begin(comp::MODELS), std::end(comp::MODELS), std::begin(t));
    tables[0][1].amount *= 1.01;  // VCA's colour
    tables[1][2].minKnee += 0.1;  // FET's softest knee
    tables[2][3].release *= 1.01; // Opto's release scale
    tables[3][4].attack *= 1.01;  // Vari-Mu's attack scale
    // Compressing hard, fully wet: where each fault is heard.
    const auto pinned = [](int model, std::function<void(float*)> more)
    {
        return [model, more](float* v)
        {
            v[Engine::iModel] = static_cast<float>(model);
            v[Engine::iThr] = -40.0f;
            v[Engine::iRatio] = 6.0f;
            v[Engine::iRange] = 60.0f;
            v[Engine::iMix] = 100.0f;
            v[Engine::iBypass] = 0.0f;
            v[Engine::iAutoGain] = 1.0f;
            if (more) more(v);
        };
    };
    struct Fault
    {
        const char* what;
        std::function<void(float*)> pin;
        std::function<void(float*)> settings; // the fault in the reference's copy of the settings
        const comp::Model* models;            // the reference's model table
    };
    const Fault faults[] = {
        {"threshold 0.01 dB lower, Clean", pinned(0, nullptr), [](float* v) { v[Engine::iThr] -= 0.01f; },
         comp::MODELS},
        {"attack 1 % longer, Clean", pinned(0, [](float* v) { v[Engine::iAtt] = 5.0f; }),
         [](float* v) { v[Engine::iAtt] *= 1.01f; }, comp::MODELS},
        {"link 1 % more, Opto", pinned(3, [](float* v) { v[Engine::iLink] = 50.0f; }),
         [](float* v) { v[Engine::iLink] += 1.0f; }, comp::MODELS},
        {"VCA's colour amount 1 % more", pinned(1, nullptr), nullptr, tables[0]},
        {"FET's softest knee 0.1 dB wider", pinned(2, [](float* v) { v[Engine::iKnee] = 0.0f; }), nullptr, tables[1]},
        {"Opto's release scale 1 % longer", pinned(3, nullptr), nullptr, tables[2]},
        {"Vari-Mu's attack scale 1 % longer", pinned(4, [](float* v) { v[Engine::iAtt] = 5.0f; }), nullptr, tables[3]},
    };
    for (const auto& f : faults)
    {
        const Outcome out = compare(Trial{48000, 7, false, 400, f.settings, f.models, f.pin});
        EXPECT_GT(out.maxDifference, 100.0 * TOLERANCE) << f.what;
        std::cout << "[          ] planted fault, " << f.what << ": largest difference " << out.maxDifference << "\n";
    }
}
} // namespace
