#include "QbLv2/Ttl/TtlWriter.h"

#include "QbLv2/Ports.h"

#include <sstream>

namespace qb::lv2
{
namespace
{
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n";
const char* const header = "# Written by the build from the plugin's settings table; do not edit.\n";

std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// A decimal literal (Turtle reads a number without a point as an integer).
std::string decimal(const std::string& number)
{
    return number.find_first_of(".eE") == std::string::npos ? number + ".0" : number;
}

bool isSymbol(const std::string& id)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (id.empty() || !letter(id[0])) return false;
    for (const char c : id)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The LV2 unit of a table unit (empty: none). A ratio has no unit of LV2's own: it is described in place.
std::string lv2Unit(const std::string& unit)
{
    if (unit == "db" || unit == "ms" || unit == "hz" || unit == "pc") return "units:" + unit;
    if (unit == "ratio")
        return "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label \"ratio\" ;\n\t\t\tunits:symbol \":1\" ;\n"
               "\t\t\tunits:render \"%.1f:1\"\n\t\t]";
    return {};
}

std::string versionPart(const std::string& version, int part)
{
    std::istringstream in(version);
    std::string piece;
    for (int i = 0; std::getline(in, piece, '.'); ++i)
        if (i == part) return std::to_string(std::stoi(piece));
    return "0";
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

std::string stem(const std::string& file)
{
    return file.substr(0, file.rfind('.'));
}
} // namespace

bool parseHostTable(const std::string& text, std::vector<HostParam>& params, std::string& error)
{
    params.clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        if (line.empty()) continue;
        const auto f = split(line, '\t');
        if (f.size() != 12 || (f[2] != "float" && f[2] != "choice" && f[2] != "toggle"))
        {
            error = "line " + std::to_string(number) + " is no host parameter line";
            return false;
        }
        HostParam p;
        p.id = f[0];
        p.name = f[1];
        p.kind = f[2];
        p.min = f[3];
        p.max = f[4];
        p.def = f[5];
        p.unit = f[6] == "-" ? "" : f[6];
        p.logarithmic = f[9] == "1";
        p.bypass = f[10] == "1";
        if (f[11] != "-") p.choices = split(f[11], '|');
        params.push_back(p);
    }
    if (params.empty()) error = "no host parameters";
    return !params.empty();
}

std::string uiUri(const BundleNames& names)
{
    return names.pluginUri + "#ui";
}

std::string manifestTtl(const BundleNames& names)
{
    std::ostringstream t;
    t << header << prefixes << "\n"
      << "<" << names.pluginUri << ">\n"
      << "\ta lv2:Plugin ;\n"
      << "\tlv2:binary <" << names.binary << "> ;\n"
      << "\trdfs:seeAlso <" << stem(names.binary) << ".ttl> .\n\n"
      << "<" << uiUri(names) << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tui:binary <" << names.binary << "> ;\n"
      << "\trdfs:seeAlso <" << stem(names.binary) << "-ui.ttl> .\n";
    return t.str();
}

std::string pluginTtl(const std::vector<HostParam>& params, const BundleNames& names, std::string& error)
{
    std::vector<bool> bypass;
    for (const auto& p : params)
    {
        if (!isSymbol(p.id))
        {
            error = "the parameter id \"" + p.id + "\" is no LV2 symbol";
            return {};
        }
        bypass.push_back(p.bypass && p.kind == "toggle");
    }
    const Ports ports(bypass);

    std::ostringstream t;
    t << header << prefixes << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
      << "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
      << "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
      << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
      << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
      << "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

    const auto project = names.pluginUri + "#project";
    t << "<" << project << ">\n"
      << "\ta doap:Project ;\n"
      << "\tdoap:name " << literal(names.name) << " ;\n"
      << "\tdoap:maintainer [\n"
      << "\t\ta foaf:Person ;\n"
      << "\t\tfoaf:name " << literal(names.maker) << "\n"
      << "\t] .\n\n";

    t << "<" << names.pluginUri << ">\n"
      << "\ta lv2:Plugin , lv2:CompressorPlugin ;\n"
      << "\tdoap:name " << literal(names.name) << " ;\n"
      << "\tdoap:license <" << names.licenseUri << "> ;\n"
      << "\tlv2:project <" << project << "> ;\n"
      << "\tlv2:minorVersion " << versionPart(names.version, 1) << " ;\n"
      << "\tlv2:microVersion " << versionPart(names.version, 2) << " ;\n"
      << "\tlv2:requiredFeature urid:map ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength ;\n"
      << "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n"
      << "\tui:ui <" << uiUri(names) << "> ;\n";

    std::vector<std::string> blocks;
    const auto audio = [&](std::uint32_t index, bool input, const char* symbol, const char* name)
    {
        std::ostringstream b;
        b << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
          << "\t\tlv2:index " << index << " ;\n"
          << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
          << "\t\tlv2:name \"" << name << "\"\n";
        blocks.push_back(b.str());
    };
    // The symbols earlier releases had, so hosts reconnect saved sessions.
    audio(Ports::audioInLeft, true, "audio_in_1", "Input left");
    audio(Ports::audioInRight, true, "audio_in_2", "Input right");
    audio(Ports::audioOutLeft, false, "audio_out_1", "Output left");
    audio(Ports::audioOutRight, false, "audio_out_2", "Output right");

    for (size_t k = 0; k < ports.controlParam.size(); ++k)
    {
        const auto& p = params[static_cast<size_t>(ports.controlParam[k])];
        std::ostringstream b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << Ports::firstControl + k << " ;\n"
          << "\t\tlv2:symbol \"" << p.id << "\" ;\n"
          << "\t\tlv2:name " << literal(p.name) << " ;\n"
          << "\t\tlv2:default " << decimal(p.def) << " ;\n"
          << "\t\tlv2:minimum " << decimal(p.min) << " ;\n"
          << "\t\tlv2:maximum " << decimal(p.max);
        std::vector<std::string> properties;
        if (p.kind == "toggle") properties.push_back("lv2:toggled");
        if (p.kind == "choice") properties.insert(properties.end(), {"lv2:integer", "lv2:enumeration"});
        if (p.logarithmic) properties.push_back("pprops:logarithmic");
        for (size_t i = 0; i < properties.size(); ++i)
            b << (i == 0 ? " ;\n\t\tlv2:portProperty " : " , ") << properties[i];
        if (const auto unit = lv2Unit(p.unit); !unit.empty()) b << " ;\n\t\tunits:unit " << unit;
        for (size_t c = 0; c < p.choices.size(); ++c)
            b << " ;\n\t\tlv2:scalePoint [ rdfs:label " << literal(p.choices[c]) << " ; rdf:value " << c << ".0 ]";
        blocks.push_back(b.str() + "\n");
    }
    if (ports.bypassParam >= 0)
    {
        const auto& p = params[static_cast<size_t>(ports.bypassParam)];
        std::ostringstream b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << ports.enabled << " ;\n"
          << "\t\tlv2:symbol \"enabled\" ;\n"
          << "\t\tlv2:name \"Enabled\" ;\n"
          << "\t\tlv2:designation lv2:enabled ;\n"
          << "\t\tlv2:default " << (std::stof(p.def) > 0.5f ? "0" : "1") << " ;\n"
          << "\t\tlv2:minimum 0 ;\n"
          << "\t\tlv2:maximum 1 ;\n"
          << "\t\tlv2:portProperty lv2:toggled , lv2:integer\n";
        blocks.push_back(b.str());
    }
    {
        std::ostringstream b;
        b << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << ports.latency << " ;\n"
          << "\t\tlv2:symbol \"latency\" ;\n"
          << "\t\tlv2:name \"Latency\" ;\n"
          << "\t\tlv2:designation lv2:latency ;\n"
          << "\t\tlv2:minimum 0 ;\n"
          << "\t\tlv2:maximum 192000 ;\n"
          << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
          << "\t\tunits:unit units:frame\n";
        blocks.push_back(b.str());
    }
    t << "\tlv2:port [\n";
    for (size_t i = 0; i < blocks.size(); ++i) t << (i == 0 ? "" : "\t] , [\n") << blocks[i];
    t << "\t] .\n";
    return t.str();
}

std::string uiTtl(const BundleNames& names)
{
    std::ostringstream t;
    t << header << prefixes << "\n"
      << "<" << uiUri(names) << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tui:binary <" << names.binary << "> ;\n"
      << "\tlv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "\tlv2:optionalFeature ui:resize , ui:touch ;\n"
      << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return t.str();
}
} // namespace qb::lv2
