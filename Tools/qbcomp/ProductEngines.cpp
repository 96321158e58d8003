#include "Cli.h"

#include "Comp/Engine.h"
#include "QbShell/Config.h"

namespace qbcomp
{
Engines productEngines()
{
    Engines e;
    // The very factory the plugin's description hands the shell.
    e.lite = [] { return qb::describePlugin().makeEngine(); };
    e.full = []() -> std::unique_ptr<qb::Engine> { return std::make_unique<comp::Engine>(); };
    return e;
}
} // namespace qbcomp
