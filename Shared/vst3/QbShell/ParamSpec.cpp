#include "QbShell/ParamSpec.h"

#include <utility>

namespace qb
{
namespace
{
// True when the unit, without the white space around it, is the given lower-case word in any letter case.
// Walks the characters in place: the curve is asked for on the audio thread too, where nothing may allocate.
bool unitIs(const juce::String& unit, const char* word) noexcept
{
    auto c = unit.getCharPointer();
    while (c.isWhitespace()) ++c;
    for (; *word != 0; ++word, ++c)
        if (juce::CharacterFunctions::toLowerCase(*c) != static_cast<juce::juce_wchar>(*word)) return false;
    while (c.isWhitespace()) ++c;
    return c.isEmpty();
}

ParamSpec::Scale scaleFromUnit(const juce::String& unit) noexcept
{
    if (unitIs(unit, "hz") || unitIs(unit, "khz")) return ParamSpec::Frequency;
    if (unitIs(unit, "ms") || unitIs(unit, "s") || unitIs(unit, "sec")) return ParamSpec::Time;
    if (unitIs(unit, "db")) return ParamSpec::Decibel;
    return ParamSpec::Linear;
}
} // namespace

ParamSpec::Scale ParamSpec::mapping() const
{
    auto curve = scale == Auto ? scaleFromUnit(unit) : scale;

    // A logarithmic frequency curve needs 0 < min < max.
    if (curve == Frequency && !(min > 0.0f && min < max)) curve = Linear;

    // Only a Float with a real range has a curve at all (a NaN bound fails the comparison).
    if (kind != Float || !(max > min)) return Linear;
    return curve;
}

bool ParamSpec::logarithmic() const
{
    const auto curve = mapping();
    return curve == Frequency || (curve == Time && min > 0.0f);
}

ParamSpec ParamSpec::makeFloat(juce::String id, juce::String name, float min, float max, float def, juce::String unit)
{
    ParamSpec p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = Float;
    p.min = min;
    p.max = max;
    p.def = def;
    p.unit = std::move(unit);
    return p;
}

ParamSpec ParamSpec::makeChoice(juce::String id, juce::String name, juce::StringArray choices, int def)
{
    ParamSpec p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = Choice;
    p.min = 0.0f;
    // A list of fewer than two items still spans 0..1.
    p.max = static_cast<float>(juce::jmax(1, choices.size() - 1));
    p.def = static_cast<float>(def);
    p.choices = std::move(choices);
    return p;
}

ParamSpec ParamSpec::makeToggle(juce::String id, juce::String name, bool def)
{
    ParamSpec p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = Toggle;
    p.min = 0.0f;
    p.max = 1.0f;
    p.def = def ? 1.0f : 0.0f;
    return p;
}
} // namespace qb
