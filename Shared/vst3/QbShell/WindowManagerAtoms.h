// qb::makeWindowManagerAtoms: JUCE looks up the window manager's atoms (WM_PROTOCOLS, _NET_WM_STATE, _MOTIF_WM_HINTS,
// ...) without creating them and then uses what it got: on a display where no window manager has made them, it sends
// requests naming atom None, and the server answers each with a BadAtom error. In a plugin those errors reach the
// host's error handler, and a host that leaves Xlib's default one exits on the first. Making the atoms exist first (as
// any window manager does) leaves JUCE nothing to get wrong.
//
// Message thread (or before main), before JUCE's windowing opens its connection to the display: it keeps what it finds
// then. The first call opens a connection of its own to $DISPLAY, through libX11 loaded at run time (as JUCE loads it),
// and keeps it while the process or the plugin is loaded; later calls do nothing. Nothing is done without a display or
// libX11, or when the display is not on this machine (a connection to another host may take long to fail).
#pragma once

namespace qb
{
void makeWindowManagerAtoms();
} // namespace qb
