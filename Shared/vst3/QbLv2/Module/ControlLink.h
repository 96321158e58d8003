// qb::lv2::ControlLink: the UI's side of the control ports. The host owns the parameter values; this keeps the
// processor's parameters and the host's control inputs in step, in both directions, without sending either back where
// it came from:
// - a parameter changed on the page (a knob turned) goes to the host through its write function, and its gestures as
//   ui:touch when the host offers it (the host records automation; run() then takes the value from the port);
// - a control value from the host (port_event: automation, a preset, a value set while the host is not running the
//   plugin) sets the parameter, quietly: it is not written back to the host.
//
// Threads: constructed, called and destroyed on the host's UI thread, which is JUCE's message thread while the UI
// lives (see Ui.cpp). Parameter changes notified on another thread (a state restored on the host's non-realtime
// thread) are the plugin's own bookkeeping, not edits, and are not passed on.
#pragma once

#include "QbLv2/Ports.h"
#include "QbShell/ShellProcessor.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <vector>

namespace qb::lv2
{
class ControlLink : private juce::AudioProcessorParameter::Listener
{
public:
    // touch may be null (the host offers no ui:touch).
    ControlLink(ShellProcessor& processor, const Ports& ports, LV2UI_Write_Function write, LV2UI_Controller controller,
                const LV2UI_Touch* touch);
    ~ControlLink() override;

    // The host's value of a port (LV2UI_Descriptor::port_event). Taken only for a control input in format 0 (one
    // float): a value that is not a finite number, or that the parameter already holds, is ignored; others are limited
    // to the parameter's range. The parameter then holds exactly that plain value (the processing frame and the page
    // read it), even where its curved range cannot give it back from a normalised value.
    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);

private:
    void parameterValueChanged(int index, float normalised) override;
    void parameterGestureChanged(int index, bool starting) override;

    ShellProcessor& processor;
    const Ports& ports;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    std::vector<juce::RangedAudioParameter*> watched; // by host parameter index (null: none by that id)
    bool fromHost = false;                            // while a host value is being set: nothing goes to the host
};
} // namespace qb::lv2
