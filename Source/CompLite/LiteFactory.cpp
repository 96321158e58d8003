#include "CompLite/LiteFactory.h"

#include "Comp/Engine.h"
#include "CompLite/FullParams.h"
#include "CompLite/LiteTable.h"
#include "QbLite/LiteEngine.h"

#include <algorithm>
#include <iterator>

namespace complite
{
std::unique_ptr<qb::Engine> makeLiteEngine()
{
    qb::Lite lite = liteTable();
    // A setting reaches across its range only where a control sets it; else it stays at the value the table fixes.
    const auto shown = [](int index)
    { return std::find(std::begin(liteControls), std::end(liteControls), index) != std::end(liteControls); };
    comp::Engine::Reach reach;
    reach.lookMs = shown(FullIndex::look) ? comp::PARAMS[FullIndex::look].max : lite.fixed[FullIndex::look];
    reach.colour = shown(FullIndex::model) ||
                   comp::MODELS[comp::modelIndex(lite.fixed[FullIndex::model])].colour != comp::colourNone;
    return std::make_unique<qb::LiteEngine>(std::move(lite), std::make_unique<comp::Engine>(reach));
}
} // namespace complite
