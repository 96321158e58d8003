// qb::lv2::Ports: the LV2 port layout of a stereo effect, from its host parameters in host order. The description
// writer (which writes the ports into the plugin's .ttl at build time) and the plugin (which connects them) both
// make it with this one rule, so the two cannot disagree:
//
//   0, 1    audio in  (left, right)
//   2, 3    audio out (left, right)
//   4 ...   one control input per host parameter except the bypass, in host order; symbol = parameter id
//   next    "enabled": the host's bypass switch (lv2:enabled, 1 = processing), the inverse of the bypass parameter
//   next    "latency": control output, the engine's latency in samples
//   last 3  the meters: control outputs "level_in", "level_out" (peak levels, dBFS) and "gain_reduction" (the deepest
//           gain change, dB, at most 0), each over the audio since the last meter record the plugin saw
//
// Plain data without JUCE; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb::lv2
{
// A meter's output port: what it shows and the range its value is held to.
struct MeterPort
{
    const char* symbol;
    const char* name;
    const char* comment;
    float min, max; // dB
    float rest;     // the value before any audio
};

struct Ports
{
    enum Meter : std::uint32_t
    {
        levelIn = 0,
        levelOut = 1,
        gainReduction = 2,
        meterCount = 3
    };
    static constexpr MeterPort meterPorts[meterCount] = {
        {"level_in", "Input level", "Peak level of the input", -80.0f, 12.0f, -80.0f},
        {"level_out", "Output level", "Peak level of the output", -80.0f, 12.0f, -80.0f},
        {"gain_reduction", "Gain reduction", "Deepest gain change the compressor applies (0 dB: none)", -60.0f, 0.0f,
         0.0f}};

    static constexpr std::uint32_t audioInLeft = 0, audioInRight = 1, audioOutLeft = 2, audioOutRight = 3;
    static constexpr std::uint32_t firstControl = 4;

    std::vector<int> controlParam; // per control port (from firstControl on): its host parameter index
    int bypassParam = -1;          // the bypass parameter's host index, or -1 (then there is no "enabled" port)
    std::uint32_t enabled = 0;     // the "enabled" port's index (when bypassParam >= 0)
    std::uint32_t latency = 0;     // the latency port's index
    std::uint32_t firstMeter = 0;  // the first meter port's index (the others follow in Meter order)
    std::uint32_t count = 0;       // number of ports

    // isBypass: per host parameter, in host order, whether it is the host's bypass (the first one that is counts).
    explicit Ports(const std::vector<bool>& isBypass)
    {
        for (std::size_t i = 0; i < isBypass.size(); ++i)
        {
            if (isBypass[i] && bypassParam < 0)
                bypassParam = static_cast<int>(i);
            else
                controlParam.push_back(static_cast<int>(i));
        }
        std::uint32_t next = firstControl + static_cast<std::uint32_t>(controlParam.size());
        if (bypassParam >= 0) enabled = next++;
        latency = next++;
        firstMeter = next;
        count = next + meterCount;
    }

    // The control port of a host parameter (the "enabled" port for the bypass), or -1.
    int portOfParam(int index) const noexcept
    {
        if (index >= 0 && index == bypassParam) return static_cast<int>(enabled);
        for (std::size_t k = 0; k < controlParam.size(); ++k)
            if (controlParam[k] == index) return static_cast<int>(firstControl + k);
        return -1;
    }

    // The host parameter of a control input port (the bypass for "enabled"), or -1 (audio, outputs, no such port).
    int paramOfPort(std::uint32_t port) const noexcept
    {
        if (port >= firstControl && port - firstControl < controlParam.size()) return controlParam[port - firstControl];
        if (bypassParam >= 0 && port == enabled) return bypassParam;
        return -1;
    }
};
} // namespace qb::lv2
