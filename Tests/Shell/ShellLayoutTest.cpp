// The host parameters a description becomes: curves, value text and typed text.
#include "QbShell/ShellProcessor.h"

#include "Shell/ProbeEngine.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<qb::ShellProcessor> processorWith(std::vector<qb::ParamSpec> params)
{
    auto c = qbtest::probeConfig(std::make_shared<qbtest::Probe>());
    // The probe engine is kept; only its parameter list is replaced.
    c.params = std::move(params);
    return std::make_unique<qb::ShellProcessor>(std::move(c));
}

std::unique_ptr<qb::ShellProcessor> productProcessor()
{
    // This product's parameters (the engine does not matter here).
    auto c = qbtest::probeConfig(std::make_shared<qbtest::Probe>());
    c.params = qb::describePlugin().params;
    return std::make_unique<qb::ShellProcessor>(std::move(c));
}

juce::RangedAudioParameter& param(qb::ShellProcessor& p, const char* id)
{
    auto* r = p.tree.getParameter(id);
    // Reports the missing id in the failure message.
    EXPECT_NE(r, nullptr) << id;
    return *r;
}

float plainFromText(juce::RangedAudioParameter& p, const char* text)
{
    // getValueForText yields a normalised value, and convertFrom0to1 maps it back, so results
    // compare in the parameter's own units.
    return p.convertFrom0to1(p.getValueForText(text));
}
} // namespace

TEST(ShellLayout, ValuesShowAsCompactNumbersWithoutUnit)
{
    // A linear range of powers of two carries every figure below exactly through the normalised value.
    auto proc = processorWith({qb::ParamSpec::makeFloat("x", "X", -4096.0f, 4096.0f, 0.0f, "")});
    auto& x = param(*proc, "x");
    const struct
    {
        float value;
        const char* text;
    } cases[] = {{-18.0f, "-18.0"}, {-6.0f, "-6.00"},  {0.0f, "0.00"},  {0.05f, "0.05"}, {120.0f, "120"},
                 {2500.0f, "2500"}, {99.97f, "100.0"}, {100.5f, "100"}, {101.5f, "102"}, {-100.5f, "-100"},
                 {-250.0f, "-250"}, {10.0f, "10.0"},   {9.994f, "9.99"}};
    // 8 is the longest text allowed.
    for (const auto& c : cases) EXPECT_EQ(x.getText(x.convertTo0to1(c.value), 8), c.text) << "value " << c.value;
}

TEST(ShellLayout, TypedTextUnderstandsSecondsThousandsAndClamps)
{
    auto proc = processorWith({qb::ParamSpec::makeFloat("rel", "Release", 10.0f, 2500.0f, 120.0f, "ms"),
                               qb::ParamSpec::makeFloat("scf", "Side-chain low cut", 20.0f, 500.0f, 20.0f, "Hz"),
                               qb::ParamSpec::makeFloat("thr", "Threshold", -60.0f, 0.0f, -18.0f, "dB"),
                               qb::ParamSpec::makeFloat("time", "Time", 0.01f, 10.0f, 1.0f, "s")});
    const struct
    {
        const char* id;
        const char* text;
        float expected;
    } cases[] = {
        {"rel", "1.5 s", 1500.0f}, {"rel", "2 sec", 2000.0f},  {"rel", "300", 300.0f}, {"rel", "300 ms", 300.0f},
        {"rel", "5 s", 2500.0f},   {"rel", "fast", 10.0f},     {"rel", "nan", 10.0f},  {"rel", "  0.5K ", 500.0f},
        {"scf", "0.2k", 200.0f},   {"scf", "0.2 khz", 200.0f}, {"scf", "2k", 500.0f},  {"thr", " -12 dB ", -12.0f},
        {"thr", "-70", -60.0f},    {"thr", "1,5", 0.0f},       {"thr", "-1,5", -1.0f}, {"thr", "-inf", -60.0f},
        {"time", "250 ms", 0.25f}, {"time", "2", 2.0f},
    };
    for (const auto& c : cases)
    {
        auto& p = param(*proc, c.id);
        EXPECT_NEAR(plainFromText(p, c.text), c.expected, std::abs(c.expected) * 1e-4f + 1e-4f)
            << c.id << " typed \"" << c.text << "\"";
    }
}

TEST(ShellLayout, CurvesPlaceDefaultsWhereTheFiguresSay)
{
    auto proc = productProcessor();
    auto look = processorWith({qb::ParamSpec::makeFloat("look", "Lookahead", 0.0f, 20.0f, 0.0f, "ms"),
                               qb::ParamSpec::makeFloat("scf", "Side-chain low cut", 20.0f, 500.0f, 20.0f, "Hz")});
    const struct
    {
        juce::RangedAudioParameter& p;
        float plain;
        float proportion;
        const char* what;
    } toProportion[] = {
        {param(*proc, "att"), 10.0f, 0.622f, "attack default (log 0.05..250)"},
        {param(*proc, "rel"), 120.0f, 0.450f, "release default (log 10..2500)"},
        {param(*proc, "thr"), -18.0f, 0.7f, "threshold default (linear)"},
        {param(*look, "look"), 5.0f, 0.5f, "lookahead 5 ms (quadratic)"},
        {param(*look, "look"), 40.0f, 1.0f, "lookahead above the range"},
        {param(*proc, "att"), -1.0f, 0.0f, "attack below the range"},
    };
    for (const auto& c : toProportion) EXPECT_NEAR(c.p.convertTo0to1(c.plain), c.proportion, 1e-3f) << c.what;

    const struct
    {
        juce::RangedAudioParameter& p;
        float proportion;
        float plain;
        const char* what;
    } toPlain[] = {
        {param(*proc, "att"), 0.5f, 3.5355f, "attack at one half"},
        {param(*look, "scf"), 0.5f, 100.0f, "side-chain low cut at one half"},
        {param(*look, "look"), 0.5f, 5.0f, "lookahead at one half"},
        {param(*proc, "rel"), 0.0f, 10.0f, "release at 0"},
        {param(*proc, "rel"), 1.0f, 2500.0f, "release at 1"},
        {param(*proc, "rel"), 1.5f, 2500.0f, "release beyond 1"},
        {param(*proc, "rel"), std::numeric_limits<float>::quiet_NaN(), 10.0f, "release at NaN"},
    };
    for (const auto& c : toPlain) EXPECT_NEAR(c.p.convertFrom0to1(c.proportion), c.plain, 1e-3f) << c.what;
}

TEST(ShellLayout, ThisProductsSixParametersHaveTheirRangesLabelsAndKinds)
{
    auto proc = productProcessor();
    const struct
    {
        const char* id;
        float min, max, def;
        const char* label;
        bool logarithmic;
    } floats[] = {{"thr", -60, 0, -18, "dB", false},
                  {"ratio", 1, 20, 3, "", false},
                  {"att", 0.05f, 250, 10, "ms", true},
                  {"rel", 10, 2500, 120, "ms", true},
                  {"out", -24, 24, 0, "dB", false}};
    for (const auto& f : floats)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(proc->tree.getParameter(f.id));
        ASSERT_NE(p, nullptr) << f.id;
        EXPECT_EQ(p->getLabel(), f.label) << f.id;
        EXPECT_FLOAT_EQ(p->range.start, f.min) << f.id;
        EXPECT_FLOAT_EQ(p->range.end, f.max) << f.id;
        EXPECT_NEAR(p->get(), f.def, 1e-3f) << f.id;
        EXPECT_TRUE(p->isAutomatable());
        // A linear range puts the middle of the range at one half; a logarithmic one puts the geometric mean there.
        const float middle = f.logarithmic ? std::sqrt(f.min * f.max) : (f.min + f.max) / 2;
        EXPECT_NEAR(p->convertFrom0to1(0.5f), middle, std::abs(middle) * 1e-4f + 1e-4f) << f.id;
    }
    auto* bypass = dynamic_cast<juce::AudioParameterBool*>(proc->tree.getParameter("bypass"));
    ASSERT_NE(bypass, nullptr);
    EXPECT_FALSE(bypass->get());

    const auto& params = proc->getParameters();
    // Five floats plus bypass, exactly six, in the spec's order.
    ASSERT_EQ(params.size(), 6);
    const char* order[] = {"thr", "ratio", "att", "rel", "out", "bypass"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(params[i])->getParameterID(), order[i]);
}

TEST(ShellLayout, TogglesAndChoicesTakeTheirDefaultsFromTheSpec)
{
    auto toggle = qb::ParamSpec::makeToggle("t", "T", false);
    // A toggle is on only when its default is above 0.5, and a choice index truncates its default.
    // Both defaults are set after make* to test those rules.
    toggle.def = 0.5f;
    auto choice = qb::ParamSpec::makeChoice("c", "C", {"a", "b", "c", "d"}, 0);
    choice.def = 2.9f;
    auto on = qb::ParamSpec::makeToggle("on", "On", true);
    auto proc = processorWith({toggle, choice, on});

    EXPECT_FALSE(dynamic_cast<juce::AudioParameterBool&>(param(*proc, "t")).get()) << "0.5 is not above 0.5";
    EXPECT_TRUE(dynamic_cast<juce::AudioParameterBool&>(param(*proc, "on")).get());
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(param(*proc, "c")).getIndex(), 2) << "2.9 truncates to 2";
    EXPECT_EQ(param(*proc, "c").getText(param(*proc, "c").getValue(), 8), "c");

    // The value array carries the item index and 0/1.
    EXPECT_EQ(proc->rawParams[1]->load(), 2.0f);
    EXPECT_EQ(proc->rawParams[2]->load(), 1.0f);
}

TEST(ShellLayout, AnEmptyListGivesNoParameters)
{
    auto proc = processorWith({});
    EXPECT_TRUE(proc->getParameters().isEmpty());
    EXPECT_TRUE(proc->rawParams.empty());
    // With no parameters there is no bypass either: the index is -1 and the host gets a null
    // bypass parameter.
    EXPECT_EQ(proc->bypassIndex, -1);
    EXPECT_EQ(proc->getBypassParameter(), nullptr);
}
