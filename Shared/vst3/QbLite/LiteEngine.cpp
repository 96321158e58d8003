/*
 * Wraps a full engine so the shell can drive it with a Lite product's values. Each call that takes
 * a value array first expands it through the Lite table into a full-size array. Every other call
 * goes unchanged to the owned inner engine. process and idle reuse their own arrays, which the
 * constructor sizes from the table's fixed list, while tailSeconds and latencyHint build a fresh
 * array on each call.
 */
#include "QbLite/LiteEngine.h"

#include <utility>

namespace qb
{
LiteEngine::LiteEngine(Lite table, std::unique_ptr<Engine> innerEngine)
    : lite(std::move(table))
    , inner(std::move(innerEngine))
    , values(lite.fixed.size(), 0.0f)
    , idleValues(lite.fixed.size(), 0.0f)
{
    jassert(inner != nullptr);
}

LiteEngine::~LiteEngine() = default;

void LiteEngine::prepare(double sampleRate, int maxBlockSize, int numChannels)
{
    inner->prepare(sampleRate, maxBlockSize, numChannels);
}

void LiteEngine::process(juce::AudioBuffer<float>& buffer, const float* liteValues, const HostInfo& host)
{
    // build writes fixed first, so every entry of values is overwritten each block; the array is
    // reused rather than allocated on the audio thread.
    lite.build(liteValues, values.data());
    inner->process(buffer, values.data(), host);
}

double LiteEngine::tailSeconds(const float* liteValues) const
{
    std::vector<float> full(lite.fixed.size());
    lite.build(liteValues, full.data());
    return inner->tailSeconds(full.data());
}

int LiteEngine::latencySamples() const
{
    return inner->latencySamples();
}

int LiteEngine::latencyHint(const float* liteValues)
{
    std::vector<float> full(lite.fixed.size());
    lite.build(liteValues, full.data());
    return inner->latencyHint(full.data());
}

void LiteEngine::idle(const float* liteValues)
{
    lite.build(liteValues, idleValues.data());
    inner->idle(idleValues.data());
}

bool LiteEngine::levelsSince(std::int64_t& cursor, Levels& out) const noexcept
{
    return inner->levelsSince(cursor, out);
}

void LiteEngine::report(juce::DynamicObject& out)
{
    inner->report(out);
}

void LiteEngine::setSidechain(const float* left, const float* right)
{
    inner->setSidechain(left, right);
}

void LiteEngine::message(const juce::var& msg)
{
    inner->message(msg);
}

juce::String LiteEngine::saveState()
{
    return inner->saveState();
}

void LiteEngine::restoreState(const juce::String& text)
{
    inner->restoreState(text);
}
} // namespace qb
