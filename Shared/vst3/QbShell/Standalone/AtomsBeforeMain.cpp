// JUCE's standalone wrapper opens its window as the app starts, before any of our code runs: the window manager's atoms
// are made before main (see QbShell/WindowManagerAtoms.h), in the app only. Plain C++, no JUCE.
#include "QbShell/WindowManagerAtoms.h"

namespace
{
[[maybe_unused]] const bool windowManagerAtomsMade = []
{
    qb::makeWindowManagerAtoms();
    return true;
}();
} // namespace
