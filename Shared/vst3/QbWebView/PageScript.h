// PageScript: the scripts the editor runs in its page, built so that no payload can change what they do. Pure
// functions, any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace qb::pagescript
{

// A JavaScript string literal, in double quotes, whose value is exactly text. Everything outside printable ASCII, and
// the characters that matter to an HTML or script parser (quotes, backslash, <, >, &), is written as a \u escape, so
// the literal is plain ASCII and cannot end early or break out of a script element, whatever the text holds.
juce::String stringLiteral(const juce::String& text);

// Delivers an event to the page's listeners for eventId: window.__JUCE__.backend.emitByBackend(id, json). The object
// travels as JSON text inside a string literal and is parsed by the page.
juce::String eventDelivery(const juce::String& eventId, const juce::var& object);

} // namespace qb::pagescript
