// Reading JSON that comes from the page (its events, the results of scripts run in it) or from the helper that shows
// it: read only when its nesting, size and numbers lie within bounds. JUCE's JSON reader descends one call per level of
// nesting, so a message nested 100,000 levels deep would overflow the stack of the thread reading it. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace qb
{
// The deepest nesting of arrays and objects read. A page event is four levels deep at most (the event, its payload,
// the payload's value and what that holds).
constexpr int maxPageJsonDepth = 64;

// The longest text read, in bytes. The page's own saved text (at most 8000 characters) makes the largest event.
constexpr int maxPageJsonBytes = 1 << 20;

// The most digits a number's whole part may have: any 18-digit whole number fits the reader's 64-bit integer.
constexpr int maxPageJsonDigits = 18;

// The value a JSON text holds, or undefined when it is not JSON or goes beyond those bounds.
juce::var parsePageJson(const juce::String& text);
} // namespace qb
