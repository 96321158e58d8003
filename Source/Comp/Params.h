// comp::PARAMS: the one table of the compressor's settings. Each record holds everything about one setting: its
// position (comp::ParamIndices, the one list of the settings' names in code), id, display name, kind, range, default,
// unit, value curve, choices, where this product shows it to the host and whether it is the host's bypass. Everything
// else about them is made from it: the engine's value array order (comp::Engine::Index), the full list of records
// (complite::full), the Lite's host controls and the product's host parameters, the plugin descriptions written at
// build time and the page's parameter facts (Tools/pageparams). Constant data without JUCE, so a build-time generator
// may include it alone; read on any thread.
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

// What a Float measures. The host sees unitText as the parameter's label; a ratio (3 means 3 : 1) carries no label.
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

// How a host lays a Float out between min and max: the same numbers as qb::ParamSpec::Scale. Frequency is logarithmic
// (needs 0 < min); Time is logarithmic over a positive range and quadratic from zero; Decibel is laid out as Linear.
// Anything but a Float is Linear.
enum class Curve : std::int32_t
{
    Linear = 1,
    Frequency = 2,
    Time = 3,
    Decibel = 4
};

// Position of a setting among this product's host parameters; notShown: the Lite holds it fixed.
constexpr int notShown = -1;

// What a setting is to the host beside its value: the bypass is also offered as the host's bypass switch.
enum class Role : std::int32_t
{
    Setting = 0,
    Bypass = 1
};

// The settings' positions, in PARAMS and in the engine's value array. A holder, so that a class may take the names
// as its own (comp::Engine does: comp::Engine::iThr).
struct ParamIndices
{
    enum Index : int
    {
        iThr,
        iRatio,
        iAtt,
        iRel,
        iKnee,
        iMakeup,
        iRange,
        iLook,
        iScf,
        iLink,
        iMix,
        iOut,
        iModel,
        iAutoGain,
        iAutoRel,
        iBypass,
        NUM_VALUES
    };
};
using ParamIndex = ParamIndices::Index;

struct Param
{
    ParamIndex index; // its position in PARAMS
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
    Curve curve;                // how a host lays it out
    Role role;                  // Bypass for the host's bypass switch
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
constexpr Param number(ParamIndex at, const char* id, const char* name, float min, float max, float def, Unit unit,
                       Curve curve, int host)
{
    return {at, id, name, ParamKind::Float, min, max, def, unit, nullptr, 0, host, curve, Role::Setting};
}

// A list of fewer than two items still spans 0..1.
constexpr Param choice(ParamIndex at, const char* id, const char* name, const char* const* items, int count, int def,
                       int host)
{
    return {at,
            id,
            name,
            ParamKind::Choice,
            0.0f,
            static_cast<float>(count - 1 > 1 ? count - 1 : 1),
            static_cast<float>(def),
            Unit::None,
            items,
            count,
            host,
            Curve::Linear,
            Role::Setting};
}

constexpr Param toggle(ParamIndex at, const char* id, const char* name, bool def, int host, Role role = Role::Setting)
{
    return {at, id, name, ParamKind::Toggle, 0.0f, 1.0f, def ? 1.0f : 0.0f, Unit::None, nullptr, 0, host, Curve::Linear,
            role};
}
} // namespace paramsBuild

namespace paramsBuild
{
using I = ParamIndices;

// In the order of the engine's value array. The "host" column is the host order of this product: five knobs and the
// bypass, which is also the host's bypass.
inline constexpr Param table[] = {
    // clang-format off
    //     position id          name                  min      max      default  unit                curve             host
    number(I::iThr, "thr",      "Threshold",          -60.0f,  0.0f,    -18.0f,  Unit::Decibel,      Curve::Decibel,   0),
    number(I::iRatio, "ratio",  "Ratio",              1.0f,    20.0f,   3.0f,    Unit::Ratio,        Curve::Linear,    1),
    number(I::iAtt, "att",      "Attack",             0.05f,   250.0f,  10.0f,   Unit::Milliseconds, Curve::Time,      2),
    number(I::iRel, "rel",      "Release",            10.0f,   2500.0f, 120.0f,  Unit::Milliseconds, Curve::Time,      3),
    number(I::iKnee, "knee",    "Knee",               0.0f,    24.0f,   8.0f,    Unit::Decibel,      Curve::Decibel,   notShown),
    number(I::iMakeup, "makeup", "Make-up",           -12.0f,  24.0f,   0.0f,    Unit::Decibel,      Curve::Decibel,   notShown),
    number(I::iRange, "range",  "Range",              0.0f,    60.0f,   60.0f,   Unit::Decibel,      Curve::Decibel,   notShown),
    number(I::iLook, "look",    "Lookahead",          0.0f,    20.0f,   0.0f,    Unit::Milliseconds, Curve::Time,      notShown),
    number(I::iScf, "scf",      "Side-chain low cut", 20.0f,   500.0f,  20.0f,   Unit::Hertz,        Curve::Frequency, notShown),
    number(I::iLink, "link",    "Stereo link",        0.0f,    100.0f,  100.0f,  Unit::Percent,      Curve::Linear,    notShown),
    number(I::iMix, "mix",      "Mix",                0.0f,    100.0f,  100.0f,  Unit::Percent,      Curve::Linear,    notShown),
    number(I::iOut, "out",      "Output",             -24.0f,  24.0f,   0.0f,    Unit::Decibel,      Curve::Decibel,   4),
    choice(I::iModel, "model",  "Model",              MODEL_NAMES.data(), NUM_MODELS, 0,                                  notShown),
    toggle(I::iAutoGain, "autoGain", "Auto gain",     true,                                                               notShown),
    toggle(I::iAutoRel, "autoRel", "Auto release",    false,                                                              notShown),
    toggle(I::iBypass, "bypass", "Bypass",            false,                                                              5, Role::Bypass),
    // clang-format on
};
} // namespace paramsBuild

inline constexpr const auto& PARAMS = paramsBuild::table;

constexpr int NUM_PARAMS = ParamIndices::NUM_VALUES;
static_assert(std::size(PARAMS) == static_cast<std::size_t>(NUM_PARAMS), "one record per position");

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

// Each record sits at its own position.
constexpr bool positionsMatch()
{
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (PARAMS[i].index != i) return false;
    return true;
}

// Exactly one setting is the host's bypass, and it is a Toggle the host sees.
constexpr bool oneBypass()
{
    int n = 0;
    for (const auto& p : PARAMS)
        if (p.role == Role::Bypass) n += p.kind == ParamKind::Toggle && p.host != notShown ? 1 : 100;
    return n == 1;
}

constexpr bool wellFormed(const Param& p)
{
    if (p.kind == ParamKind::Float)
        return p.min < p.max && p.min <= p.def && p.def <= p.max && p.choices == nullptr &&
               (p.curve != Curve::Frequency || p.min > 0.0f);
    if (p.unit != Unit::None || p.curve != Curve::Linear) return false;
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

static_assert(paramsCheck::positionsMatch(), "each record is written at its position in ParamIndices");
static_assert(paramsCheck::idsAreUnique(), "setting ids are unique");
static_assert(paramsCheck::oneBypass(), "one setting, a Toggle the host sees, is the host's bypass");
static_assert(paramsCheck::hostOrderIsComplete(), "host positions run from 0 without gaps or repeats");
static_assert(paramsCheck::allWellFormed(), "each setting's range, default, unit and curve suit its kind");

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

// The setting that is the host's bypass.
constexpr const Param& bypassParam() noexcept
{
    int at = 0;
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (PARAMS[i].role == Role::Bypass) at = i;
    return PARAMS[at];
}
} // namespace comp
