// qbcomp's settings catalogue: the full engine's sixteen settings (and side-chain listen) by id, with the parsing of a
// value text into a checked plain value. Command-line side only; never on an audio path.
#pragma once

#include "QbShell/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qbcomp
{
// Target of a setting: a full-array index 0..15, or listenTarget for the engine's side-chain listen message.
inline constexpr int listenTarget = 16;

struct Setting
{
    int target = 0;
    float value = 0.0f;
};

// The full engine's list, as qbcomp reads it.
const std::vector<qb::ParamSpec>& fullSpecs();

// The full index for an id ("thr", "autoRel", ...; exact case), listenTarget for "listen", or -1.
int targetForId(const juce::String& id);

// The id of a target ("listen" for listenTarget).
juce::String idForTarget(int target);

// The page's id of a model choice: its display name in lower case without anything but letters and digits
// ("Vari-Mu" -> "varimu").
juce::String choiceKey(const juce::String& displayName);

// Reads a value text for a target. On success sets value and returns an empty string; otherwise returns a one-line
// reason (naming the accepted range or words). Floats: a plain number inside the range; switches: on/off, true/false,
// yes/no, 1/0; choices: the display name or the page's id (either case-insensitive) or the item number.
juce::String parseValue(int target, const juce::String& text, float& value);

// The range of a target as text ("-60 to 0 dB", "off or on", "Clean, VCA, FET, Opto, Vari-Mu or 0 to 4").
juce::String rangeText(int target, bool withUnit = true);

// A plain value as text in the setting's own terms ("-18", "on", "Clean").
juce::String valueText(int target, float value);

// The same for any setting described as a host parameter is.
juce::String rangeText(const qb::ParamSpec& spec, bool withUnit = true);
juce::String valueText(const qb::ParamSpec& spec, float value);
} // namespace qbcomp
