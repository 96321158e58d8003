#include "Cli.h"

#include "Comp/Engine.h"
#include "CompLite/LiteFactory.h"

namespace qbcomp
{
Engines productEngines()
{
    Engines e;
    e.lite = [] { return complite::makeLiteEngine(); };
    e.full = []() -> std::unique_ptr<qb::Engine> { return std::make_unique<comp::Engine>(); };
    return e;
}
} // namespace qbcomp
