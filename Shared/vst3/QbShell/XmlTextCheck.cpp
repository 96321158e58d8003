#include "QbShell/XmlTextCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qb
{
namespace
{
const char* const notPlain = "its text is not a whole XML document in UTF-8";

// Reads the text with the reader's own grammar, one character after the other.
class TextCheck
{
public:
    TextCheck(const char* text, std::size_t bytes)
        : s(text)
        , end(text + bytes)
    {
    }

    std::string problem(int maxDepth)
    {
        int depth = 0;
        while (s < end)
        {
            if (*s == '&')
            {
                if (!entity()) return notPlain;
            }
            else if (*s != '<')
                ++s;
            else if (startsWith("<!--"))
            {
                if (!skipPast(4, "-->")) return notPlain;
            }
            else if (startsWith("<![CDATA["))
            {
                if (!skipPast(9, "]]>")) return notPlain;
            }
            else if (startsWith("<?"))
            {
                // Inside an element the reader passes over a processing instruction while it looks for the next
                // tag, then goes back to read what follows as text and stops at the same '<': it never returns.
                if (depth > 0) return "it holds a processing instruction inside an element";
                if (!skipPast(2, "?>")) return notPlain;
            }
            else if (startsWith("<!"))
                return "its text declares a document type or holds markup other than elements";
            else if (startsWith("</"))
            {
                if (--depth < 0 || !skipPast(2, ">")) return notPlain;
            }
            else
            {
                if (++depth > maxDepth)
                    return "its elements are nested deeper than " + std::to_string(maxDepth) + " levels";
                bool empty = false;
                if (!openingTag(empty)) return notPlain;
                if (empty) --depth;
            }
        }
        return {};
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    static int digitValue(char c, bool hex)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (hex && lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
        return -1;
    }
    bool startsWith(const char* token) const
    {
        const auto n = std::strlen(token);
        return static_cast<std::size_t>(end - s) >= n && std::memcmp(s, token, n) == 0;
    }
    // Moves past the first token after `from` bytes; false when there is none.
    bool skipPast(std::size_t from, const char* token)
    {
        const auto n = std::strlen(token);
        for (auto* p = s + from; p + n <= end; ++p)
            if (std::memcmp(p, token, n) == 0)
            {
                s = p + n;
                return true;
            }
        return false;
    }
    void skipSpaces()
    {
        while (s < end && isSpace(*s)) ++s;
    }
    bool name()
    {
        const auto* start = s;
        while (s < end && isNameChar(*s)) ++s;
        return s != start;
    }
    // "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" (in any letter case), "&#N;" or "&#xH;" naming a character.
    bool entity()
    {
        ++s;
        for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const auto n = std::strlen(named);
            if (static_cast<std::size_t>(end - s) >= n &&
                std::equal(named, named + n, s, [](char a, char b) { return a == lower(b); }))
            {
                s += n;
                return true;
            }
        }
        if (s >= end || *s != '#') return false;
        ++s;
        const bool hex = s < end && (*s == 'x' || *s == 'X');
        if (hex) ++s;
        std::int64_t code = 0;
        int digits = 0;
        for (; s < end && *s != ';'; ++s, ++digits)
        {
            const int digit = digitValue(*s, hex);
            if (digit < 0 || digits >= (hex ? 8 : 12)) return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        if (s >= end || digits == 0) return false;
        ++s;
        return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    }
    // From '<' to the end of the tag: a name, then name="value" or name='value' pairs, then ">" or "/>" (empty). An
    // attribute named twice is not XML; the reader would keep both, the tree read the first and a save write the
    // last, so such a tag is refused.
    bool openingTag(bool& empty)
    {
        ++s;
        skipSpaces();
        if (!name()) return false;
        std::vector<std::string_view> names;
        for (;;)
        {
            skipSpaces();
            if (s >= end) return false;
            if (*s == '>' || (*s == '/' && s + 1 < end && s[1] == '>'))
            {
                empty = *s == '/';
                s += empty ? 2 : 1;
                return true;
            }
            const auto* nameStart = s;
            if (!name()) return false;
            const std::string_view attribute(nameStart, static_cast<std::size_t>(s - nameStart));
            if (std::find(names.begin(), names.end(), attribute) != names.end()) return false;
            names.push_back(attribute);
            skipSpaces();
            if (s >= end || *s != '=') return false;
            ++s;
            skipSpaces();
            if (s >= end || (*s != '"' && *s != '\'')) return false;
            const char quote = *s++;
            while (s < end && *s != quote)
            {
                if (*s != '&')
                    ++s;
                else if (!entity())
                    return false;
            }
            if (s >= end) return false;
            ++s;
        }
    }

    const char* s;
    const char* const end;
};

// "1 MB", "8 MB", or the count of bytes when it is not a whole number of megabytes.
std::string sizeText(std::size_t bytes)
{
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}
} // namespace

std::string xmlTextProblem(const char* text, std::size_t bytes, int maxDepth, std::size_t maxBytes)
{
    if (bytes > maxBytes) return "its text is larger than " + sizeText(maxBytes);
    return TextCheck(text, bytes).problem(maxDepth);
}
} // namespace qb
