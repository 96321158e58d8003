// qb_param_table_dump: prints the compressor's settings as the plugin has them: the table comp::PARAMS with the records
// made from it (label, value curve), this product's host order and bypass, and the values the Lite holds fixed.
//     qb_param_table_dump     JSON: { "params": [...], "host": [ids in host order], "bypass": id }
// Numbers are the shortest decimals that read back as the same 32-bit floats.
#include "Comp/Params.h"
#include "CompLite/FullParams.h"
#include "CompLite/LiteTable.h"
#include "QbShell/Config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The shortest fixed-point text that reads back as v; never an exponent.
std::string number(float v)
{
    char text[64];
    for (int places = 0; places < 12; ++places)
    {
        std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    return text;
}

std::string json(const juce::String& s)
{
    std::string out = "\"";
    for (const char c : s.toStdString())
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
        else
            out += c;
    }
    return out + "\"";
}

const char* kindName(qb::ParamSpec::Kind k)
{
    switch (k)
    {
        case qb::ParamSpec::Choice:
            return "choice";
        case qb::ParamSpec::Toggle:
            return "toggle";
        case qb::ParamSpec::Float:
            break;
    }
    return "float";
}

const char* curveName(qb::ParamSpec::Scale s)
{
    switch (s)
    {
        case qb::ParamSpec::Frequency:
            return "frequency";
        case qb::ParamSpec::Time:
            return "time";
        case qb::ParamSpec::Decibel:
            return "decibel";
        case qb::ParamSpec::Auto:
        case qb::ParamSpec::Linear:
            break;
    }
    return "linear";
}

int printJson()
{
    const auto config = qb::describePlugin();
    const auto full = complite::full();
    const auto lite = complite::liteTable();
    std::string out = "{\n  \"params\": [\n";
    for (int i = 0; i < comp::NUM_PARAMS; ++i)
    {
        const auto& row = comp::PARAMS[i];
        const auto& p = full[static_cast<size_t>(i)];
        std::string choices;
        for (const auto& c : p.choices) choices += (choices.empty() ? "" : ", ") + json(c);
        out += "    { \"index\": " + std::to_string(i) + ", \"id\": " + json(p.id) + ", \"name\": " + json(p.name) +
               ", \"kind\": \"" + kindName(p.kind) + "\", \"min\": " + number(p.min) + ", \"max\": " + number(p.max) +
               ", \"default\": " + number(p.def) + ", \"unit\": \"" + comp::unitTag(row.unit) +
               "\", \"label\": " + json(p.unit) + ", \"curve\": \"" + curveName(p.mapping()) +
               "\", \"logarithmic\": " + (p.logarithmic() ? "true" : "false") + ", \"choices\": [" + choices +
               "], \"host\": " + (row.host == comp::notShown ? "null" : std::to_string(row.host)) + ", \"fixed\": " +
               (row.host == comp::notShown ? number(lite.fixed[static_cast<size_t>(i)]) : std::string("null")) + " }" +
               (i + 1 < comp::NUM_PARAMS ? "," : "") + "\n";
    }
    out += "  ],\n  \"host\": [";
    for (size_t h = 0; h < config.params.size(); ++h) out += (h == 0 ? "" : ", ") + json(config.params[h].id);
    out += "],\n  \"bypass\": " + json(config.bypassId) + "\n}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
} // namespace

int main(int argc, char**)
{
    if (argc == 1) return printJson();
    std::fprintf(stderr, "usage: qb_param_table_dump\n");
    return 2;
}
