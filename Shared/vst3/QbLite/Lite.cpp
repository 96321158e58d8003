/*
 * Maps a Lite product's few control values onto the full engine's value array. fix() sets the
 * defaults, link() appends writers, and build() copies the defaults and then runs each writer in
 * order.
 */
#include "QbLite/Lite.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <utility>

namespace qb
{
void Lite::link(int control, std::function<void(float, float*)> apply)
{
    links.push_back({control, std::move(apply)});
}

void Lite::link(int control, int fullIndex)
{
    if (control < 0 || fullIndex < 0 || fullIndex >= static_cast<int>(fixed.size()))
    {
        jassertfalse; // a table error: the link would write outside the full array
        return;
    }
    links.push_back({control, [fullIndex](float v, float* full) { full[fullIndex] = v; }});
}

void Lite::fix(int fullIndex, float value)
{
    if (fullIndex >= 0 && fullIndex < static_cast<int>(fixed.size())) fixed[static_cast<size_t>(fullIndex)] = value;
}

void Lite::build(const float* liteValues, float* target) const
{
    std::copy(fixed.begin(), fixed.end(), target);
    // liteValues must hold an entry at every linked control index; no index is checked here.
    for (const auto& l : links) l.apply(liteValues[l.control], target);
}
} // namespace qb
