// complite::full: the full compressor engine's sixteen settings, in the order of its value array (entry 12 the model,
// entry 15 the bypass). Builds a fresh list on every call; safe on any thread.
#pragma once

#include "QbShell/ParamSpec.h"

#include <vector>

namespace complite
{
// Positions in the full engine's value array.
struct FullIndex
{
    static constexpr int thr = 0;
    static constexpr int ratio = 1;
    static constexpr int att = 2;
    static constexpr int rel = 3;
    static constexpr int knee = 4;
    static constexpr int makeup = 5;
    static constexpr int range = 6;
    static constexpr int look = 7;
    static constexpr int scf = 8;
    static constexpr int link = 9;
    static constexpr int mix = 10;
    static constexpr int out = 11;
    static constexpr int model = 12;
    static constexpr int autoGain = 13;
    static constexpr int autoRel = 14;
    static constexpr int bypass = 15;
    static constexpr int count = 16;
};

std::vector<qb::ParamSpec> full();
} // namespace complite
