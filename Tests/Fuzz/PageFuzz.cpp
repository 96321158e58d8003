// Fuzzes the page's events into the editor: any text reaching the web view's event handler, as the helper passes on
// what the page posts (JSON of { "id", "payload" }; the editor listens to "qb"). Rules: nothing crashes or trips a
// sanitizer, and whatever arrives, every parameter stays a number within its range and the page's text within its
// bound.
#include "FuzzSupport.h"

#include "QbShell/ShellEditor.h"

#include <cstdint>
#include <memory>

namespace
{
struct StandIn : qb::WebBrowserComponent::PageStandIn
{
    void pageScript(const juce::String&) override {}
};

struct Fixture
{
    std::unique_ptr<qb::ShellProcessor> proc = std::make_unique<qb::ShellProcessor>();
    std::unique_ptr<qb::ShellEditor> editor;
    StandIn page;
    qb::WebBrowserComponent* view = nullptr;

    Fixture()
    {
        proc->stopTimer();
        proc->prepareToPlay(48000.0, 64);
        editor = std::make_unique<qb::ShellEditor>(*proc);
        editor->stopTimer();
        view = dynamic_cast<qb::WebBrowserComponent*>(editor->getChildComponent(0));
        if (view == nullptr) qbfuzz::fail("the editor has no web view");
        view->setPageStandIn(&page);
        view->handlePageEvent(R"({"id":"qb","payload":{"t":"ready"}})");
    }
};

Fixture* fixture = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qbfuzz::initialiseJuce();
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fixture->view->handlePageEvent(juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    // The state push the editor's timer makes, with whatever the message left behind.
    fixture->editor->sendState(true);

    auto& proc = *fixture->proc;
    for (size_t i = 0; i < proc.config.params.size(); ++i)
    {
        const auto& spec = proc.config.params[i];
        const float v = proc.rawParams[i]->load();
        if (!(v >= spec.min && v <= spec.max)) qbfuzz::fail("a parameter left its range:", spec.id);
    }
    const juce::ScopedLock lock(proc.uiLock);
    if (proc.uiText.length() > qb::ShellProcessor::maxUiTextLength) qbfuzz::fail("the page's text outgrew its bound");
    return 0;
}
