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

    c.lv2Class = "CompressorPlugin";
    // Starting points for common jobs; the bypass stays as it is.
    c.presets = {
        {"Gentle bus glue", {{"thr", -18.0f}, {"ratio", 2.0f}, {"att", 30.0f}, {"rel", 200.0f}, {"out", 1.0f}}},
        {"Vocal levelling", {{"thr", -24.0f}, {"ratio", 3.0f}, {"att", 5.0f}, {"rel", 120.0f}, {"out", 3.0f}}},
        {"Drum smash", {{"thr", -36.0f}, {"ratio", 10.0f}, {"att", 1.0f}, {"rel", 60.0f}, {"out", 6.0f}}},
        {"Limiting", {{"thr", -8.0f}, {"ratio", 20.0f}, {"att", 0.1f}, {"rel", 50.0f}, {"out", 2.0f}}},
    };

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
