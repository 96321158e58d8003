/*
 * Keeps the processor's parameters and the host's control ports in step from the UI side. The
 * constructor registers as a listener on each parameter it finds by id, and the destructor removes
 * those listeners. portEvent turns a host value into a plain value and sets the parameter while
 * fromHost is raised. The listener callbacks forward page edits and gestures to the host, and
 * fromHost keeps them silent for that change.
 */
#include "QbLv2/Module/ControlLink.h"

#include "QbLv2/Module/PortValue.h"

#include <cmath>
#include <cstring>

namespace qb::lv2
{
ControlLink::ControlLink(ShellProcessor& processorIn, const Ports& portsIn, LV2UI_Write_Function writeIn,
                         LV2UI_Controller controllerIn, const LV2UI_Touch* touchIn)
    : processor(processorIn)
    , ports(portsIn)
    , write(writeIn)
    , controller(controllerIn)
    , touch(touchIn)
{
    const auto& params = processor.config.params;
    // watched is indexed like config.params, so a parameter index picks its entry directly; ids
    // the tree lacks stay null and are never listened to.
    watched.assign(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i)
        if ((watched[i] = processor.tree.getParameter(params[i].id)) != nullptr) watched[i]->addListener(this);
}

ControlLink::~ControlLink()
{
    for (auto* parameter : watched)
        if (parameter != nullptr) parameter->removeListener(this);
}

void ControlLink::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
    const int index = ports.paramOfPort(port);
    if (index < 0 || static_cast<size_t>(index) >= watched.size() || watched[static_cast<size_t>(index)] == nullptr)
        return;
    float value = 0.0f;
    std::memcpy(&value, buffer, sizeof value);
    float plain = 0.0f;
    if (index == ports.bypassParam)
    {
        if (!std::isfinite(value)) return;
        plain = bypassFromEnabled(value);
    }
    else if (!plainFromPort(processor.config.params[static_cast<size_t>(index)], value, plain))
        return;

    auto* parameter = watched[static_cast<size_t>(index)];
    auto& raw = *processor.rawParams[static_cast<size_t>(index)];
    const float normalised = parameter->convertTo0to1(plain);
    // Exact float comparison: a value counts as new only when the parameter or the raw value
    // differs at all. If only raw differs, the parameter is left alone and only raw is stored.
    const bool parameterHolds = parameter->getValue() == normalised;
    if (parameterHolds && raw.load() == plain) return;
    if (!parameterHolds)
    {
        // Raises fromHost for the duration of the set, so parameterValueChanged sees it and writes
        // nothing back to the host.
        const juce::ScopedValueSetter<bool> quiet(fromHost, true);
        parameter->setValueNotifyingHost(normalised);
    }
    // The parameter took it through its normalised form, which may land a float step off on a curved range: the value
    // the processing frame and the page read is the host's own.
    raw.store(plain);
}

void ControlLink::parameterValueChanged(int index, float normalised)
{
    if (fromHost || !juce::MessageManager::getInstance()->isThisTheMessageThread()) return;
    const auto port = ports.portOfParam(index);
    if (port < 0 || static_cast<size_t>(index) >= watched.size()) return;
    float value = watched[static_cast<size_t>(index)]->convertFrom0to1(normalised);
    // The bypass parameter's port carries an enabled value, so the plain bypass value is converted
    // before it is written.
    if (index == ports.bypassParam) value = enabledFromBypass(value);
    write(controller, static_cast<std::uint32_t>(port), sizeof(float), 0, &value);
}

void ControlLink::parameterGestureChanged(int index, bool starting)
{
    if (fromHost || touch == nullptr || !juce::MessageManager::getInstance()->isThisTheMessageThread()) return;
    if (const auto port = ports.portOfParam(index); port >= 0)
        touch->touch(touch->handle, static_cast<std::uint32_t>(port), starting);
}
} // namespace qb::lv2
