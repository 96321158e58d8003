// qb::ParamSpec: one parameter of a plugin or of an engine's own list (id, name, kind, range, default, unit, curve).
// A plain value; mapping() only reads the record and may be called on any thread, the audio thread included.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qb
{
struct ParamSpec
{
    enum Kind : std::int32_t
    {
        Float = 0,  // a continuous number in min..max
        Choice = 1, // one item of choices; the plain value is the item index
        Toggle = 2  // off (0) or on (1)
    };

    enum Scale : std::int32_t
    {
        Auto = 0,      // take the curve from the unit
        Linear = 1,    //
        Frequency = 2, // logarithmic; needs 0 < min < max
        Time = 3,      // logarithmic, or quadratic when min is not above zero
        Decibel = 4    // laid out like Linear
    };

    juce::String id;
    juce::String name;
    Kind kind = Float;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray choices;
    juce::String unit;
    Scale scale = Auto;

    // The effective value curve: the stored scale, or the one the unit implies when it is Auto; Linear for anything
    // that is not a Float with a non-empty range, and for a Frequency curve without a positive range.
    Scale mapping() const;

    // Whether hosts see the value on a logarithmic curve: a Frequency curve, or a Time curve over a positive range (a
    // Time curve from zero is quadratic).
    bool logarithmic() const;

    // Builders for well-formed specs (see the invariants of each kind in the .cpp).
    static ParamSpec makeFloat(juce::String id, juce::String name, float min, float max, float def, juce::String unit);
    static ParamSpec makeChoice(juce::String id, juce::String name, juce::StringArray choices, int def);
    static ParamSpec makeToggle(juce::String id, juce::String name, bool def);
};
} // namespace qb
