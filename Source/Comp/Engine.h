// comp::Engine: the full five-model compressor. Cuts each host block into pieces of at most 128 samples and runs them
// through two cross-faded compressor paths, with look-ahead, stereo link, 4x oversampled colour, glided mix, gain,
// bypass and side-chain listen, and meters handed to the page through a lock-free ring.
//
// Threads: the constructor and prepare/latencyHint run while audio is stopped (they may allocate); process and
// everything it calls (render, slide, voice, colour) run on the audio thread and never allocate, lock or throw;
// latencySamples, report and message run on the message thread while process may run (they share only atomics and
// the single-producer meter ring).
#pragma once

#include "Comp/GainComputer.h"
#include "Comp/Model.h"
#include "Comp/Params.h"
#include "QbFx/Adaa.h"
#include "QbFx/MeterRing.h"
#include "QbFx/StereoOversampler.h"
#include "QbShell/Engine.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace comp
{
class Engine : public qb::Engine, public ParamIndices
{
public:
    static constexpr int DLEN = 8192;      // the longest delay lines and hold rings; a power of two
    static constexpr int PIECE = 128;      // longest piece render is called with
    static constexpr int COLOUR_LATENCY = qb::fx::OS_LATENCY + qb::fx::ADAA_LATENCY; // 80 + 1
    static constexpr int CY_LEN = 128;      // colour delay ring of the compressed signal; a power of two
    static constexpr int PRIME_LEN = 256;   // samples a path starting with colour is primed over
    static constexpr double FADE_MS = 20.0; // cross-fade between paths
    static constexpr int RING_LEN = 64;     // meter records in the ring; a power of two
    static constexpr int REPORT_MAX = 48;   // meter records one report hands on at most
    static constexpr int METER_SPAN = 256;  // samples gathered into one meter record (at least)
    // The longest look-ahead in samples the rings hold beside the colour delay and the priming window.
    static constexpr int MAX_LOOK = DLEN - PRIME_LEN - 1;

    // The settings' positions in the value array (iThr ... iBypass, and NUM_VALUES) are comp::ParamIndices, taken
    // as the engine's own names.

    // How far the settings an engine is given can reach; prepare sizes its rings for that and no more.
    struct Reach
    {
        float lookMs = PARAMS[paramIndex("look")].max; // the longest look-ahead asked for
        bool colour = true;                            // whether a model with a colour stage can be asked for
    };

    using Meter = qb::fx::Meter;

    // std::exp of the argument asked for last, kept: piece after piece mostly asks for the same one again.
    struct ExpMemo
    {
        double x = std::numeric_limits<double>::quiet_NaN();
        double y = 0.0;
        double operator()(double v) noexcept
        {
            if (!(v == x))
            {
                x = v;
                y = std::exp(v);
            }
            return y;
        }
    };

    // The state of one channel of a path.
    struct Chan
    {
        double g = 0.0;               // fast gain, dB
        double gSlow = 0.0;           // slow gain, dB
        double ms = 0.0;              // running mean square of the detector input
        double z1 = 0.0;              // side-chain filter state (transposed direct form II)
        double z2 = 0.0;              // side-chain filter state
        double prevOut = 0.0;         // last input times the channel's own fast gain (the feedback detector's input)
        double dc = 0.0;              // DC blocker output of the even colour
        double dcx = 0.0;             // DC blocker's last input
        std::unique_ptr<double[]> qv; // look-ahead hold: values (holdLen)
        std::unique_ptr<std::int64_t[]> qi; // look-ahead hold: sample counter of each value (holdLen)
        std::int64_t qh = 0;                // hold queue head
        std::int64_t qt = 0;                // hold queue tail
        double cy[CY_LEN] = {};             // colour delay ring of the compressed signal
    };

    // One complete compressor.
    struct Path
    {
        std::int32_t id = 0;     // model number
        std::int32_t look = 0;   // look-ahead in samples
        std::int32_t cp = 0;     // write position in the colour delay rings
        std::int32_t keyId = -1; // model the time constants were last made for; -1 never
        bool col = false;        // the path has a colour stage
        Chan ch[2];
        // The colour stage of both channels, side by side: each lane gives bit for bit what one oversampler and one
        // curve stage per channel give, at about half the cost.
        std::unique_ptr<qb::fx::StereoOversampler> os;      // 4x oversampler; made in prepare if colour is in reach
        qb::fx::Adaa<qb::fx::OddCurve, qb::fx::Pair> odd;   // odd colour curve
        qb::fx::Adaa<qb::fx::EvenCurve, qb::fx::Pair> even; // even colour curve
        double was[3] = {-1.0, -1.0, -1.0}; // attack, release, slow release the last piece ended with; -1 none
        float key[3] = {0.0f, 0.0f, 0.0f};  // att, rel and autoRel those were made from
        ExpMemo quietExp;                   // of the knee's foot, for Ctl::quiet
    };

    // What a path needs for one piece.
    struct Ctl
    {
        const Model* m = &MODELS[0];
        std::int32_t id = 0;
        double a[3] = {}; // attack, release, slow release at the start of the piece
        double rt = 1.0;  // sqrt(amount), or 1
        double amount = 0.0;
        double d[3] = {};    // how far each coefficient moves over the piece
        GainCurve curve;     // the model's gain computer for this piece's settings
        double quiet = 0.0;  // detector values (|d| or ms) below this are surely under the knee ...
        double gQuiet = 0.0; // ... where the target gain is this
    };

    Engine();
    explicit Engine(Reach reach);
    ~Engine() override;

    // Audio stopped. Sizes the delay lines and hold rings for the reach at this rate (allocating when they grow) and
    // starts the sound state from silence.
    void prepare(double sampleRate, int maxBlockSize, int numChannels) override;
    // Audio thread. Processes the first two channels in place, in pieces of at most 128 samples.
    void process(juce::AudioBuffer<float>& buffer, const float* values, const qb::HostInfo& host) override;
    // Message thread (any thread): the current latency.
    int latencySamples() const override;
    // Audio stopped: the latency the values need, kept as the current latency.
    int latencyHint(const float* values) override;
    // Message thread: "live", "sr" and the meter records not yet reported ("post").
    void report(juce::DynamicObject& out) override;
    // Audio thread: the meter records since the cursor, folded (the newest RING_LEN at most).
    bool levelsSince(std::int64_t& cursor, Levels& out) const noexcept override;
    // Message thread: { type: "set", k: "listen", v: bool } switches side-chain listen.
    void message(const juce::var& msg) override;

    // Audio thread: n (1..128) samples in place; right null means mono (right input = left, only left written).
    void render(float* left, float* right, int n, const float* values) noexcept;

    // Look-ahead in samples a model and a "look" setting ask for at sample rate fs (feedback models have none).
    static int lookSamples(const Model& m, float lookMs, double fs) noexcept;
    // Latency in samples that the values ask for at sample rate fs.
    static int latencyFor(const float* values, double fs) noexcept;

    // Read-only views for tests and tools (audio thread or while audio is stopped).
    double crossFade() const noexcept { return xf; }
    // Tests: run the per-sample work with the baseline instructions even where the processor has AVX2 and FMA.
    void useBaselineInstructions() noexcept { avx = false; }
    // Whether this processor runs AVX2 and FMA (worked out once).
    static bool cpuHasAvx2Fma() noexcept;
    double memory() const noexcept { return mem; }
    int currentPath() const noexcept { return cur; }
    const Path& path(int index) const noexcept { return paths[index & 1]; }
    double sampleRate() const noexcept { return fs; }
    // Samples the delay lines hold, as prepared.
    int delayLength() const noexcept { return delayLen; }
    // Whether a block that took `ticks` (of ticksPerSecond) for `samples` at rate fs took longer than it lasts.
    static bool overran(std::int64_t ticks, std::int64_t ticksPerSecond, int samples, double fs) noexcept;

private:
    // What one path gives for one piece, per sample, and its working space.
    struct Voice
    {
        double yl[PIECE], yr[PIECE]; // the compressed (and coloured) pair
        double ml[PIECE], mr[PIECE]; // the untouched pair lined up with it
        double sl[PIECE], sr[PIECE]; // the side-chain pair
        double both[PIECE];          // the deeper of the two gains before linking, dB
        // Per sample, left and right side by side:
        double det[2 * PIECE]; // detector values
        double lev[2 * PIECE]; // the logarithms the levels are made of
        double gg[2 * PIECE];  // gains applied, dB
        double ex[2 * PIECE];  // exponentials: of a progressive ratio's amounts over, then of the gains
    };
    // The piece's inputs as the state takes them, and its per-sample positions.
    struct Inputs
    {
        double l[PIECE], r[PIECE];
        double tt[PIECE];   // (i + 1) / n
        double fade[PIECE]; // cross-fade weight of the current path while the old one runs
        double wet[PIECE];  // wet share
        double gEff[PIECE]; // gain, bypass included
        double ls[PIECE];   // listen share
    };
    // The colour stage's working space.
    struct ColourWork
    {
        alignas(32) double io[2 * PIECE];
        double wl[PIECE], wr[PIECE];
    };

    // The settings of a piece as the engine takes them.
    struct Settings
    {
        int model = 0;
        int look = 0;      // look-ahead in samples, at most what the rings hold
        bool col = false;  // the model has a colour stage
        double mix = 1.0;  // wet share
        double gainDb = 0; // makeup (automatic included) and output gain, dB
        double byp = 0.0;  // 1 bypassed
    };
    // The mix, bypass, gain and listen shares at the start of a piece.
    struct Shares
    {
        double mix, byp, gain, lis;
    };
    // What the output mix found over a piece.
    struct Mixed
    {
        double deepest = 0.0; // deepest gain before linking, dB
        bool broken = false;  // an output sample was out of bounds (silenced)
    };

    // The stages of render, in order.
    Settings settingsOf(const float* values) const noexcept;
    // The side-chain high-pass's coefficients for cut-off scf (kept while it stays the same).
    void designSideChain(double scf) noexcept;
    // The cleaned input (inputs.l/r), written to the delay lines, its peak, and each sample's place (inputs.tt).
    void cleanInput(const float* left, const float* right, int n) noexcept;
    // The paths' outputs (work) mixed with the untouched pair and the side-chain at the shares gliding from `from`,
    // cross-faded over the first nb samples, written to left/right; the output peak.
    Mixed mixOutput(float* left, float* right, int n, int nb, const Shares& from) noexcept;
    // The piece's end: positions, memory of compression, state guard, reset after a broken output, meter records.
    void endPiece(int n, const Mixed& res) noexcept;

    Ctl slide(Path& path, const float* values, double ratio) const noexcept;
    // A path's output pair at sample i: the untouched pair, the compressed one at the wet share and gain, and the
    // side-chain at the listen share.
    static qb::fx::Pair mixed(const Voice& v, int i, double wet, double gEff, double ls) noexcept;
    // Detection and gain of n samples of one path: the whole piece, or its start while a cross-fade runs out.
    // tt: (i + 1) / n per sample.
    void voice(Path& path, const Ctl& k, const double* xl, const double* xr, const double* tt, int n, double link,
               bool scOn, double aRms, Voice& v) noexcept;
    // The same for model ID known at compile time: for the baseline instruction set, and for AVX2 and FMA (the same
    // bits).
    template <int ID>
    void voicePlain(Path& path, const Ctl& k, const double* xl, const double* xr, const double* tt, int n, double link,
                    bool scOn, double aRms, Voice& v) noexcept;
    template <int ID>
    void voiceAvx(Path& path, const Ctl& k, const double* xl, const double* xr, const double* tt, int n, double link,
                  bool scOn, double aRms, Voice& v) noexcept;
    // The path's colour over n (at most PIECE) compressed pairs, in place; both: the deeper gain per sample.
    void colour(Path& path, const Ctl& k, double* yl, double* yr, const double* both, int n) noexcept;
    void prime(Path& path, const Ctl& k, double link) noexcept;
    void startPath(int model, int look, bool col, const float* values) noexcept;
    void copyPath(Path& to, const Path& from) const noexcept;
    static void clearColour(Path& path) noexcept;
    void clearChan(Chan& ch) const noexcept;
    void resetBroken() noexcept;
    void guard() noexcept;

    double fs = 48000.0;
    double mix = 1.0;
    double gain = 1.0;
    double byp = 0.0;
    double lis = 0.0;
    double mem = 0.0;
    double xf = 1.0;
    double sc[5] = {};
    double scKey = -1.0;
    double inPk = 0.0;
    double outPk = 0.0;
    double gr = 0.0;
    double busySeconds = 0.0;
    double spanSeconds = 0.0;
    double dcR = 0.0;                     // the even colour's DC blocker pole, exp(-1 / (0.03 fs))
    double rmsCoef = 0.0;                 // the rms detector's coefficient, coef(8 ms, fs)
    ExpMemo glideExp, gainExp, memExp[2]; // of the glides' step, the gain, the memory's step (draining, charging)
    bool ready = false;
#if QB_FX_AVX_DISPATCH
    bool avx = cpuHasAvx2Fma(); // the per-sample work runs compiled for AVX2 and FMA
#else
    bool avx = false;
#endif
    std::int32_t dpos = 0;
    std::int32_t count = 0;
    std::int32_t cur = 0;
    std::int64_t t = 0;
    Path paths[2];
    Reach reach;
    std::int32_t maxLook = 0;  // the longest look-ahead the rings hold at this rate
    std::int32_t delayLen = 0; // samples in each delay line; a power of two
    std::int32_t dmask = 0;    // delayLen - 1
    std::int32_t holdLen = 0;  // entries in each hold ring; a power of two
    std::int32_t hmask = 0;    // holdLen - 1
    std::unique_ptr<float[]> delay[2];
    qb::fx::MeterRing<RING_LEN> meters;
    std::atomic<std::int32_t> latency{0};
    std::atomic<std::int64_t> blocks{0};
    std::atomic<bool> listen{false};
    std::atomic<float> load{0.0f};
    std::atomic<std::int32_t> overruns{0}; // blocks that took longer to process than they last
    Inputs inputs;
    Voice work[2]; // current path, old path
    ColourWork colourWork;
};
} // namespace comp
