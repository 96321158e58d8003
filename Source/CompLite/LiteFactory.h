// This product's engine factory: a qb::LiteEngine with this product's Lite table over a new comp::Engine. Called on the
// message thread when a processor is made; every call returns a new, independent engine.
#pragma once

#include "QbShell/Engine.h"

#include <memory>

namespace complite
{
std::unique_ptr<qb::Engine> makeLiteEngine();
} // namespace complite
