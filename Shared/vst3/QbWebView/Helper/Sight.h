// Whether the editors' windows can be seen, watched from the helper: a page whose editor's window is unmapped,
// minimised (iconic, or _NET_WM_STATE_HIDDEN) or fully covered is hidden from WebKit (its web view unmapped inside its
// plug), so that the page's document.hidden holds, its visibilitychange fires and its animation frames stop; it is
// shown again as soon as the window can be seen. The editor hears of each change ("sight" with "seen") and keeps its
// state pushes for the page's return. The editor's windows belong to another client, so their events are asked for
// here on this connection (which leaves the editor's own choice of events alone). GTK's main thread.
#pragma once

#include "State.h"

namespace qb::webhelper
{

// Starts watching the display's events (once, after GTK has opened it).
void watchSight();

// A view's plug was embedded or let go, or a view was opened or closed: the windows above each plug are looked up
// again and each view's sight is decided anew.
void lookAgain();

} // namespace qb::webhelper
