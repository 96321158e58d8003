#include "QbLv2/Ttl/TtlWriter.h"

#include "QbLv2/Ports.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qb::lv2
{
namespace
{
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n";

// A Turtle string literal.
juce::String literal(const juce::String& text)
{
    juce::String out = "\"";
    for (auto c : text)
    {
        if (c == '"' || c == '\\') out << '\\';
        if (c == '\n')
            out << "\\n";
        else
            out << juce::String::charToString(c);
    }
    return out + "\"";
}

// A float as Turtle reads it back exactly (the shortest decimal that gives the same 32-bit float).
juce::String number(float v)
{
    char text[48];
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    juce::String s(text);
    // A decimal literal needs a point (an integer literal would be an xsd:integer).
    if (!s.containsAnyOf(".eE")) s << ".0";
    return s;
}

bool isSymbol(const juce::String& id)
{
    if (id.isEmpty() || !(juce::CharacterFunctions::isLetter(id[0]) || id[0] == '_')) return false;
    for (auto c : id)
        if (!(c < 128 && (juce::CharacterFunctions::isLetterOrDigit(c) || c == '_'))) return false;
    return true;
}

// The LV2 unit of a parameter's unit text (empty: none).
juce::String lv2Unit(const ParamSpec& spec)
{
    const auto unit = spec.unit.trim().toLowerCase();
    if (unit == "db") return "units:db";
    if (unit == "ms") return "units:ms";
    if (unit == "s" || unit == "sec") return "units:s";
    if (unit == "hz") return "units:hz";
    if (unit == "khz") return "units:khz";
    if (unit == "%") return "units:pc";
    return {};
}

juce::String version(const BundleNames& names, int part)
{
    juce::StringArray parts;
    parts.addTokens(names.version, ".", "");
    return juce::String(part < parts.size() ? parts[part].getIntValue() : 0);
}
} // namespace

juce::String uiUri(const BundleNames& names)
{
    return names.pluginUri + "#ui";
}

juce::String stateKeyUri(const juce::String& pluginUri)
{
    return pluginUri + "#state";
}

juce::String manifestTtl(const BundleNames& names)
{
    juce::String t;
    t << "# Written by the build from the plugin's description; do not edit.\n"
      << prefixes << "\n"
      << "<" << names.pluginUri << ">\n"
      << "\ta lv2:Plugin ;\n"
      << "\tlv2:binary <" << names.binary << "> ;\n"
      << "\trdfs:seeAlso <" << names.binary.upToLastOccurrenceOf(".", false, false) << ".ttl> .\n";
    if (names.withUi)
        t << "\n<" << uiUri(names) << ">\n"
          << "\ta ui:X11UI ;\n"
          << "\tui:binary <" << names.binary << "> ;\n"
          << "\trdfs:seeAlso <" << names.binary.upToLastOccurrenceOf(".", false, false) << "-ui.ttl> .\n";
    return t;
}

juce::String pluginTtl(const Config& config, const BundleNames& names, juce::String& error)
{
    if (config.midiEffect || config.instrument || config.wantsMidi || config.sidechain)
    {
        error = "only a stereo effect without side-chain and MIDI can be described";
        return {};
    }
    for (const auto& spec : config.params)
        if (!isSymbol(spec.id))
        {
            error = "the parameter id \"" + spec.id + "\" is no LV2 symbol";
            return {};
        }
    const Ports ports(config);

    juce::String t;
    t << "# Written by the build from the plugin's description; do not edit.\n"
      << prefixes << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
      << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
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
      << "\tlv2:minorVersion " << version(names, 1) << " ;\n"
      << "\tlv2:microVersion " << version(names, 2) << " ;\n"
      << "\tlv2:requiredFeature urid:map ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength ;\n"
      << "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n";
    if (names.withUi) t << "\tui:ui <" << uiUri(names) << "> ;\n";

    juce::StringArray blocks;
    const auto audio = [&](std::uint32_t index, bool input, const char* symbol, const char* name) {
        juce::String b;
        b << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
          << "\t\tlv2:index " << static_cast<int>(index) << " ;\n"
          << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
          << "\t\tlv2:name \"" << name << "\"\n";
        blocks.add(b);
    };
    audio(Ports::audioInLeft, true, "audio_in_1", "Input left");
    audio(Ports::audioInRight, true, "audio_in_2", "Input right");
    audio(Ports::audioOutLeft, false, "audio_out_1", "Output left");
    audio(Ports::audioOutRight, false, "audio_out_2", "Output right");

    for (size_t k = 0; k < ports.controlParam.size(); ++k)
    {
        const auto& spec = config.params[static_cast<size_t>(ports.controlParam[k])];
        juce::String b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << static_cast<int>(Ports::firstControl + k) << " ;\n"
          << "\t\tlv2:symbol \"" << spec.id << "\" ;\n"
          << "\t\tlv2:name " << literal(spec.name) << " ;\n"
          << "\t\tlv2:default " << number(spec.def) << " ;\n"
          << "\t\tlv2:minimum " << number(spec.min) << " ;\n"
          << "\t\tlv2:maximum " << number(spec.max);
        juce::StringArray properties;
        if (spec.kind == ParamSpec::Toggle) properties.add("lv2:toggled");
        if (spec.kind == ParamSpec::Choice) properties.addArray({"lv2:integer", "lv2:enumeration"});
        const auto curve = spec.mapping();
        if (curve == ParamSpec::Frequency || (curve == ParamSpec::Time && spec.min > 0.0f))
            properties.add("pprops:logarithmic");
        if (!properties.isEmpty()) b << " ;\n\t\tlv2:portProperty " << properties.joinIntoString(" , ");
        if (const auto unit = lv2Unit(spec); unit.isNotEmpty()) b << " ;\n\t\tunits:unit " << unit;
        if (spec.kind == ParamSpec::Choice)
            for (int c = 0; c < spec.choices.size(); ++c)
                b << " ;\n\t\tlv2:scalePoint [ rdfs:label " << literal(spec.choices[c]) << " ; rdf:value "
                  << number(static_cast<float>(c)) << " ]";
        blocks.add(b + "\n");
    }
    if (ports.bypassParam >= 0)
    {
        const auto& spec = config.params[static_cast<size_t>(ports.bypassParam)];
        juce::String b;
        b << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << static_cast<int>(ports.enabled) << " ;\n"
          << "\t\tlv2:symbol \"enabled\" ;\n"
          << "\t\tlv2:name \"Enabled\" ;\n"
          << "\t\tlv2:designation lv2:enabled ;\n"
          << "\t\tlv2:default " << (spec.def > 0.5f ? "0" : "1") << " ;\n"
          << "\t\tlv2:minimum 0 ;\n"
          << "\t\tlv2:maximum 1 ;\n"
          << "\t\tlv2:portProperty lv2:toggled , lv2:integer\n";
        blocks.add(b);
    }
    {
        juce::String b;
        b << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << static_cast<int>(ports.latency) << " ;\n"
          << "\t\tlv2:symbol \"latency\" ;\n"
          << "\t\tlv2:name \"Latency\" ;\n"
          << "\t\tlv2:designation lv2:latency ;\n"
          << "\t\tlv2:minimum 0 ;\n"
          << "\t\tlv2:maximum 192000 ;\n"
          << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
          << "\t\tunits:unit units:frame\n";
        blocks.add(b);
    }
    t << "\tlv2:port [\n" << blocks.joinIntoString("\t] , [\n") << "\t] .\n";
    // rdf:value of the scale points.
    if (t.contains("rdf:value"))
        t = t.replaceFirstOccurrenceOf("@prefix rdfs:", "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                                        "@prefix rdfs:");
    return t;
}

juce::String uiTtl(const BundleNames& names)
{
    juce::String t;
    t << "# Written by the build from the plugin's description; do not edit.\n"
      << prefixes << "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
      << "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n"
      << "<" << uiUri(names) << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tui:binary <" << names.binary << "> ;\n"
      << "\tlv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "\tlv2:optionalFeature ui:resize , ui:touch ;\n"
      << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return t;
}
} // namespace qb::lv2
