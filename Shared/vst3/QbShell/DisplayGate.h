// qb::displayGate: the plugin opens no connection to the X display until an editor is asked for. A headless host
// (an offline export, a render server, a scan) loads, runs, saves and restores the plugin without a display, and a
// display it happens to reach (another session's ":0") is never touched.
//
// JUCE's VST3 wrapper starts a message thread when the first instance is made, and that thread sets up JUCE's window
// system at once, which connects to $DISPLAY (or ":0"). In the VST3 binary the X library's loading is routed through
// mayLoadXLibrary (Vst3/NoDisplayUntilEditor.cpp): refused, JUCE's window system starts without a display. The first
// editor then lets it load, and sets JUCE's window system up again with the display. Other binaries (the app, the LV2
// bundle, the tests) never refuse, so for them allowForEditor does nothing.
#pragma once

namespace qb::displayGate
{
// Whether an X library may be loaded now; a refusal is remembered. Any thread (the loader's caller).
bool mayLoadXLibrary() noexcept;

// Called before an editor is made (message thread): from now on the X libraries load, and a window system that JUCE
// set up without it is set up again.
void allowForEditor();
} // namespace qb::displayGate
