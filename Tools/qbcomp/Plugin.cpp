/*
 * Drives the product's processor the way a host does and reads its state files. makePlugin builds
 * the processor with a given engine factory. setHostValue reaches a plain parameter value through
 * the host's normalised value. loadStateFile reads a bounded number of bytes and then validates
 * them with hostValuesOfState. That function restores the block into a fresh processor and reads
 * back every raw parameter value.
 */
#include "Plugin.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace qbcomp
{
std::unique_ptr<qb::ShellProcessor> makePlugin(const std::function<std::unique_ptr<qb::Engine>()>& lite)
{
    auto config = qb::describePlugin();
    // Replaces only the engine factory; every other part of the product's description is kept.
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
    // It walks outwards from the nearest normalised value, one representable float at a time in
    // each direction, for up to 64 steps. Each candidate is set and the processor's resulting
    // plain value is read back. The search stops once a candidate hits the value exactly, and the
    // best one found is set last.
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
    if (file.isDirectory()) return "is a folder";
    // Bounded before reading: a device or a pipe may never end, and a huge file is no state.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot be read";
    struct stat st
    {
    };
    // Only a regular file's size can be trusted before reading; devices and pipes are bounded by
    // the read loop instead.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto tooLarge = [&]
    { return "it is too large to be a state (a state holds at most " + juce::String(maxStateBytes) + " bytes)"; };
    if (regular && st.st_size > static_cast<off_t>(maxStateBytes))
    {
        ::close(fd);
        return tooLarge();
    }
    // One byte past the limit lets a stream that goes on be detected: filling the block means it
    // held more than a state can.
    block.setSize(maxStateBytes + 1);
    size_t got = 0;
    while (got < block.getSize())
    {
        const auto n = ::read(fd, static_cast<char*>(block.getData()) + got, block.getSize() - got);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
        {
            ::close(fd);
            return "cannot be read";
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > maxStateBytes) return tooLarge();
    block.setSize(got);
    std::vector<float> unused;
    // The values are discarded; the call serves only to check that the processor accepts the
    // block.
    if (const auto why = hostValuesOfState(block, engines, unused); why.isNotEmpty())
        return "not a state of this plugin: " + why;
    return {};
}

juce::String hostValuesOfState(const juce::MemoryBlock& block, const Engines& engines, std::vector<float>& values)
{
    // Each call builds its own processor, so the check leaves no other instance's state changed.
    auto plugin = makePlugin(engines.lite);
    // restoreState takes the size as an int.
    if (block.getSize() > static_cast<size_t>(std::numeric_limits<int>::max())) return "it is too large";
    if (const auto why = plugin->restoreState(block.getData(), static_cast<int>(block.getSize())); why.isNotEmpty())
        return why;
    values.clear();
    for (const auto* raw : plugin->rawParams) values.push_back(raw->load());
    return {};
}
} // namespace qbcomp
