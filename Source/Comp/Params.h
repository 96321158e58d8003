// comp::PARAMS: the one table of the compressor's settings: id, display name, kind, range, default, unit, choices, and
// where this product shows each to the host. Everything else about them is derived from it: the engine's value array
// order (comp::Engine::Index), the full list of records (complite::full), the Lite's host controls and the product's
// host parameters, and the plugin descriptions written at build time. Constant data without JUCE, so a build-time
// generator may include it alone; read on any thread.
#pragma once

#include "Comp/Model.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace comp
{
// The same numbers as qb::ParamSpec::Kind.
enum class ParamKind : std::int32_t
{
    Float = 0,  // a continuous number in min..max
    Choice = 1, // one item of choices; the plain value is the item index
    Toggle = 2  // off (0) or on (1)
};

// What a Float measures. The host sees unitText as the parameter's label, and the label also chooses its value curve;
// a ratio (3 means 3 : 1) carries no label.
enum class Unit : std::int32_t
{
    None = 0,
    Decibel,
    Milliseconds,
    Hertz,
    Percent,
    Ratio
};

constexpr const char* unitText(Unit u) noexcept
{
    switch (u)
    {
        case Unit::Decibel:
            return "dB";
        case Unit::Milliseconds:
            return "ms";
        case Unit::Hertz:
            return "Hz";
        case Unit::Percent:
            return "%";
        case Unit::None:
        case Unit::Ratio:
            break;
    }
    return "";
}

// A short name of the unit for descriptions written at build time; empty for None.
constexpr const char* unitTag(Unit u) noexcept
{
    switch (u)
    {
        case Unit::Decibel:
            return "db";
        case Unit::Milliseconds:
            return "ms";
        case Unit::Hertz:
            return "hz";
        case Unit::Percent:
            return "pc";
        case Unit::Ratio:
            return "ratio";
        case Unit::None:
            break;
    }
    return "";
}

// Position of a setting among this product's host parameters; notShown: the Lite holds it fixed.
constexpr int notShown = -1;

struct Param
{
    const char* id;   // host parameter id, key in the page's values and in saved state
    const char* name; // display name
    ParamKind kind;
    float min; // plain values; a Choice spans its item indices, a Toggle 0..1
    float max;
    float def;
    Unit unit;                  // None for a Choice or a Toggle
    const char* const* choices; // a Choice's item texts in index order; null otherwise
    int numChoices;             // the number of items
    int host;                   // position among the product's host parameters, or notShown
};

// The model setting's items are the model table's names.
inline constexpr std::array<const char*, NUM_MODELS> MODEL_NAMES = []
{
    std::array<const char*, NUM_MODELS> names{};
    for (int i = 0; i < NUM_MODELS; ++i) names[static_cast<std::size_t>(i)] = MODELS[i].name;
    return names;
}();

namespace paramsBuild
{
constexpr Param number(const char* id, const char* name, float min, float max, float def, Unit unit, int host)
{
    return {id, name, ParamKind::Float, min, max, def, unit, nullptr, 0, host};
}

// A list of fewer than two items still spans 0..1.
constexpr Param choice(const char* id, const char* name, const char* const* items, int count, int def, int host)
{
    return {id,
            name,
            ParamKind::Choice,
            0.0f,
            static_cast<float>(count - 1 > 1 ? count - 1 : 1),
            static_cast<float>(def),
            Unit::None,
            items,
            count,
            host};
}

constexpr Param toggle(const char* id, const char* name, bool def, int host)
{
    return {id, name, ParamKind::Toggle, 0.0f, 1.0f, def ? 1.0f : 0.0f, Unit::None, nullptr, 0, host};
}
} // namespace paramsBuild

// In the order of the engine's value array. The last column is the host order of this product: five knobs and the
// bypass, which is also the host's bypass.
inline constexpr Param PARAMS[] = {
    paramsBuild::number("thr", "Threshold", -60.0f, 0.0f, -18.0f, Unit::Decibel, 0),
    paramsBuild::number("ratio", "Ratio", 1.0f, 20.0f, 3.0f, Unit::Ratio, 1),
    paramsBuild::number("att", "Attack", 0.05f, 250.0f, 10.0f, Unit::Milliseconds, 2),
    paramsBuild::number("rel", "Release", 10.0f, 2500.0f, 120.0f, Unit::Milliseconds, 3),
    paramsBuild::number("knee", "Knee", 0.0f, 24.0f, 8.0f, Unit::Decibel, notShown),
    paramsBuild::number("makeup", "Make-up", -12.0f, 24.0f, 0.0f, Unit::Decibel, notShown),
    paramsBuild::number("range", "Range", 0.0f, 60.0f, 60.0f, Unit::Decibel, notShown),
    paramsBuild::number("look", "Lookahead", 0.0f, 20.0f, 0.0f, Unit::Milliseconds, notShown),
    paramsBuild::number("scf", "Side-chain low cut", 20.0f, 500.0f, 20.0f, Unit::Hertz, notShown),
    paramsBuild::number("link", "Stereo link", 0.0f, 100.0f, 100.0f, Unit::Percent, notShown),
    paramsBuild::number("mix", "Mix", 0.0f, 100.0f, 100.0f, Unit::Percent, notShown),
    paramsBuild::number("out", "Output", -24.0f, 24.0f, 0.0f, Unit::Decibel, 4),
    paramsBuild::choice("model", "Model", MODEL_NAMES.data(), NUM_MODELS, 0, notShown),
    paramsBuild::toggle("autoGain", "Auto gain", true, notShown),
    paramsBuild::toggle("autoRel", "Auto release", false, notShown),
    paramsBuild::toggle("bypass", "Bypass", false, 5),
};

constexpr int NUM_PARAMS = static_cast<int>(std::size(PARAMS));

// The position of the setting with this id in PARAMS. An id the table lacks is no constant: used where a constant is
// needed, it stops the build.
constexpr int paramIndex(std::string_view id)
{
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (id == PARAMS[i].id) return i;
    throw "no such setting";
}

constexpr int countHostParams() noexcept
{
    int n = 0;
    for (const auto& p : PARAMS) n += p.host != notShown ? 1 : 0;
    return n;
}

constexpr int NUM_HOST_PARAMS = countHostParams();

namespace paramsCheck
{
constexpr bool idsAreUnique()
{
    for (int i = 0; i < NUM_PARAMS; ++i)
        for (int j = i + 1; j < NUM_PARAMS; ++j)
            if (std::string_view(PARAMS[i].id) == PARAMS[j].id) return false;
    return true;
}

// Each host position 0..NUM_HOST_PARAMS-1 names exactly one setting.
constexpr bool hostOrderIsComplete()
{
    for (int h = 0; h < NUM_HOST_PARAMS; ++h)
    {
        int n = 0;
        for (const auto& p : PARAMS) n += p.host == h ? 1 : 0;
        if (n != 1) return false;
    }
    return true;
}

constexpr bool wellFormed(const Param& p)
{
    if (p.kind == ParamKind::Float) return p.min < p.max && p.min <= p.def && p.def <= p.max && p.choices == nullptr;
    if (p.unit != Unit::None) return false;
    if (p.kind == ParamKind::Toggle) return p.min == 0.0f && p.max == 1.0f && (p.def == 0.0f || p.def == 1.0f);
    return p.choices != nullptr && p.min == 0.0f && p.def >= 0.0f && p.def <= p.max &&
           static_cast<float>(static_cast<int>(p.def)) == p.def;
}

constexpr bool allWellFormed()
{
    for (const auto& p : PARAMS)
        if (!wellFormed(p)) return false;
    return true;
}
} // namespace paramsCheck

static_assert(paramsCheck::idsAreUnique(), "setting ids are unique");
static_assert(paramsCheck::hostOrderIsComplete(), "host positions run from 0 without gaps or repeats");
static_assert(paramsCheck::allWellFormed(), "each setting's range, default and unit suit its kind");

// PARAMS positions of the host parameters, in host order (a plain array, indexed like the host's value array).
struct HostOrder
{
    int param[NUM_HOST_PARAMS];
};

inline constexpr HostOrder HOST_ORDER = []
{
    HostOrder order{};
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (PARAMS[i].host != notShown) order.param[PARAMS[i].host] = i;
    return order;
}();

inline constexpr const auto& HOST_PARAMS = HOST_ORDER.param;
} // namespace comp
