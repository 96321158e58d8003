#include "CompLite/LiteTable.h"

#include "CompLite/FullParams.h"

namespace complite
{
qb::Lite liteTable()
{
    qb::Lite lite;
    for (const auto& spec : full()) lite.fixed.push_back(spec.def);

    // The product's choices, stated even where they equal the list's defaults.
    using I = comp::ParamIndices;
    lite.fix(I::iModel, 0.0f);    // Clean
    lite.fix(I::iAutoGain, 1.0f); // on
    lite.fix(I::iAutoRel, 0.0f);  // off

    int control = 0;
    for (const int index : liteControls) lite.link(control++, index);
    return lite;
}
} // namespace complite
