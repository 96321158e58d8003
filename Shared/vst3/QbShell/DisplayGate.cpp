#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // JUCE's XWindowSystem, to set it up again once the display is wanted
#include "QbShell/DisplayGate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace qb::displayGate
{
namespace
{
std::atomic<bool> editorWanted{false};
std::atomic<bool> refused{false};
} // namespace

bool mayLoadXLibrary() noexcept
{
    if (editorWanted.load()) return true;
    refused.store(true);
    return false;
}

void allowForEditor()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (editorWanted.exchange(true) || !refused.load()) return;
    // JUCE's window system was made while the X library could not load: it has no display and would never get one.
    // Deleting it (with JUCE's table of X functions) lets the next use make it afresh, on this thread, with the
    // display. Nothing holds the old one: without a display it made no windows and watched no connection.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        windowSystem != nullptr && !windowSystem->isX11Available())
    {
        juce::XWindowSystem::deleteInstance();
        // JUCE's list of screens may have been read from the display-less one.
        const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays()).refresh();
    }
}
} // namespace qb::displayGate
