// The state block: "VC2!", the length of the XML text, the parameter tree as single-line XML with the page's text
// ("ui"), the window zoom ("winScale") and the engine's text ("eng"), and a zero byte. Runs on the host's thread of
// choice (the message thread in the standalone app); never on the audio thread.
#include "QbShell/ShellProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace qb
{
namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" in little-endian bytes

const juce::Identifier uiProperty{"ui"};
const juce::Identifier winScaleProperty{"winScale"};
const juce::Identifier engineProperty{"eng"};
const juce::Identifier valueProperty{"value"};
const juce::Identifier idProperty{"id"};
const juce::Identifier paramType{"PARAM"};

// How many bytes after the header the block's XML text may take: min(length, size - 8).
juce::int64 stateTextBytes(int size, juce::uint32 length)
{
    return juce::jmin(static_cast<juce::int64>(length), static_cast<juce::int64>(size) - 8);
}

// The block's XML text: the first `count` bytes after the header, up to the first zero byte. Bytes that are not UTF-8
// cannot be an XML document and give an empty text (which then does not parse).
juce::String stateText(const char* bytes, int count)
{
    juce::HeapBlock<char> text(static_cast<size_t>(count) + 1, true);
    std::memcpy(text.get(), bytes + 8, static_cast<size_t>(count));
    if (!juce::CharPointer_UTF8::isValidString(text.get(), count)) return {};
    return juce::String::fromUTF8(text.get());
}

// A block the shell writes is two levels deep (the root and its PARAM elements) and a few kilobytes long (the page's
// text, at most 8000 characters, is the largest part). JUCE's XML reader descends one call per level and stops at
// nothing, so a crafted block nested thousands of levels deep would exhaust the stack of whatever thread restores it
// (a host's thread may have 1 MB or less). Such a text is refused before the reader sees it.
constexpr int maxDepth = 2;
constexpr int maxTextBytes = 1 << 20;

// Reads the text with the reader's own grammar, without recursion, and says why the reader must not be given it
// (empty when it may). Only plain XML is let through: elements whose attributes are quoted, text, comments, CDATA,
// processing instructions and the predefined and numeric entities; names and the spaces between attributes in ASCII.
// Anything else (a document type, whose entities the reader expands by reading their text as elements again; an
// unknown entity, which the reader looks for up to the next ';' wherever that is; a stray character in a tag, after
// which the reader goes on with the rest as text) is refused, because there the reader could see elements where
// this reading sees none. Over what it lets through, the depth it counts is the depth the reader reaches.
class TextCheck
{
public:
    explicit TextCheck(const juce::String& text)
        : s(text.toRawUTF8())
        , end(s + text.getNumBytesAsUTF8())
    {
    }

    juce::String problem()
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
                    return "its elements are nested deeper than " + juce::String(maxDepth) + " levels";
                bool empty = false;
                if (!openingTag(empty)) return notPlain;
                if (empty) --depth;
            }
        }
        return {};
    }

private:
    static constexpr const char* notPlain = "its text is not a whole XML document in UTF-8";

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }
    bool startsWith(const char* token) const
    {
        const auto n = std::strlen(token);
        return (size_t)(end - s) >= n && std::memcmp(s, token, n) == 0;
    }
    // Moves past the first token after `from` bytes; false when there is none.
    bool skipPast(size_t from, const char* token)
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
            if ((size_t)(end - s) >= n &&
                std::equal(named, named + n, s,
                           [](char a, char b) { return a == juce::CharacterFunctions::toLowerCase(b); }))
            {
                s += n;
                return true;
            }
        }
        if (s >= end || *s != '#') return false;
        ++s;
        const bool hex = s < end && (*s == 'x' || *s == 'X');
        if (hex) ++s;
        juce::int64 code = 0;
        int digits = 0;
        for (; s < end && *s != ';'; ++s, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar)*s)
                                  : (*s >= '0' && *s <= '9' ? *s - '0' : -1);
            if (digit < 0 || digits >= (hex ? 8 : 12)) return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        if (s >= end || digits == 0) return false;
        ++s;
        return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    }
    // From '<' to the end of the tag: a name, then name="value" or name='value' pairs, then ">" or "/>" (empty). An
    // attribute named twice is not XML; the reader would keep both, the tree read the first and the save write the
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
            const std::string_view attribute(nameStart, (size_t)(s - nameStart));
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

// The root element of a document that parses without error, or null. JUCE's reader forgives a document that stops
// inside its root's opening tag; a whole document always ends with a '>'.
std::unique_ptr<juce::XmlElement> parseStrictly(const juce::String& text)
{
    if (!text.trimEnd().endsWithChar('>')) return nullptr;
    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty()) return nullptr;
    return root;
}

// Whether a text is one decimal number and nothing else (spaces around it aside): an optional sign, digits with an
// optional point, an optional exponent of at most nine digits (JUCE's reader gathers them in an int).
bool isJustANumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    auto digits = [&p]
    {
        int n = 0;
        for (; p.isDigit(); ++p) ++n;
        return n;
    };
    if (*p == '-' || *p == '+') ++p;
    int mantissa = digits();
    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        if (const int n = digits(); n == 0 || n > 9) return false;
    }
    return p.isEmpty();
}

// A stored parameter value that is not a finite number, or has anything after the number, is treated like a missing
// one (the parameter's default).
void dropUnusableValues(juce::ValueTree& state)
{
    for (auto child : state)
    {
        if (!child.hasProperty(valueProperty)) continue;
        const auto text = child.getProperty(valueProperty).toString();
        if (!isJustANumber(text) || !std::isfinite(text.getDoubleValue())) child.removeProperty(valueProperty, nullptr);
    }
}
} // namespace

// A parameter the block has no element for keeps its current value: it gets an element that says so.
void ShellProcessor::keepValuesOfMissingParameters(juce::ValueTree& state) const
{
    for (size_t i = 0; i < config.params.size(); ++i)
    {
        const auto& id = config.params[i].id;
        bool found = false;
        for (const auto& child : state)
            if (child.getProperty(idProperty).toString() == id)
            {
                found = true;
                break;
            }
        if (found) continue;
        juce::ValueTree element(paramType);
        element.setProperty(idProperty, id, nullptr);
        element.setProperty(valueProperty, rawParams[i]->load(), nullptr);
        state.appendChild(element, nullptr);
    }
}

void ShellProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = tree.copyState();
    // The copy holds what the last restore put in the tree where the parameters did not take it as it was: a value
    // that was not a number, lay out of range or was missing. Each parameter's element gets its value as it is now.
    for (size_t i = 0; i < config.params.size(); ++i)
        for (auto child : state)
            if (child.getProperty(idProperty).toString() == config.params[i].id)
                child.setProperty(valueProperty, rawParams[i]->load(), nullptr);
    {
        const juce::ScopedLock lock(uiLock);
        state.setProperty(uiProperty, uiText, nullptr);
    }
    // Likewise a restored zoom that is not one (0 or below, or a text that was not a number) is not written back.
    const double scale = winScale.load();
    if (scale > 0.0)
        state.setProperty(winScaleProperty, scale, nullptr);
    else
        state.removeProperty(winScaleProperty, nullptr);
    state.setProperty(engineProperty, engine->saveState(), nullptr);

    if (const auto xml = state.createXml()) copyXmlToBinary(*xml, destData);
}

void ShellProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes);
}

juce::String ShellProcessor::restoreState(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return "it is too short to be a state (" + juce::String(juce::jmax(0, sizeInBytes)) + " bytes)";
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateMagic) return "it does not start with VC2!";
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length == 0) return "its text length is 0";

    const auto textBytes = stateTextBytes(sizeInBytes, length);
    if (textBytes > maxTextBytes) return "its text is larger than " + juce::String(maxTextBytes >> 20) + " MB";
    const auto xmlText = stateText(bytes, static_cast<int>(textBytes));
    if (const auto problem = TextCheck(xmlText).problem(); problem.isNotEmpty()) return problem;
    const auto xml = parseStrictly(xmlText);
    if (xml == nullptr) return "its text is not a whole XML document in UTF-8";
    const auto type = tree.state.getType();
    if (!xml->getTagName().equalsIgnoreCase(type.toString()))
        return "its root element is " + xml->getTagName() + ", not " + type.toString();

    // The restored tree keeps the tree's own type, whatever letter case the block used.
    juce::ValueTree restored(type);
    restored.copyPropertiesAndChildrenFrom(juce::ValueTree::fromXml(*xml), nullptr);
    dropUnusableValues(restored);
    keepValuesOfMissingParameters(restored);

    {
        auto text = restored.getProperty(uiProperty).toString().substring(0, maxUiTextLength);
        const juce::ScopedLock lock(uiLock);
        uiText = std::move(text);
    }
    if (restored.hasProperty(winScaleProperty))
    {
        // Anything that is not a number becomes 0, "never set".
        const auto text = restored.getProperty(winScaleProperty).toString();
        const double scale = isJustANumber(text) ? text.getDoubleValue() : 0.0;
        winScale.store(std::isfinite(scale) ? scale : 0.0);
    }
    engine->restoreState(restored.getProperty(engineProperty).toString());
    tree.replaceState(restored);
    ++uiVersion;
    return {};
}
} // namespace qb
