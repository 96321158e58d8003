#include "QbWebView/PageJson.h"

namespace qb
{
namespace
{
// Whether JUCE's reader stays within `limit` levels reading this text, and within the digits its whole numbers can
// hold, found without recursion by following its grammar: outside strings, '[' and '{' open a level and ']' and '}'
// close one; a string runs from a quote (either kind, as the reader takes both) to the same quote, a backslash taking
// the next character with it; and after a '-' the reader takes the next character after any spaces as the number's
// first digit, whatever it is (so a bracket there would open or close nothing, and a letter would start the number
// with its code): a '-' without a digit after it is refused. The reader gathers a number's digits up
// to a '.' or an 'e' in a signed 64-bit integer, which more than maxPageJsonDigits of them overflow; digits after a
// '.' it reads otherwise. Wherever the text stops being JSON the reader stops with an error, so what this counts
// beyond that point does not matter.
bool readableWithin(const juce::String& text, int limit)
{
    int depth = 0;
    int digits = 0;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();
        if (c >= '0' && c <= '9')
        {
            // An exponent's digits go into an int: nine of them at most.
            const bool exponent =
                previous == 'e' || previous == 'E' ||
                ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
            if (previous != '.' && ++digits > (exponent ? 9 : maxPageJsonDigits)) return false;
            continue;
        }
        digits = 0;
        beforePrevious = previous;
        previous = c;
        if (c == 0) return true;
        if (c == '[' || c == '{')
        {
            if (++depth > limit) return false;
        }
        else if (c == ']' || c == '}')
            depth = juce::jmax(0, depth - 1);
        else if (c == '"' || c == '\'')
        {
            for (auto d = p.getAndAdvance(); d != c; d = p.getAndAdvance())
                if (d == 0 || (d == '\\' && p.getAndAdvance() == 0)) return true;
        }
        else if (c == '-')
        {
            p = p.findEndOfWhitespace();
            if (*p == 0) return true;
            if (!p.isDigit()) return false;
        }
    }
}
} // namespace

juce::var parsePageJson(const juce::String& text)
{
    // Bytes that are not UTF-8 are refused first: JUCE's reader and this scan step over spaces by the length a lead
    // byte claims, so a stray lead byte that reads as a space just before the end would take them past it.
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > (size_t)maxPageJsonBytes || !juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), (int)bytes) ||
        !readableWithin(text, maxPageJsonDepth))
        return {};
    return juce::JSON::fromString(text);
}
} // namespace qb
