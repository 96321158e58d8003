// qb::describePlugin: the one place where this product is chosen. Message thread; keeps nothing between calls.
#include "QbShell/Config.h"

#include "Comp/Params.h"
#include "CompLite/FullParams.h"
#include "CompLite/LiteFactory.h"
#include "CompLite/LiteTable.h"
#include "QbWeb.h"

namespace qb
{
Config describePlugin()
{
    Config c;
    c.height = 560;

    // The host parameters are the full compressor's own entries, copied whole, in host order.
    const auto full = complite::full();
    for (const int index : complite::liteControls) c.params.push_back(full[static_cast<size_t>(index)]);
    c.bypassId = comp::bypassParam().id;

    // The full engine bypasses itself (with its own glide); the shell's fade stays on the engine's output.
    c.engineBypass = true;

    // The page, compiled into the program.
    c.resourceNames = QbWeb::namedResourceList;
    c.resourceCount = QbWeb::namedResourceListSize;
    c.namedResource = QbWeb::getNamedResource;
    c.resourceFilename = QbWeb::getNamedResourceOriginalFilename;

    // The Lite engine over a new full compressor: the knobs and the bypass drive it, the rest stays fixed.
    c.makeEngine = complite::makeLiteEngine;
    return c;
}
} // namespace qb
