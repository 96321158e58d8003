#include "CompLite/FullParams.h"

namespace complite
{
std::vector<qb::ParamSpec> full()
{
    using P = qb::ParamSpec;
    return {
        P::makeFloat("thr", "Threshold", -60.0f, 0.0f, -18.0f, "dB"),
        P::makeFloat("ratio", "Ratio", 1.0f, 20.0f, 3.0f, ""),
        P::makeFloat("att", "Attack", 0.05f, 250.0f, 10.0f, "ms"),
        P::makeFloat("rel", "Release", 10.0f, 2500.0f, 120.0f, "ms"),
        P::makeFloat("knee", "Knee", 0.0f, 24.0f, 8.0f, "dB"),
        P::makeFloat("makeup", "Make-up", -12.0f, 24.0f, 0.0f, "dB"),
        P::makeFloat("range", "Range", 0.0f, 60.0f, 60.0f, "dB"),
        P::makeFloat("look", "Lookahead", 0.0f, 20.0f, 0.0f, "ms"),
        P::makeFloat("scf", "Side-chain low cut", 20.0f, 500.0f, 20.0f, "Hz"),
        P::makeFloat("link", "Stereo link", 0.0f, 100.0f, 100.0f, "%"),
        P::makeFloat("mix", "Mix", 0.0f, 100.0f, 100.0f, "%"),
        P::makeFloat("out", "Output", -24.0f, 24.0f, 0.0f, "dB"),
        P::makeChoice("model", "Model", {"Clean", "VCA", "FET", "Opto", "Vari-Mu"}, 0),
        P::makeToggle("autoGain", "Auto gain", true),
        P::makeToggle("autoRel", "Auto release", false),
        P::makeToggle("bypass", "Bypass", false),
    };
}
} // namespace complite
