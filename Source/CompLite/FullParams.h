// complite::full: the full compressor engine's settings as qb::ParamSpec records, made from comp::PARAMS, in the order
// of its value array (entry 12 the model, entry 15 the bypass); each Float carries its record's curve. Builds a fresh
// list on every call; safe on any thread.
#pragma once

#include "Comp/Params.h"
#include "QbShell/ParamSpec.h"

#include <vector>

static_assert(static_cast<int>(comp::Curve::Linear) == qb::ParamSpec::Linear &&
                  static_cast<int>(comp::Curve::Frequency) == qb::ParamSpec::Frequency &&
                  static_cast<int>(comp::Curve::Time) == qb::ParamSpec::Time &&
                  static_cast<int>(comp::Curve::Decibel) == qb::ParamSpec::Decibel,
              "a record's curve is the record's scale");
static_assert(static_cast<int>(comp::ParamKind::Float) == qb::ParamSpec::Float &&
                  static_cast<int>(comp::ParamKind::Choice) == qb::ParamSpec::Choice &&
                  static_cast<int>(comp::ParamKind::Toggle) == qb::ParamSpec::Toggle,
              "a record's kind is the record's kind");

namespace complite
{
// Positions in the full engine's value array: comp::ParamIndices.
// The short names below are kept for code written against them before the settings had one list of names; new code
// uses comp::ParamIndices (FullIndex::thr is comp::ParamIndices::iThr).
struct FullIndex : comp::ParamIndices
{
    static constexpr int thr = iThr;
    static constexpr int ratio = iRatio;
    static constexpr int att = iAtt;
    static constexpr int rel = iRel;
    static constexpr int knee = iKnee;
    static constexpr int makeup = iMakeup;
    static constexpr int range = iRange;
    static constexpr int look = iLook;
    static constexpr int scf = iScf;
    static constexpr int link = iLink;
    static constexpr int mix = iMix;
    static constexpr int out = iOut;
    static constexpr int model = iModel;
    static constexpr int autoGain = iAutoGain;
    static constexpr int autoRel = iAutoRel;
    static constexpr int bypass = iBypass;
    static constexpr int count = NUM_VALUES;
};

// The record of one entry of the table.
qb::ParamSpec specOf(const comp::Param& p);

std::vector<qb::ParamSpec> full();
} // namespace complite
