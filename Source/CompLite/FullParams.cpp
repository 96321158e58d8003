/*
 * Turns the compressor's settings table into host parameter descriptions: specOf builds one from a
 * record by its kind and curve, and full applies it to every record in table order.
 */
#include "CompLite/FullParams.h"

namespace complite
{
qb::ParamSpec specOf(const comp::Param& p)
{
    using P = qb::ParamSpec;
    P spec;
    switch (p.kind)
    {
        case comp::ParamKind::Choice:
            // The default is the item index, held in the record as a whole-number float.
            spec = P::makeChoice(p.id, p.name, juce::StringArray(p.choices, p.numChoices), static_cast<int>(p.def));
            break;
        case comp::ParamKind::Toggle:
            spec = P::makeToggle(p.id, p.name, p.def > 0.5f);
            break;
        case comp::ParamKind::Float:
            spec = P::makeFloat(p.id, p.name, p.min, p.max, p.def, comp::unitText(p.unit));
            break;
    }
    // The curve is the record's own, not read back from the label.
    spec.scale = static_cast<P::Scale>(p.curve);
    return spec;
}

std::vector<qb::ParamSpec> full()
{
    std::vector<qb::ParamSpec> list;
    list.reserve(static_cast<size_t>(comp::NUM_PARAMS));
    // Table order keeps the result indexed like comp::ParamIndices, so full()[i] describes
    // position i.
    for (const auto& p : comp::PARAMS) list.push_back(specOf(p));
    return list;
}
} // namespace complite
