// qb_page_params: writes the page's parameter facts from the settings table (comp::PARAMS) and the Lite table into the
// page's scripts, which carry them as plain script (the page also runs opened from disk, and its worklet code may use
// nothing from outside itself), between marker lines:
//     // <qb_page_params NAME>
//     ... written here ...
//     // </qb_page_params>
// NAME is "knobs" (comp-lite.js: the host's knobs and the values the Lite holds fixed) or "preview" (comp-dsp.js: every
// setting's range and default, for the preview compressor).
//     qb_page_params --write FILE...   rewrites the blocks that differ (a file already current is left alone)
//     qb_page_params --check FILE...   exit status 1, naming each stale file, when any block differs
// Exit status 2 for a file that cannot be read or written, or whose markers are missing, unknown or unbalanced.
#include "Comp/Params.h"
#include "CompLite/FullParams.h"
#include "CompLite/LiteTable.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr const char* BEGIN = "// <qb_page_params ";
constexpr const char* END = "// </qb_page_params>";

// The fewest decimal places that read back as the same 32-bit float: 0.05f is written 0.05, 2500.0f 2500.
std::string number(float v)
{
    char text[64] = "";
    for (int places = 0; places <= 12; ++places)
        if (std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(v)) > 0 &&
            std::strtof(text, nullptr) == v)
            return text;
    return text;
}

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (const char c : s)
    {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The page names a model by its name in lower case without anything but letters ("Vari-Mu" is "varimu").
std::string modelId(const char* name)
{
    std::string id;
    for (const char* c = name; *c != 0; ++c)
        if (std::isalpha(static_cast<unsigned char>(*c))) id += static_cast<char>(std::tolower(*c));
    return id;
}

// A plain value as the page writes it: a model by its text id, a switch as a boolean, a number as a number.
std::string pageValue(const comp::Param& p, float v)
{
    if (p.kind == comp::ParamKind::Toggle) return v > 0.5f ? "true" : "false";
    if (p.kind == comp::ParamKind::Choice) return quoted(modelId(p.choices[static_cast<int>(v)]));
    return number(v);
}

const char* const NOTE =
    "// Written by qb_page_params from the settings table (Source/Comp/Params.h): do not edit here;\n"
    "// `cmake --build build --target page_params` rewrites it and Tests/Records checks it.\n";

std::string knobsBlock()
{
    std::ostringstream out;
    out << NOTE
        << "// The host's knobs (its number parameters, in host order): id, name, range, default, and whether the\n"
           "// host lays the value out logarithmically.\n"
           "const HOST_KNOBS = [\n";
    const auto full = complite::full();
    for (const int i : comp::HOST_PARAMS)
    {
        const auto& p = comp::PARAMS[i];
        if (p.kind != comp::ParamKind::Float) continue;
        out << "    { id: " << quoted(p.id) << ", name: " << quoted(p.name) << ", min: " << number(p.min)
            << ", max: " << number(p.max) << ", def: " << number(p.def)
            << ", log: " << (full[static_cast<size_t>(i)].logarithmic() ? "true" : "false") << " },\n";
    }
    out << "];\n"
           "// What the Lite engine holds fixed: every setting the host does not see.\n"
           "const LITE_FIXED = {\n";
    const auto lite = complite::liteTable();
    for (int i = 0; i < comp::NUM_PARAMS; ++i)
    {
        const auto& p = comp::PARAMS[i];
        if (p.host == comp::notShown)
            out << "    " << p.id << ": " << pageValue(p, lite.fixed[static_cast<size_t>(i)]) << ",\n";
    }
    out << "};\n";
    return out.str();
}

std::string previewBlock()
{
    std::ostringstream out;
    out << NOTE
        << "// Every setting of the full compressor as the plugin has it: a number's range and default,\n"
           "// a model's or a switch's default.\n"
           "const TABLE = {\n";
    for (const auto& p : comp::PARAMS)
    {
        out << "    " << p.id << ": { ";
        if (p.kind == comp::ParamKind::Float) out << "min: " << number(p.min) << ", max: " << number(p.max) << ", ";
        out << "def: " << pageValue(p, p.def) << " },\n";
    }
    out << "};\n";
    return out.str();
}

bool blockFor(const std::string& name, std::string& block)
{
    if (name == "knobs")
        block = knobsBlock();
    else if (name == "preview")
        block = previewBlock();
    else
        return false;
    return true;
}

std::string indented(const std::string& block, const std::string& indent)
{
    std::string out;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) out += (line.empty() ? "" : indent) + line + "\n";
    return out;
}

// The file's text with every block written afresh; false (with a message) when its markers are wrong.
bool rewrite(const std::string& path, const std::string& text, std::string& result)
{
    std::istringstream in(text);
    std::string line;
    int blocks = 0;
    int lineNo = 0;
    result.clear();
    while (std::getline(in, line))
    {
        ++lineNo;
        const auto at = line.find(BEGIN);
        if (line.find(END) != std::string::npos)
        {
            std::fprintf(stderr, "qb_page_params: %s:%d: an end marker without a beginning\n", path.c_str(), lineNo);
            return false;
        }
        result += line + "\n";
        if (at == std::string::npos) continue;

        const auto close = line.find('>', at);
        const std::string name = line.substr(
            at + std::strlen(BEGIN), close == std::string::npos ? std::string::npos : close - at - std::strlen(BEGIN));
        std::string block;
        if (close == std::string::npos || !blockFor(name, block))
        {
            std::fprintf(stderr, "qb_page_params: %s:%d: no block named \"%s\"\n", path.c_str(), lineNo, name.c_str());
            return false;
        }
        bool ended = false;
        while (std::getline(in, line))
        {
            ++lineNo;
            if (line.find(BEGIN) != std::string::npos) break;
            if (line.find(END) != std::string::npos)
            {
                ended = true;
                break;
            }
        }
        if (!ended)
        {
            std::fprintf(stderr, "qb_page_params: %s: the block \"%s\" has no end marker\n", path.c_str(),
                         name.c_str());
            return false;
        }
        result += indented(block, line.substr(0, at)) + line + "\n";
        ++blocks;
    }
    if (blocks == 0)
    {
        std::fprintf(stderr, "qb_page_params: %s: no block to write\n", path.c_str());
        return false;
    }
    // Keep a file that does not end in a line break as it was.
    if (!text.empty() && text.back() != '\n') result.pop_back();
    return true;
}

bool readFile(const std::string& path, std::string& text)
{
    juce::MemoryBlock data;
    if (!juce::File::getCurrentWorkingDirectory().getChildFile(path).loadFileAsData(data)) return false;
    text.assign(static_cast<const char*>(data.getData()), data.getSize());
    return true;
}

// Written beside the file and moved over it, so a failed write leaves the old file whole.
bool writeFile(const std::string& path, const std::string& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path).replaceWithData(text.data(), text.size());
}
} // namespace

int main(int argc, char** argv)
{
    const bool write = argc > 2 && std::strcmp(argv[1], "--write") == 0;
    const bool check = argc > 2 && std::strcmp(argv[1], "--check") == 0;
    if (!write && !check)
    {
        std::fprintf(stderr, "usage: qb_page_params --write|--check FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i)
    {
        const std::string path = argv[i];
        std::string text, fresh;
        if (!readFile(path, text))
        {
            std::fprintf(stderr, "qb_page_params: cannot read %s\n", path.c_str());
            return 2;
        }
        if (!rewrite(path, text, fresh)) return 2;
        if (fresh == text) continue;
        if (check)
        {
            std::fprintf(stderr,
                         "qb_page_params: %s does not carry the settings table as it is now; "
                         "`cmake --build build --target page_params` rewrites it\n",
                         path.c_str());
            status = 1;
        }
        else if (!writeFile(path, fresh))
        {
            std::fprintf(stderr, "qb_page_params: cannot write %s\n", path.c_str());
            return 2;
        }
        else
            std::printf("qb_page_params: rewrote %s\n", path.c_str());
    }
    return status;
}
