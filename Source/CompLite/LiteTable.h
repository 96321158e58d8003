// This product's Lite table: the host controls (thr, ratio, att, rel, out and bypass, in comp::PARAMS's host order)
// drive their full compressor settings by plain copies; every other setting is fixed (Clean, knee 8 dB, auto gain on,
// no look-ahead). Message thread.
#pragma once

#include "Comp/Params.h"
#include "QbLite/Lite.h"

namespace complite
{
// The full-list index each host control drives, in host order.
inline constexpr const auto& liteControls = comp::HOST_PARAMS;
inline constexpr int numLiteControls = comp::NUM_HOST_PARAMS;

// A new table: the full list's defaults, the product's fixed choices, and one copy link per host control.
qb::Lite liteTable();
} // namespace complite
