#include "CompLite/LiteTable.h"

#include "CompLite/FullParams.h"

namespace complite
{
qb::Lite liteTable()
{
    qb::Lite lite;
    for (const auto& spec : full()) lite.fixed.push_back(spec.def);

    // The product's choices, stated even where they equal the list's defaults.
    lite.fix(FullIndex::model, 0.0f);    // Clean
    lite.fix(FullIndex::autoGain, 1.0f); // on
    lite.fix(FullIndex::autoRel, 0.0f);  // off

    int control = 0;
    for (const int index : liteControls) lite.link(control++, index);
    return lite;
}
} // namespace complite
