#include "QbShell/Standalone/SettingsFile.h"

#include "QbShell/XmlTextCheck.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qb
{
namespace
{
std::string sizeText(std::size_t bytes)
{
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// JUCE's plugin state in the settings is "<byte count>.<Base64>", and the count is allocated before any character is
// decoded. Only a count that JUCE could have written for the text after the dot is let through.
bool stateTextIsSound(std::string_view text)
{
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return true; // JUCE gives up on it before allocating
    if (dot == 0 || dot > 19) return false;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9') return false;
        count = count * 10 + std::uint64_t(text[i] - '0');
    }
    return count <= (text.size() - dot - 1) * 6 / 8;
}

// The values JUCE's standalone wrapper parses: the audio setup as XML, the plugin state as Base64.
std::string valueProblem(std::string_view key, std::string_view value, std::size_t maxBytes)
{
    if (sameKey(key, "audioSetup"))
        return xmlTextProblem(value.data(), value.size(), maxSettingsDepth, maxBytes);
    if (sameKey(key, "filterState") && !stateTextIsSound(value)) return "its plugin state is damaged";
    return {};
}

// The binary form after its 4-byte tag: a little-endian count, then as many keys and values, each ended by a zero byte.
// JUCE stops at the count or at the end, reading zero bytes past the end.
std::string binaryProblem(std::string_view data, std::size_t maxBytes)
{
    if (data.size() < 4) return {};
    std::int64_t count = std::int32_t(std::uint32_t(std::uint8_t(data[0])) | std::uint32_t(std::uint8_t(data[1])) << 8 |
                                      std::uint32_t(std::uint8_t(data[2])) << 16 |
                                      std::uint32_t(std::uint8_t(data[3])) << 24);
    std::size_t at = 4;
    auto next = [&]
    {
        const auto end = std::min(data.find('\0', at), data.size());
        const auto s = data.substr(at, end - at);
        at = std::min(end + 1, data.size());
        return s;
    };
    while (--count >= 0 && at < data.size())
    {
        const auto key = next();
        const auto value = next();
        if (auto problem = valueProblem(key, value, maxBytes); !problem.empty()) return problem;
    }
    return {};
}

// Inflates a zlib (or gzip) stream into `out`, stopping once it holds more than `maxBytes`.
enum class Inflated
{
    whole,
    tooLarge,
    damaged
};

Inflated inflateBounded(std::string_view in, std::size_t maxBytes, std::string& out)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return Inflated::damaged;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    out.clear();
    constexpr std::size_t chunk = 64 * 1024;
    auto result = Inflated::damaged;
    for (;;)
    {
        const auto have = out.size();
        out.resize(have + chunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        z.avail_out = uInt(chunk);
        const auto status = inflate(&z, Z_NO_FLUSH);
        out.resize(have + chunk - z.avail_out);
        if (out.size() > maxBytes)
        {
            result = Inflated::tooLarge;
            break;
        }
        if (status == Z_STREAM_END)
        {
            result = Inflated::whole;
            break;
        }
        if (status != Z_OK) break; // damaged, or cut short (no progress with input left to give)
    }
    inflateEnd(&z);
    return result;
}

// The XML form, once its text is known to be plain XML within the bounds: the name and value attributes of every
// VALUE element, entities decoded. (A value given as a child element is part of the text already checked.)
class ValueAttributes
{
public:
    explicit ValueAttributes(std::string_view text)
        : t(text)
    {
    }

    std::string problem(std::size_t maxBytes)
    {
        while ((at = t.find('<', at)) != std::string_view::npos)
        {
            if (skip("<!--", "-->") || skip("<![CDATA[", "]]>") || skip("<?", "?>") || skip("</", ">")) continue;
            ++at;
            const auto tag = name();
            std::string key, value;
            bool hasKey = false, hasValue = false;
            for (;;)
            {
                while (at < t.size() && std::strchr(" \t\r\n", t[at])) ++at;
                if (at >= t.size() || t[at] == '/' || t[at] == '>') break;
                const auto attribute = name();
                while (at < t.size() && t[at] != '"' && t[at] != '\'') ++at;
                if (at >= t.size()) break;
                const auto quote = t[at++];
                const auto end = std::min(t.find(quote, at), t.size());
                auto text = decoded(t.substr(at, end - at));
                at = end + 1;
                if (attribute == "name") key = std::move(text), hasKey = true;
                else if (attribute == "val") value = std::move(text), hasValue = true;
            }
            if (tag == "VALUE" && hasKey && hasValue)
                if (auto problem = valueProblem(key, value, maxBytes); !problem.empty()) return problem;
        }
        return {};
    }

private:
    bool skip(std::string_view open, std::string_view close)
    {
        if (t.substr(at, open.size()) != open) return false;
        const auto end = t.find(close, at + open.size());
        at = end == std::string_view::npos ? t.size() : end + close.size();
        return true;
    }

    std::string_view name()
    {
        const auto start = at;
        while (at < t.size() && !std::strchr(" \t\r\n=/>", t[at])) ++at;
        return t.substr(start, at - start);
    }

    static void appendUtf8(std::string& s, std::uint32_t c)
    {
        if (c < 0x80) s += char(c);
        else if (c < 0x800) s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
        else
            s += char(0xF0 | (c >> 18 & 0x07)), s += char(0x80 | (c >> 12 & 0x3F)), s += char(0x80 | (c >> 6 & 0x3F)),
                s += char(0x80 | (c & 0x3F));
    }

    // The predefined and numeric entities (the only ones plain XML holds).
    static std::string decoded(std::string_view raw)
    {
        std::string s;
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            const auto semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
            if (semi == std::string_view::npos)
            {
                s += raw[i];
                continue;
            }
            const auto entity = raw.substr(i + 1, semi - i - 1);
            i = semi;
            if (entity == "lt") s += '<';
            else if (entity == "gt") s += '>';
            else if (entity == "amp") s += '&';
            else if (entity == "quot") s += '"';
            else if (entity == "apos") s += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                std::uint32_t c = 0;
                for (auto d : entity.substr(hex ? 2 : 1))
                {
                    const int v = d >= '0' && d <= '9' ? d - '0' : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10 : -1;
                    if (v < 0) break;
                    c = std::min<std::uint32_t>(c * (hex ? 16 : 10) + std::uint32_t(v), 0x10FFFF);
                }
                appendUtf8(s, c);
            }
        }
        return s;
    }

    std::string_view t;
    std::size_t at = 0;
};

struct OpenFile
{
    int fd;
    ~OpenFile()
    {
        if (fd >= 0) close(fd);
    }
};
} // namespace

std::string settingsFileProblem(const std::filesystem::path& file, std::size_t maxBytes)
{
    // What the path names, a link followed: only a regular file is read (a FIFO would block the app before its window,
    // a device would never end).
    struct stat info{};
    if (stat(file.c_str(), &info) != 0) return {}; // none yet (or unreachable: then JUCE cannot read it either)
    const char* const notRegular = "it is not a regular file";
    if (!S_ISREG(info.st_mode)) return notRegular;
    const OpenFile in{open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return {};
    if (fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) return notRegular; // replaced since
    if (std::uintmax_t(info.st_size) > maxBytes) return "it is larger than " + sizeText(maxBytes);

    std::string text(std::size_t(info.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size())
    {
        const auto n = read(in.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    if (got > maxBytes) return "it is larger than " + sizeText(maxBytes); // grew since
    text.resize(got);

    const std::string_view all(text);
    if (all.substr(0, 4) == "PROP") return binaryProblem(all.substr(4), maxBytes);
    if (all.substr(0, 4) == "CPRP")
    {
        std::string inflated;
        switch (inflateBounded(all.substr(4), maxBytes, inflated))
        {
        case Inflated::tooLarge: return "it expands to more than " + sizeText(maxBytes);
        case Inflated::damaged: return "its compressed data is damaged";
        case Inflated::whole: return binaryProblem(inflated, maxBytes);
        }
    }
    if (auto problem = xmlTextProblem(text.data(), text.size(), maxSettingsDepth, maxBytes); !problem.empty())
        return problem;
    return ValueAttributes(all).problem(maxBytes);
}
} // namespace qb
