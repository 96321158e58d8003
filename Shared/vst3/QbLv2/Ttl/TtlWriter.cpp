#include "QbLv2/Ttl/TtlWriter.h"

#include "QbLv2/Module/PortValue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
const char* const header = "# Written by the build from the plugin's description; do not edit.\n";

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

std::string literal(const juce::String& text)
{
    return literal(text.toStdString());
}

// The shortest fixed-point decimal literal that reads back as v, never with an exponent (Turtle reads a number
// without a point as an integer).
std::string decimal(float v)
{
    char text[64];
    for (int places = 1; places < 12; ++places)
    {
        std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    std::string number = text;
    while (number.size() > 2 && number.back() == '0' && number[number.size() - 2] != '.') number.pop_back();
    return number;
}

bool isName(const std::string& id)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (id.empty() || !letter(id[0])) return false;
    for (const char c : id)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The LV2 unit of a parameter's label (empty: none). A ratio (no label) has no unit of LV2's own.
std::string lv2Unit(const ParamSpec& p)
{
    if (p.kind != ParamSpec::Float) return {};
    if (p.unit == "dB") return "units:db";
    if (p.unit == "ms") return "units:ms";
    if (p.unit == "s") return "units:s";
    if (p.unit == "Hz") return "units:hz";
    if (p.unit == "kHz") return "units:khz";
    if (p.unit == "%") return "units:pc";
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

std::string stem(const std::string& file)
{
    return file.substr(0, file.rfind('.'));
}

// A preset's name as a URI piece: letters and digits in lower case, words joined by '-'.
std::string slug(const juce::String& name)
{
    std::string out;
    for (const char c : name.toLowerCase().toStdString())
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}
} // namespace

std::string uiUri(const BundleNames& names)
{
    return names.pluginUri + "#ui";
}

std::string presetUri(const BundleNames& names, const Config& config, size_t index)
{
    return names.pluginUri + ":preset:" + slug(config.presets[index].name);
}

std::string presetFile(const BundleNames& names)
{
    return stem(names.binary) + "-presets.ttl";
}

std::string manifestTtl(const Config& config, const BundleNames& names)
{
    std::ostringstream t;
    t << header << prefixes << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n\n"
      << "<" << names.pluginUri << ">\n"
      << "\ta lv2:Plugin ;\n"
      << "\tlv2:binary <" << names.binary << "> ;\n"
      << "\trdfs:seeAlso <" << stem(names.binary) << ".ttl> .\n\n"
      << "<" << uiUri(names) << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tui:binary <" << names.binary << "> ;\n"
      << "\trdfs:seeAlso <" << stem(names.binary) << "-ui.ttl> .\n";
    for (size_t i = 0; i < config.presets.size(); ++i)
        t << "\n<" << presetUri(names, config, i) << ">\n"
          << "\ta pset:Preset ;\n"
          << "\tlv2:appliesTo <" << names.pluginUri << "> ;\n"
          << "\trdfs:seeAlso <" << presetFile(names) << "> .\n";
    return t.str();
}

std::string pluginTtl(const Config& config, const BundleNames& names, std::string& error)
{
    for (const auto& p : config.params)
        if (!isName(p.id.toStdString()))
        {
            error = "the parameter id \"" + p.id.toStdString() + "\" is no LV2 symbol";
            return {};
        }
    if (!config.lv2Class.isEmpty() && !isName(config.lv2Class.toStdString()))
    {
        error = "the LV2 class \"" + config.lv2Class.toStdString() + "\" is no class name";
        return {};
    }
    const Ports ports = portsOf(config);

    std::ostringstream t;
    t << header << prefixes << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
      << "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
      << "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
      << "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
      << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
      << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
      << "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

    const auto project = names.pluginUri + "#project";
    t << "<" << project << ">\n"
      << "\ta doap:Project ;\n"
      << "\tdoap:name " << literal(names.name) << " ;\n"
      << "\tdoap:maintainer [\n"
      << "\t\ta foaf:Organization ;\n"
      << "\t\tfoaf:name " << literal(names.maker);
    if (!names.homepage.empty()) t << " ;\n\t\tfoaf:homepage <" << names.homepage << ">";
    if (!names.email.empty()) t << " ;\n\t\tfoaf:mbox <mailto:" << names.email << ">";
    t << "\n\t] .\n\n";
    if (!names.homepage.empty()) t << "<" << project << "> doap:homepage <" << names.homepage << "> .\n\n";

    // The stereo pairs, so hosts connect left to left.
    const auto inGroup = names.pluginUri + "#in", outGroup = names.pluginUri + "#out";
    t << "<" << inGroup << ">\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n"
      << "\tlv2:name \"Input\" .\n\n"
      << "<" << outGroup << ">\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n"
      << "\tlv2:name \"Output\" ;\n\tpg:source <" << inGroup << "> .\n\n";

    t << "<" << names.pluginUri << ">\n"
      << "\ta lv2:Plugin" << (config.lv2Class.isEmpty() ? "" : " , lv2:" + config.lv2Class.toStdString()) << " ;\n"
      << "\tdoap:name " << literal(names.name) << " ;\n"
      << "\tdoap:license <" << names.licenseUri << "> ;\n"
      << "\tlv2:project <" << project << "> ;\n"
      << "\tlv2:minorVersion " << versionPart(names.version, 1) << " ;\n"
      << "\tlv2:microVersion " << versionPart(names.version, 2) << " ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ;\n"
      << "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n"
      << "\tpg:mainInput <" << inGroup << "> ;\n"
      << "\tpg:mainOutput <" << outGroup << "> ;\n"
      << "\tui:ui <" << uiUri(names) << "> ;\n";

    std::vector<std::string> blocks;
    const auto audio = [&](std::uint32_t index, bool input, const char* symbol, const char* name, bool left)
    {
        std::ostringstream b;
        b << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
          << "\t\tlv2:index " << index << " ;\n"
          << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
          << "\t\tlv2:name \"" << name << "\" ;\n"
          << "\t\tpg:group <" << (input ? inGroup : outGroup) << "> ;\n"
          << "\t\tlv2:designation " << (left ? "pg:left" : "pg:right") << "\n";
        blocks.push_back(b.str());
    };
    // The symbols earlier releases had, so hosts reconnect saved sessions.
    audio(Ports::audioInLeft, true, "audio_in_1", "Input left", true);
    audio(Ports::audioInRight, true, "audio_in_2", "Input right", false);
    audio(Ports::audioOutLeft, false, "audio_out_1", "Output left", true);
    audio(Ports::audioOutRight, false, "audio_out_2", "Output right", false);

    for (size_t k = 0; k < ports.controlParam.size(); ++k)
    {
        const auto& p = config.params[static_cast<size_t>(ports.controlParam[k])];
        std::ostringstream b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << Ports::firstControl + k << " ;\n"
          << "\t\tlv2:symbol \"" << p.id << "\" ;\n"
          << "\t\tlv2:name " << literal(p.name) << " ;\n"
          << "\t\tlv2:default " << decimal(p.def) << " ;\n"
          << "\t\tlv2:minimum " << decimal(p.min) << " ;\n"
          << "\t\tlv2:maximum " << decimal(p.max);
        std::vector<std::string> properties;
        if (p.kind == ParamSpec::Toggle) properties.push_back("lv2:toggled");
        if (p.kind == ParamSpec::Choice) properties.insert(properties.end(), {"lv2:integer", "lv2:enumeration"});
        if (p.logarithmic()) properties.push_back("pprops:logarithmic");
        for (size_t i = 0; i < properties.size(); ++i)
            b << (i == 0 ? " ;\n\t\tlv2:portProperty " : " , ") << properties[i];
        if (const auto unit = lv2Unit(p); !unit.empty()) b << " ;\n\t\tunits:unit " << unit;
        for (int c = 0; c < p.choices.size(); ++c)
            b << " ;\n\t\tlv2:scalePoint [ rdfs:label " << literal(p.choices[c]) << " ; rdf:value " << c << ".0 ]";
        blocks.push_back(b.str() + "\n");
    }
    if (ports.bypassParam >= 0)
    {
        const auto& p = config.params[static_cast<size_t>(ports.bypassParam)];
        std::ostringstream b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << ports.enabled << " ;\n"
          << "\t\tlv2:symbol \"enabled\" ;\n"
          << "\t\tlv2:name \"Enabled\" ;\n"
          << "\t\trdfs:comment \"Processing on (1) or bypassed (0)\" ;\n"
          << "\t\tlv2:designation lv2:enabled ;\n"
          << "\t\tlv2:default " << (enabledFromBypass(p.def) > 0.5f ? "1" : "0") << " ;\n"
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
          << "\t\trdfs:comment \"The delay the plugin adds, in samples\" ;\n"
          << "\t\tlv2:designation lv2:latency ;\n"
          << "\t\tlv2:minimum 0 ;\n"
          << "\t\tlv2:maximum 192000 ;\n"
          << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
          << "\t\tunits:unit units:frame\n";
        blocks.push_back(b.str());
    }
    for (std::uint32_t m = 0; m < Ports::meterCount; ++m)
    {
        const auto& meter = Ports::meterPorts[m];
        std::ostringstream b;
        b << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << ports.firstMeter + m << " ;\n"
          << "\t\tlv2:symbol \"" << meter.symbol << "\" ;\n"
          << "\t\tlv2:name " << literal(std::string(meter.name)) << " ;\n"
          << "\t\trdfs:comment " << literal(std::string(meter.comment)) << " ;\n"
          << "\t\tlv2:default " << decimal(meter.rest) << " ;\n"
          << "\t\tlv2:minimum " << decimal(meter.min) << " ;\n"
          << "\t\tlv2:maximum " << decimal(meter.max) << " ;\n"
          << "\t\tlv2:portProperty lv2:connectionOptional ;\n"
          << "\t\tunits:unit units:db\n";
        blocks.push_back(b.str());
    }
    t << "\tlv2:port [\n";
    for (size_t i = 0; i < blocks.size(); ++i) t << (i == 0 ? "" : "\t] , [\n") << blocks[i];
    t << "\t] .\n";
    return t.str();
}

std::string presetsTtl(const Config& config, const BundleNames& names, std::string& error)
{
    const Ports ports = portsOf(config);
    std::ostringstream t;
    t << header << prefixes << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n";
    for (size_t i = 0; i < config.presets.size(); ++i)
    {
        const auto& preset = config.presets[i];
        for (const auto& [id, value] : preset.values)
        {
            const auto spec = std::find_if(config.params.begin(), config.params.end(),
                                           [&](const ParamSpec& p) { return p.id == id; });
            const int index = static_cast<int>(spec - config.params.begin());
            if (spec == config.params.end() || index == ports.bypassParam ||
                !(value >= spec->min && value <= spec->max))
            {
                error = "the preset \"" + preset.name.toStdString() + "\" gives " + id.toStdString() +
                        " a value no control port takes";
                return {};
            }
        }
        if (slug(preset.name).empty())
        {
            error = "the preset \"" + preset.name.toStdString() + "\" has no name a URI can carry";
            return {};
        }
        t << "\n<" << presetUri(names, config, i) << ">\n"
          << "\ta pset:Preset ;\n"
          << "\tlv2:appliesTo <" << names.pluginUri << "> ;\n"
          << "\trdfs:label " << literal(preset.name);
        // Every control input but the host's bypass: a preset sets the whole sound, not only what it names.
        for (const int index : ports.controlParam)
        {
            const auto& p = config.params[static_cast<size_t>(index)];
            float value = p.def;
            for (const auto& [id, v] : preset.values)
                if (id == p.id) value = v;
            t << " ;\n\tlv2:port [ lv2:symbol \"" << p.id << "\" ; pset:value " << decimal(value) << " ]";
        }
        t << " .\n";
    }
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
