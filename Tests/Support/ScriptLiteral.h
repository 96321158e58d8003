// Test helper: reads a script string literal written by the page-script builder (plain ASCII and \uXXXX escapes) back
// into text, as a script engine does (a UTF-16 surrogate pair makes one character).
#pragma once

#include <juce_core/juce_core.h>

namespace qbtest
{
// Returns the text, or false in ok when an escape other than \u is met.
inline juce::String readScriptLiteral(const juce::String& inner, bool* ok = nullptr)
{
    if (ok != nullptr) *ok = true;
    juce::String out;
    for (int i = 0; i < inner.length();)
    {
        if (inner[i] != '\\')
        {
            out += inner[i++];
            continue;
        }
        if (inner[i + 1] != 'u' && ok != nullptr) *ok = false;
        auto unit = (juce::juce_wchar)inner.substring(i + 2, i + 6).getHexValue32();
        i += 6;
        if (unit >= 0xd800 && unit < 0xdc00)
        {
            const auto low = (juce::juce_wchar)inner.substring(i + 2, i + 6).getHexValue32();
            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            i += 6;
        }
        out += unit;
    }
    return out;
}
} // namespace qbtest
