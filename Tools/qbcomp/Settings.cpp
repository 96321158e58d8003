/*
 * Reads and formats the values of the full engine's settings, plus a side-chain listen target, for
 * the command-line tool. A target is either an index into the list that fullSpecs builds once, or
 * listenTarget; targetForId and idForTarget convert between ids and targets. parseValue picks a
 * reader by setting kind: switch words for listen and toggles, display name, key or item number
 * for choices, and a finite number range-checked as a float for the rest. rangeText and valueText
 * turn a target back into readable text, and the functions taking a target expect listenTarget or
 * a valid list index.
 */
#include "Settings.h"

#include "CompLite/FullParams.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qbcomp
{
namespace
{
// Succeeds only when strtod consumes the whole trimmed text and gives a finite, in-range double,
// so "12abc", "inf" and "1e999" all fail and leave out unchanged.
bool parseNumber(const juce::String& text, double& out)
{
    const auto t = text.trim();
    if (t.isEmpty()) return false;
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

juce::String number(float v)
{
    return juce::String(static_cast<double>(v), 0, false);
}

int parseSwitch(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    // Case and surrounding spaces are ignored; any other word gives -1, which parseValue turns
    // into an error.
    if (t == "on" || t == "true" || t == "yes" || t == "1") return 1;
    if (t == "off" || t == "false" || t == "no" || t == "0") return 0;
    return -1;
}
} // namespace

const std::vector<qb::ParamSpec>& fullSpecs()
{
    // The static local calls complite::full() once, on first use, so every later call returns the
    // same vector and the indices used as targets stay stable.
    static const std::vector<qb::ParamSpec> specs = complite::full();
    return specs;
}

int targetForId(const juce::String& id)
{
    const auto& specs = fullSpecs();
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].id == id) return static_cast<int>(i);
    // Ids are searched in list order, and the matching index is the target; an unknown id other
    // than "listen" gives -1.
    return id == "listen" ? listenTarget : -1;
}

juce::String idForTarget(int target)
{
    if (target == listenTarget) return "listen";
    // The target must be listenTarget or a valid index, because the index is not range-checked
    // here.
    return fullSpecs()[static_cast<size_t>(target)].id;
}

juce::String choiceKey(const juce::String& displayName)
{
    return displayName.toLowerCase().retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789");
}

juce::String rangeText(const qb::ParamSpec& s, bool withUnit)
{
    switch (s.kind)
    {
        case qb::ParamSpec::Toggle:
            return "off or on";
        case qb::ParamSpec::Choice:
            return s.choices.joinIntoString(", ") + " or " + number(s.min) + " to " + number(s.max);
        case qb::ParamSpec::Float:
        default:
            return number(s.min) + " to " + number(s.max) + (s.unit.isEmpty() || !withUnit ? "" : " " + s.unit);
    }
}

juce::String valueText(const qb::ParamSpec& s, float value)
{
    if (s.kind == qb::ParamSpec::Toggle) return value > 0.5f ? "on" : "off";
    // The value is truncated to an item index, so it must already lie within the choice list.
    if (s.kind == qb::ParamSpec::Choice) return s.choices[static_cast<int>(value)];
    return number(value);
}

juce::String rangeText(int target, bool withUnit)
{
    if (target == listenTarget) return "off or on";
    return rangeText(fullSpecs()[static_cast<size_t>(target)], withUnit);
}

juce::String valueText(int target, float value)
{
    if (target == listenTarget) return value > 0.5f ? "on" : "off";
    return valueText(fullSpecs()[static_cast<size_t>(target)], value);
}

juce::String parseValue(int target, const juce::String& text, float& value)
{
    const auto id = idForTarget(target);
    // Every error is prefixed with the setting's id, for example "thr: 'x' is not a number (range
    // ...)".
    const auto bad = [&](const juce::String& why) { return id + ": " + why; };

    // Short-circuiting keeps listenTarget from being used as an index into the list.
    if (target == listenTarget || fullSpecs()[static_cast<size_t>(target)].kind == qb::ParamSpec::Toggle)
    {
        const int v = parseSwitch(text);
        if (v < 0) return bad("'" + text + "' is not a switch value (use on or off)");
        value = static_cast<float>(v);
        return {};
    }

    const auto& s = fullSpecs()[static_cast<size_t>(target)];
    if (s.kind == qb::ParamSpec::Choice)
    {
        const auto key = choiceKey(text);
        for (int i = 0; i < s.choices.size(); ++i)
            if (s.choices[i].equalsIgnoreCase(text.trim()) || (key.isNotEmpty() && choiceKey(s.choices[i]) == key))
            {
                value = static_cast<float>(i);
                return {};
            }
        double n = 0;
        // An item number must be whole and inside min..max: "2" selects item 2, while "2.5" or
        // "-1" falls through to the error.
        if (parseNumber(text, n) && n == std::floor(n) && n >= s.min && n <= s.max)
        {
            value = static_cast<float>(n);
            return {};
        }
        return bad("'" + text + "' is not one of " + rangeText(target));
    }

    double n = 0;
    if (!parseNumber(text, n)) return bad("'" + text + "' is not a number (range " + rangeText(target) + ")");
    // Compared as the 32-bit value the engine receives: the attack's lower bound is 0.05 rounded to a float.
    const float f = std::abs(n) < 1.0e30 ? static_cast<float>(n) : std::numeric_limits<float>::infinity();
    // Any magnitude of 1e30 or more, even a negative one, became +infinity above, so it fails the
    // upper bound here instead of overflowing the float conversion.
    if (!(f >= s.min && f <= s.max)) return bad(text.trim() + " is outside the range " + rangeText(target));
    // The stored value is the exact float that passed the range check.
    value = f;
    return {};
}
} // namespace qbcomp
