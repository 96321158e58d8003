// qb::lv2::Ports: the LV2 port layout of a stereo effect described by a qb::Config, shared by the description writer
// (which writes the ports into the plugin's .ttl) and the plugin (which connects them), so the two cannot disagree.
//
//   0, 1    audio in  (left, right)
//   2, 3    audio out (left, right)
//   4 ...   one control input per host parameter except the bypass, in the description's order; symbol = parameter id
//   next    "enabled": the host's bypass switch (lv2:enabled, 1 = processing), the inverse of the bypass parameter
//   last    "latency": control output, the engine's latency in samples
//
// Plain data and pure functions; any thread.
#pragma once

#include "QbShell/Config.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qb::lv2
{
struct Ports
{
    static constexpr std::uint32_t audioInLeft = 0, audioInRight = 1, audioOutLeft = 2, audioOutRight = 3;
    static constexpr std::uint32_t firstControl = 4;

    std::vector<int> controlParam; // per control port (from firstControl on): its index in the description's params
    int bypassParam = -1;          // the bypass parameter's index in params, or -1 (then there is no "enabled" port)
    std::uint32_t enabled = 0;     // the "enabled" port's index (when bypassParam >= 0)
    std::uint32_t latency = 0;     // the latency port's index
    std::uint32_t count = 0;       // number of ports

    explicit Ports(const Config& config)
    {
        for (size_t i = 0; i < config.params.size(); ++i)
        {
            if (config.params[i].id == config.bypassId && config.params[i].kind == ParamSpec::Toggle)
                bypassParam = static_cast<int>(i);
            else
                controlParam.push_back(static_cast<int>(i));
        }
        std::uint32_t next = firstControl + static_cast<std::uint32_t>(controlParam.size());
        if (bypassParam >= 0) enabled = next++;
        latency = next++;
        count = next;
    }

    // A plain value as the parameter takes it, from a control port's value: limited to the range, a toggle 0 or 1,
    // a choice rounded to an item (halves to even). False for a value that is not a number (it is then ignored).
    static bool plainFromPort(const ParamSpec& spec, float port, float& plain) noexcept
    {
        if (!std::isfinite(port)) return false;
        switch (spec.kind)
        {
            case ParamSpec::Toggle:
                plain = port > 0.5f ? 1.0f : 0.0f;
                return true;
            case ParamSpec::Choice:
                port = std::nearbyint(port);
                break;
            case ParamSpec::Float:
            default:
                break;
        }
        plain = port < spec.min ? spec.min : (port > spec.max ? spec.max : port);
        return true;
    }
};
} // namespace qb::lv2
