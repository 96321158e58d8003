// This product's Lite table: the six host controls drive thr, ratio, att, rel, out and bypass of the full compressor by
// plain copies; every other setting is fixed (Clean, knee 8 dB, auto gain on, no look-ahead). Message thread.
#pragma once

#include "QbLite/Lite.h"

namespace complite
{
// The full-list index each host control drives, in host order (thr, ratio, att, rel, out, bypass).
inline constexpr int liteControls[] = {0, 1, 2, 3, 11, 15};
inline constexpr int numLiteControls = 6;

// A new table: the full list's defaults, the product's fixed choices, and one copy link per host control.
qb::Lite liteTable();
} // namespace complite
