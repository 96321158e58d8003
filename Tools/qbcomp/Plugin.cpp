#include "Plugin.h"

#include <cmath>
#include <limits>

namespace qbcomp
{
std::unique_ptr<qb::ShellProcessor> makePlugin(const std::function<std::unique_ptr<qb::Engine>()>& lite)
{
    auto config = qb::describePlugin();
    config.makeEngine = lite;
    auto plugin = std::make_unique<qb::ShellProcessor>(std::move(config));
    plugin->stopTimer();
    return plugin;
}

void setHostValue(qb::ShellProcessor& plugin, int hostIndex, float plain)
{
    auto* param = plugin.tree.getParameter(plugin.config.params[static_cast<size_t>(hostIndex)].id);
    const auto& raw = *plugin.rawParams[static_cast<size_t>(hostIndex)];
    const float nearest = param->convertTo0to1(plain);
    float best = nearest, bestError = std::numeric_limits<float>::infinity();
    float up = nearest, down = nearest;
    for (int step = 0; step < 64 && bestError > 0.0f; ++step)
    {
        for (const float candidate : {up, down})
        {
            param->setValueNotifyingHost(candidate);
            const float error = std::abs(raw.load() - plain);
            if (error < bestError)
            {
                best = candidate;
                bestError = error;
            }
        }
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
    }
    param->setValueNotifyingHost(best);
}

juce::String loadStateFile(const juce::File& file, const Engines& engines, juce::MemoryBlock& block)
{
    if (!file.existsAsFile()) return "no such file";
    if (!file.hasReadAccess() || !file.loadFileAsData(block)) return "cannot be read";
    std::vector<float> unused;
    if (const auto why = hostValuesOfState(block, engines, unused); why.isNotEmpty())
        return "not a state of this plugin: " + why;
    return {};
}

juce::String hostValuesOfState(const juce::MemoryBlock& block, const Engines& engines, std::vector<float>& values)
{
    auto plugin = makePlugin(engines.lite);
    if (block.getSize() > static_cast<size_t>(std::numeric_limits<int>::max())) return "it is too large";
    if (const auto why = plugin->restoreState(block.getData(), static_cast<int>(block.getSize())); why.isNotEmpty())
        return why;
    values.clear();
    for (const auto* raw : plugin->rawParams) values.push_back(raw->load());
    return {};
}
} // namespace qbcomp
