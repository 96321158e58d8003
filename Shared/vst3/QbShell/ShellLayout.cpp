// The host parameters of a description: ranges with their value curves, value text and typed-text reading.
// Every function installed here holds its own copy of the parameter's record and touches nothing else, so JUCE may call
// it on any thread, the audio thread included.
#include "QbShell/ShellProcessor.h"

#include <cmath>
#include <cstdio>

namespace qb
{
namespace
{
float clampToRange(const ParamSpec& s, float v)
{
    if (!(v >= s.min)) return s.min; // a NaN lands on min
    return v > s.max ? s.max : v;
}

float proportionToValue(const ParamSpec& s, float t)
{
    t = !(t >= 0.0f) ? 0.0f : (t > 1.0f ? 1.0f : t); // a NaN proportion reads as 0
    const auto curve = s.mapping();
    if (s.logarithmic())
    {
        const double lo = s.min, hi = s.max;
        return clampToRange(s, static_cast<float>(lo * std::pow(hi / lo, static_cast<double>(t))));
    }
    if (curve == ParamSpec::Time) return clampToRange(s, s.min + (s.max - s.min) * t * t);
    return s.min + (s.max - s.min) * t;
}

float valueToProportion(const ParamSpec& s, float v)
{
    if (!(s.max > s.min)) return 0.0f;
    v = clampToRange(s, v);
    const auto curve = s.mapping();
    if (s.logarithmic())
    {
        const double lo = s.min, hi = s.max;
        const auto p = static_cast<float>(std::log(static_cast<double>(v) / lo) / std::log(hi / lo));
        return juce::jlimit(0.0f, 1.0f, p);
    }
    if (curve == ParamSpec::Time) return juce::jmin(1.0f, std::sqrt((v - s.min) / (s.max - s.min)));
    return (v - s.min) / (s.max - s.min);
}

// Compact text without unit: whole numbers from 100 up, one decimal from 10, two below.
juce::String valueToText(float value)
{
    const double v = value;
    const double a = std::abs(v);
    if (a >= 100.0)
    {
        // Nearest integer, halves to the even neighbour.
        double r = std::floor(v);
        const double frac = v - r;
        if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
        char text[64];
        std::snprintf(text, sizeof(text), "%.0f", r);
        return text;
    }
    return juce::String(v, a >= 10.0 ? 1 : 2);
}

// Reads what a user typed: a number, then a suffix that may scale it ("k" for thousands, seconds for a millisecond
// setting, milliseconds for a seconds setting).
float textToValue(const ParamSpec& s, const juce::String& typed)
{
    const auto text = typed.trim().toLowerCase();
    auto p = text.getCharPointer();
    double number = juce::CharacterFunctions::readDoubleValue(p);
    if (std::isnan(number)) number = 0.0; // "nan" is no number

    // The suffix starts at the first character that cannot belong to a number (the comma and the space can).
    const juce::String numberChars("+-0123456789., ");
    int suffixStart = 0;
    while (suffixStart < text.length() && numberChars.containsChar(text[suffixStart])) ++suffixStart;
    const auto suffix = text.substring(suffixStart).trim();
    const auto unit = s.unit.trim().toLowerCase();

    if (suffix.startsWith("k"))
        number *= 1000.0;
    else if (unit == "ms" && (suffix == "s" || suffix.startsWith("sec")))
        number *= 1000.0;
    else if (unit == "s" && suffix.startsWith("ms"))
        number /= 1000.0;

    return clampToRange(s, static_cast<float>(number));
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParamSpec& original)
{
    // The copy the functions keep carries its curve resolved, so reading it later does no text work (and allocates
    // nothing when a host automates on the audio thread).
    ParamSpec spec = original;
    spec.scale = original.mapping();

    const juce::ParameterID pid{spec.id, 1};
    switch (spec.kind)
    {
        case ParamSpec::Toggle:
            return std::make_unique<juce::AudioParameterBool>(pid, spec.name, spec.def > 0.5f);
        case ParamSpec::Choice:
            return std::make_unique<juce::AudioParameterChoice>(pid, spec.name, spec.choices,
                                                                static_cast<int>(spec.def));
        case ParamSpec::Float:
        default:
            break;
    }

    juce::NormalisableRange<float> range(spec.min, spec.max);
    const auto curve = spec.mapping();
    if (curve == ParamSpec::Frequency || curve == ParamSpec::Time)
    {
        range = juce::NormalisableRange<float>(
            spec.min, spec.max, [spec](float, float, float t) { return proportionToValue(spec, t); },
            [spec](float, float, float v) { return valueToProportion(spec, v); },
            [spec](float, float, float v) { return clampToRange(spec, v); });
    }

    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel(spec.unit)
                          .withStringFromValueFunction([](float v, int) { return valueToText(v); })
                          .withValueFromStringFunction([spec](const juce::String& t) { return textToValue(spec, t); });
    return std::make_unique<juce::AudioParameterFloat>(pid, spec.name, range, spec.def, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ShellProcessor::layout(const Config& config)
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& spec : config.params) result.add(makeParameter(spec));
    return result;
}
} // namespace qb
