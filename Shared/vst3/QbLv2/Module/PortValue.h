// How a control port's value becomes a parameter's plain value, for the plugin (run(), a restored state) and the UI
// (the host's port_event) alike. Pure functions; any thread.
#pragma once

#include "QbLv2/Ports.h"
#include "QbShell/Config.h"

#include <cmath>
#include <vector>

namespace qb::lv2
{
// The port layout of a description: its bypass is the Toggle named by bypassId.
inline Ports portsOf(const Config& config)
{
    std::vector<bool> flags;
    for (const auto& spec : config.params)
        flags.push_back(spec.id == config.bypassId && spec.kind == ParamSpec::Toggle);
    return Ports(flags);
}

// A plain value as the parameter takes it, from a control port's (or a stored) value: limited to the range, a toggle
// 0 or 1, a choice rounded to an item (halves to even). False for a value that is not a number (it is then ignored).
inline bool plainFromPort(const ParamSpec& spec, float port, float& plain) noexcept
{
    if (!std::isfinite(port)) return false;
    if (spec.kind == ParamSpec::Toggle)
    {
        plain = port > 0.5f ? 1.0f : 0.0f;
        return true;
    }
    if (spec.kind == ParamSpec::Choice) port = std::nearbyint(port);
    plain = port < spec.min ? spec.min : (port > spec.max ? spec.max : port);
    return true;
}

// The "enabled" port is the inverse of the bypass parameter (1 = processing, bypass off). Each maps to the other.
inline float bypassFromEnabled(float enabled) noexcept
{
    return enabled > 0.5f ? 0.0f : 1.0f;
}
inline float enabledFromBypass(float bypass) noexcept
{
    return bypass > 0.5f ? 0.0f : 1.0f;
}
} // namespace qb::lv2
