// The message thread's side of the abuse tests while audio runs: sets a plugin's parameters at random, each inside a
// gesture, as an editor does. Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <random>

namespace qbtest
{
class MessageThreadTweaks
{
public:
    MessageThreadTweaks(const juce::Array<juce::AudioProcessorParameter*>& parameters, std::uint32_t seed)
        : params(parameters)
        , rng(seed)
    {
    }

    // Sets one parameter, chosen at random, to a random value.
    void once()
    {
        auto* p = params[static_cast<int>(rng() % static_cast<unsigned>(params.size()))];
        p->beginChangeGesture();
        p->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
        p->endChangeGesture();
        ++count;
    }

    std::uint64_t count = 0;

private:
    juce::Array<juce::AudioProcessorParameter*> params;
    std::mt19937 rng;
};
} // namespace qbtest
