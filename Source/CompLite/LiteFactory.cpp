#include "CompLite/LiteFactory.h"

#include "Comp/Engine.h"
#include "CompLite/LiteTable.h"
#include "QbLite/LiteEngine.h"

namespace complite
{
std::unique_ptr<qb::Engine> makeLiteEngine()
{
    return std::make_unique<qb::LiteEngine>(liteTable(), std::make_unique<comp::Engine>());
}
} // namespace complite
