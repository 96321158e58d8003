// The LV2 UI: the plugin's own editor (qb::ShellEditor and its page) in an X11 window inside the host's, reaching the
// processor through instance access.
//
// Threads. Every call of the UI (instantiate, port_event, idle, resize, cleanup) comes from the host's UI thread. That
// thread is JUCE's message thread while the UI lives: the UI makes it so on each call and runs JUCE's pending
// messages (timers, window events, the web view helper's messages) from idle. The editor then works as in the other
// formats: it reads the processor's published values (atomics) and its page text (under its lock); it never touches
// the audio thread's state.
//
// Where UI and plugin meet. The host owns the parameter values (the control ports); ControlLink keeps the parameters
// and the ports in step on this thread:
// - a knob turned on the page sets the JUCE parameter; the link writes the new value to the control port through the
//   host (write_function; the host records automation, and run() takes the value from the port).
// - host automation, presets and values set by the host reach the control ports, and run() takes them into the
//   processor while the host runs the plugin; the host also tells this UI (port_event), and the link sets the
//   parameter from it without writing it back, so the page follows the host even while the plugin is not run (a
//   stopped host, a preset loaded offline).
#include "QbLv2/Module/ControlLink.h"
#include "QbLv2/Module/Instance.h"

#include "QbShell/ShellEditor.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace juce
{
// JUCE's Linux message loop: runs one pending message or window event (see juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace qb::lv2
{
namespace
{
template <typename T>
T* uiFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return static_cast<T*>((*f)->data);
    return nullptr;
}

void runPendingMessages()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}
} // namespace

class Ui : private juce::ComponentListener
{
public:
    Ui(Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent,
       const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn)
        : instance(instanceIn)
        , hostResize(resizeIn)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        auto& processor = instance.processor();
        editor.reset(dynamic_cast<ShellEditor*>(processor.createEditorIfNeeded()));
        if (editor == nullptr) throw std::runtime_error("the processor made no editor");

        window.setOpaque(true);
        window.addAndMakeVisible(*editor);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addToDesktop(0, parent);
        window.setVisible(true);
        editor->addComponentListener(this);
        link = std::make_unique<ControlLink>(processor, instance.portLayout(), writeIn, controllerIn, touchIn);
        tellHostTheSize();
    }

    ~Ui() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        link.reset();
        editor->removeComponentListener(this);
        window.removeChildComponent(editor.get());
        editor.reset();
        window.removeFromDesktop();
    }

    LV2UI_Widget widget() { return reinterpret_cast<LV2UI_Widget>(window.getWindowHandle()); }

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        link->portEvent(port, size, format, buffer);
    }

    int idle()
    {
        runPendingMessages();
        return 0;
    }

    // The host asks for a size: the editor takes the nearest its limits allow (it keeps its proportions).
    int resize(int width, int height)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        editor->setBoundsConstrained({0, 0, width, height});
        return 0;
    }

private:
    void componentMovedOrResized(juce::Component&, bool, bool wasResized) override
    {
        if (!wasResized) return;
        window.setSize(editor->getWidth(), editor->getHeight());
        tellHostTheSize();
    }

    void tellHostTheSize()
    {
        if (hostResize != nullptr && hostResize->ui_resize != nullptr)
            hostResize->ui_resize(hostResize->handle, window.getWidth(), window.getHeight());
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    Instance& instance;
    const LV2UI_Resize* hostResize;
    juce::Component window; // the X11 window inside the host's
    std::unique_ptr<ShellEditor> editor;
    std::unique_ptr<ControlLink> link;
};
} // namespace qb::lv2

// ---- LV2's C interface for UIs ----
namespace
{
using qb::lv2::Ui;

LV2UI_Handle instantiateUi(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                           LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    using qb::lv2::uiFeature;
    auto* instance = static_cast<qb::lv2::Instance*>(uiFeature<void>(features, LV2_INSTANCE_ACCESS_URI));
    void* parent = uiFeature<void>(features, LV2_UI__parent);
    if (instance == nullptr || parent == nullptr) return nullptr;
    try
    {
        auto* ui = new Ui(*instance, write, controller, parent, uiFeature<const LV2UI_Resize>(features, LV2_UI__resize),
                          uiFeature<const LV2UI_Touch>(features, LV2_UI__touch));
        *widget = ui->widget();
        return ui;
    }
    catch (...)
    {
        return nullptr;
    }
}

const void* uiExtensionData(const char* uri)
{
    static const LV2UI_Idle_Interface idle{[](LV2UI_Handle h) { return static_cast<Ui*>(h)->idle(); }};
    static const LV2UI_Resize resize{nullptr, [](LV2UI_Feature_Handle h, int width, int height)
                                     { return static_cast<Ui*>(h)->resize(width, height); }};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize;
    return nullptr;
}

const LV2UI_Descriptor uiDescriptor{
    JucePlugin_LV2URI "#ui", instantiateUi, [](LV2UI_Handle h) { delete static_cast<Ui*>(h); },
    [](LV2UI_Handle h, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    { static_cast<Ui*>(h)->portEvent(port, size, format, buffer); },
    uiExtensionData};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index)
{
    return index == 0 ? &uiDescriptor : nullptr;
}
