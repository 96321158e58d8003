// Fuzzes the state block restore of the product's processor (the path of the VST3 setState, the LV2 state, the app's
// "Load state" and settings file, and qbcomp --state). Rules: nothing crashes or trips a sanitizer; a refused block
// changes nothing (the next save is the same bytes); an accepted block leaves a processor whose save restores and saves
// again to the same bytes, and whose sound is finite.
#include "FuzzSupport.h"

#include "QbShell/ShellProcessor.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
juce::MemoryBlock save(qb::ShellProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

struct Fixture
{
    std::unique_ptr<qb::ShellProcessor> proc;
    juce::MemoryBlock pristine;
    juce::AudioBuffer<float> audio{2, 64};
    juce::MidiBuffer midi;

    Fixture()
    {
        proc = std::make_unique<qb::ShellProcessor>();
        proc->stopTimer();
        proc->prepareToPlay(48000.0, 64);
        pristine = save(*proc);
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
    auto& proc = *fixture->proc;
    const auto before = save(proc);
    const auto refusal = proc.restoreState(data, static_cast<int>(size));
    const auto after = save(proc);
    if (refusal.isNotEmpty())
    {
        if (after != before) qbfuzz::fail("a refused block changed the state:", refusal);
        return 0;
    }

    // What was accepted saves to a block that restores to itself.
    const auto again = proc.restoreState(after.getData(), static_cast<int>(after.getSize()));
    if (again.isNotEmpty()) qbfuzz::fail("the save after an accepted block is refused:", again);
    if (save(proc) != after) qbfuzz::fail("the save after an accepted block does not come back the same");

    for (size_t i = 0; i < proc.config.params.size(); ++i)
    {
        const auto& spec = proc.config.params[i];
        const float v = proc.rawParams[i]->load();
        if (!(v >= spec.min && v <= spec.max)) qbfuzz::fail("a parameter left its range:", spec.id);
    }

    auto& audio = fixture->audio;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i) audio.setSample(c, i, std::sin(0.05f * (float)(i + 7 * c)));
    proc.processBlock(audio, fixture->midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(audio.getSample(c, i))) qbfuzz::fail("non-finite output after an accepted block");

    // The next input starts from the defaults.
    if (proc.restoreState(fixture->pristine.getData(), static_cast<int>(fixture->pristine.getSize())).isNotEmpty())
        qbfuzz::fail("the pristine state is refused");
    return 0;
}
