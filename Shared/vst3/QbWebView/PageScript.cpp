/*
 * Builds the text of scripts run in the page. stringLiteral turns any text into a double-quoted,
 * pure-ASCII JavaScript literal by escaping every risky character. eventDelivery places two such
 * literals, the event id and the object's JSON, in a call to the page's backend.
 */
#include "QbWebView/PageScript.h"

namespace qb::pagescript
{
namespace
{
void appendEscape(juce::String& out, uint32_t unit)
{
    static const char* hex = "0123456789abcdef";
    char e[7] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15], 0};
    out << e;
}
} // namespace

juce::String stringLiteral(const juce::String& text)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    out << '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = (uint32_t)p.getAndAdvance();
        const bool plain =
            c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'' && c != '<' && c != '>' && c != '&';
        if (plain)
            out << (juce::juce_wchar)c;
        else if (c < 0x10000)
            appendEscape(out, c);
        else
        {
            const uint32_t v = c - 0x10000;
            appendEscape(out, 0xd800 + (v >> 10));
            appendEscape(out, 0xdc00 + (v & 0x3ff));
        }
    }
    out << '"';
    return out;
}

juce::String eventDelivery(const juce::String& eventId, const juce::var& object)
{
    return "window.__JUCE__.backend.emitByBackend(" + stringLiteral(eventId) + ", " +
           stringLiteral(juce::JSON::toString(object, true)) + ");";
}

} // namespace qb::pagescript
