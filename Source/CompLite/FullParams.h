// complite::full: the full compressor engine's settings as qb::ParamSpec records, made from comp::PARAMS, in the order
// of its value array (entry 12 the model, entry 15 the bypass). Builds a fresh list on every call; safe on any thread.
#pragma once

#include "Comp/Params.h"
#include "QbShell/ParamSpec.h"

#include <vector>

namespace complite
{
// Positions in the full engine's value array.
struct FullIndex
{
    static constexpr int thr = comp::paramIndex("thr");
    static constexpr int ratio = comp::paramIndex("ratio");
    static constexpr int att = comp::paramIndex("att");
    static constexpr int rel = comp::paramIndex("rel");
    static constexpr int knee = comp::paramIndex("knee");
    static constexpr int makeup = comp::paramIndex("makeup");
    static constexpr int range = comp::paramIndex("range");
    static constexpr int look = comp::paramIndex("look");
    static constexpr int scf = comp::paramIndex("scf");
    static constexpr int link = comp::paramIndex("link");
    static constexpr int mix = comp::paramIndex("mix");
    static constexpr int out = comp::paramIndex("out");
    static constexpr int model = comp::paramIndex("model");
    static constexpr int autoGain = comp::paramIndex("autoGain");
    static constexpr int autoRel = comp::paramIndex("autoRel");
    static constexpr int bypass = comp::paramIndex("bypass");
    static constexpr int count = comp::NUM_PARAMS;
};

// The record of one entry of the table.
qb::ParamSpec specOf(const comp::Param& p);

std::vector<qb::ParamSpec> full();
} // namespace complite
