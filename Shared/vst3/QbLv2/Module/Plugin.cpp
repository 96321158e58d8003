// The LV2 plugin: LV2's C entry points around qb::lv2::Instance, and the instance itself.
#include "QbLv2/Module/Instance.h"
#include "QbLv2/Module/PortValue.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qb::lv2
{
namespace
{
constexpr int defaultMaxBlock = 4096;    // when the host announces no maximum
constexpr int largestMaxBlock = 1 << 16; // a larger announced maximum is taken as this (blocks are cut to it)
constexpr double lowestRate = 1000.0, highestRate = 768000.0;

// A level in dB, held to a meter port's range (silence shows as its lowest value).
float meterDb(float linear, const MeterPort& port) noexcept
{
    // Non-positive levels, where log10 has no value, read as the port minimum. For example, linear
    // 0.5 gives about -6.02 dB, which is then held within [min, max].
    const float db = linear > 0.0f ? 20.0f * std::log10(linear) : port.min;
    return db < port.min ? port.min : (db > port.max ? port.max : db);
}

// Scans the null-terminated feature list for a URI and returns its data cast to T. A null list or
// no match gives nullptr. The caller picks a T that matches the feature.
template <typename T>
const T* feature(const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return static_cast<const T*>((*f)->data);
    return nullptr;
}

// The announced maximum block length from the instantiation options, or 0.
int announcedMaxBlock(const LV2_Feature* const* features, const LV2_URID_Map& map)
{
    const auto* options = feature<LV2_Options_Option>(features, LV2_OPTIONS__options);
    if (options == nullptr) return 0;
    const auto maxKey = map.map(map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map.map(map.handle, LV2_ATOM__Int);
    // The options array ends at an entry with key 0 and a null value. Only an Int atom of exactly
    // 32 bits counts; a maximum given in another type is passed over.
    for (auto o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == maxKey && o->type == intType && o->size == sizeof(std::int32_t) && o->value != nullptr)
        {
            std::int32_t v = 0;
            std::memcpy(&v, o->value, sizeof v);
            // The value may be zero or negative; the constructor treats anything not above 0 as
            // unannounced.
            return v;
        }
    return 0;
}

// A state block stored by earlier releases of this plugin: "<size>.<JUCE's base-64 text>". Refused (false) unless the
// size is a plain decimal number that the text can hold, so no stored text can make a huge or negative allocation.
bool decodeLegacyState(const char* text, size_t length, juce::MemoryBlock& block)
{
    const char* dot = static_cast<const char*>(std::memchr(text, '.', length));
    // The size needs 1 to 9 digits, so it is at most 999,999,999 and the decimal accumulation
    // cannot overflow size_t.
    if (dot == nullptr || dot == text || dot - text > 9) return false;
    size_t size = 0;
    for (const char* c = text; c < dot; ++c)
    {
        if (*c < '0' || *c > '9') return false;
        size = size * 10 + static_cast<size_t>(*c - '0');
    }
    // The number of characters after the dot.
    const size_t encoded = length - static_cast<size_t>(dot + 1 - text);
    // Base 64 carries 6 bits per character. For example, 12 encoded characters hold at most 9
    // bytes, so a claimed size above 10 is refused.
    if (size == 0 || size > encoded * 6 / 8 + 1) return false;
    // The whole text, size prefix included, goes to JUCE's decoder, which reads that
    // "<size>.<data>" form itself.
    return block.fromBase64Encoding(juce::String::fromUTF8(text, static_cast<int>(length)));
}
} // namespace

bool Instance::acceptsRate(double sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate >= lowestRate && sampleRate <= highestRate;
}

// The shell initializer uses the comma operator to set JUCE's current wrapper type to LV2 before
// make_unique builds the processor, so the processor's constructor already sees that type.
Instance::Instance(double sampleRate, const LV2_Feature* const* features)
    : shell((juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2,
             std::make_unique<ShellProcessor>()))
    , ports(portsOf(shell->config))
    , rate(sampleRate)
{
    // The host's values arrive through the ports in run(), the latency through the latency port: the processor's
    // own timer (which follows the latency for JUCE's hosts) has nothing to do here.
    shell->stopTimer();
    const auto& c = shell->config;
    // Throwing here reaches instantiate's catch, which answers the host with a null handle.
    if (c.midiEffect || c.instrument || c.wantsMidi || c.sidechain)
        throw std::runtime_error("this LV2 plugin carries only a stereo effect without side-chain and MIDI");

    int announced = 0;
    // Without urid:map every URID stays 0. saveState and restoreState then answer
    // LV2_STATE_ERR_NO_FEATURE, and the block length falls back to the default.
    if (const auto* map = feature<LV2_URID_Map>(features, LV2_URID__map))
    {
        stateKey = map->map(map->handle, JucePlugin_LV2URI "#state");
        legacyStateKey = map->map(map->handle, JucePlugin_LV2URI ":StateString");
        chunkType = map->map(map->handle, LV2_ATOM__Chunk);
        stringType = map->map(map->handle, LV2_ATOM__String);
        announced = announcedMaxBlock(features, *map);
    }
    // For example, an announced 1,000,000 becomes 65536, and 0 or a negative value gives 4096.
    maxBlockLength = announced > 0 ? juce::jmin(announced, largestMaxBlock) : defaultMaxBlock;

    // One slot per control port, null until the host connects it; takePortValues skips unconnected
    // slots.
    controls.assign(ports.controlParam.size(), nullptr);
    lastPort.resize(ports.controlParam.size());
    // lastPort starts at the processor's current raw values, so run stores a port value only when
    // it differs from what the processor already holds.
    for (size_t k = 0; k < lastPort.size(); ++k)
        lastPort[k] = shell->rawParams[static_cast<size_t>(ports.controlParam[k])]->load();
    // The meters show their rest value until the engine reports a first record.
    for (std::uint32_t m = 0; m < Ports::meterCount; ++m) meterValues[m] = Ports::meterPorts[m].rest;
    if (ports.bypassParam >= 0)
        lastEnabled = enabledFromBypass(shell->rawParams[static_cast<size_t>(ports.bypassParam)]->load());

    // work is sized once here, so run can process pieces of up to maxBlockLength without
    // allocating.
    work.setSize(2, maxBlockLength);
    shell->setRateAndBufferSizeDetails(rate, maxBlockLength);
    shell->prepareToPlay(rate, maxBlockLength);
}

Instance::~Instance() = default;

void Instance::connectPort(std::uint32_t port, void* data) noexcept
{
    switch (port)
    {
        case Ports::audioInLeft:
            audioIn[0] = static_cast<const float*>(data);
            return;
        case Ports::audioInRight:
            audioIn[1] = static_cast<const float*>(data);
            return;
        case Ports::audioOutLeft:
            audioOut[0] = static_cast<float*>(data);
            return;
        case Ports::audioOutRight:
            audioOut[1] = static_cast<float*>(data);
            return;
        default:
            break;
    }
    // Control ports sit in the consecutive range from firstControl. The enabled port is accepted
    // only when the plugin has a bypass parameter, and any other port number is ignored.
    if (port >= Ports::firstControl && port < Ports::firstControl + controls.size())
        controls[port - Ports::firstControl] = static_cast<const float*>(data);
    else if (ports.bypassParam >= 0 && port == ports.enabled)
        enabled = static_cast<const float*>(data);
    else if (port == ports.latency)
        latency = static_cast<float*>(data);
    else if (port >= ports.firstMeter && port < ports.firstMeter + Ports::meterCount)
        meters[port - ports.firstMeter] = static_cast<float*>(data);
}

void Instance::activate()
{
    shell->prepareToPlay(rate, maxBlockLength);
}

void Instance::takePortValues() noexcept
{
    for (size_t k = 0; k < controls.size(); ++k)
    {
        if (controls[k] == nullptr) continue;
        const float v = *controls[k];
        // Exact comparison against the last taken value. An unchanged port causes no store, so a
        // restored state or a UI-set value stays until the host actually moves that port.
        if (v == lastPort[k]) continue;
        lastPort[k] = v;
        const auto index = static_cast<size_t>(ports.controlParam[k]);
        float plain = 0.0f;
        // A value plainFromPort refuses leaves the raw parameter unchanged, while lastPort already
        // records it, so the same value is not tried again.
        if (plainFromPort(shell->config.params[index], v, plain))
            shell->rawParams[index]->store(plain, std::memory_order_relaxed);
    }
    // enabled is only connected when bypassParam is valid, so the bypassParam index is in range
    // here.
    if (enabled != nullptr && *enabled != lastEnabled)
    {
        lastEnabled = *enabled;
        if (std::isfinite(lastEnabled))
            shell->rawParams[static_cast<size_t>(ports.bypassParam)]->store(bypassFromEnabled(lastEnabled),
                                                                            std::memory_order_relaxed);
    }
}

void Instance::run(std::uint32_t frames) noexcept
{
    takePortValues();

    // channels point into work once; each piece reuses the start of that same buffer.
    float* channels[2] = {work.getWritePointer(0), work.getWritePointer(1)};
    // For example, 10000 frames with a 4096 maximum run as pieces of 4096, 4096 and 1808.
    for (std::uint32_t done = 0; done < frames;)
    {
        const auto n =
            static_cast<int>(juce::jmin<std::uint32_t>(frames - done, static_cast<std::uint32_t>(maxBlockLength)));
        // An unconnected input reads as silence; an unconnected output is simply not copied to.
        for (int c = 0; c < 2; ++c)
        {
            if (audioIn[c] != nullptr)
                std::memcpy(channels[c], audioIn[c] + done, sizeof(float) * static_cast<size_t>(n));
            else
                std::memset(channels[c], 0, sizeof(float) * static_cast<size_t>(n));
        }
        // A view of the first n samples: refers to the work buffer, allocates nothing.
        juce::AudioBuffer<float> block(channels, 2, n);
        // midi is never filled, so the processor always sees an empty MIDI buffer.
        shell->processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            if (audioOut[c] != nullptr)
                std::memcpy(audioOut[c] + done, channels[c], sizeof(float) * static_cast<size_t>(n));
        done += static_cast<std::uint32_t>(n);
    }

    // A negative latency from the engine is reported as 0.
    if (latency != nullptr) *latency = static_cast<float>(juce::jmax(0, shell->engine->latencySamples()));

    Engine::Levels levels;
    // levelsSince advances levelCursor past the records it folds. A false result means there are
    // no new records, and the previous meter values are written out again.
    if (shell->engine->levelsSince(levelCursor, levels))
    {
        meterValues[Ports::levelIn] = meterDb(levels.inPeak, Ports::meterPorts[Ports::levelIn]);
        meterValues[Ports::levelOut] = meterDb(levels.outPeak, Ports::meterPorts[Ports::levelOut]);
        const auto& gr = Ports::meterPorts[Ports::gainReduction];
        // Gain reduction is taken as it is and only held to the meter's range, with no dB
        // conversion.
        meterValues[Ports::gainReduction] = juce::jlimit(gr.min, gr.max, levels.gainReduction);
    }
    for (std::uint32_t m = 0; m < Ports::meterCount; ++m)
        if (meters[m] != nullptr) *meters[m] = meterValues[m];
}

LV2_State_Status Instance::saveState(LV2_State_Store_Function store, LV2_State_Handle handle)
{
    // stateKey stays 0 when the host offered no urid:map.
    if (stateKey == 0) return LV2_STATE_ERR_NO_FEATURE;
    juce::MemoryBlock block;
    shell->getStateInformation(block);
    if (block.isEmpty()) return LV2_STATE_ERR_UNKNOWN;

    // The block carries the parameter tree's values; the values run() took from the ports since are newer. They are
    // written into the block, not into the tree (which this thread must not touch while the editor runs).
    static const juce::Identifier idProperty{"id"}, valueProperty{"value"};
    // A block that does not parse as XML is stored unchanged.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize())))
    {
        bool changed = false;
        // Each PARAM element is matched by id against config.params; the inner break stops at the
        // first match.
        for (auto* element : xml->getChildWithTagNameIterator("PARAM"))
            for (size_t i = 0; i < shell->config.params.size(); ++i)
                if (element->getStringAttribute(idProperty) == shell->config.params[i].id)
                {
                    const float taken = shell->rawParams[i]->load();
                    // Exact float comparison: an equal value leaves the element and its text
                    // untouched.
                    if (static_cast<float>(element->getDoubleAttribute(valueProperty)) == taken) break;
                    // Written as the tree writes a value.
                    element->setAttribute(valueProperty, juce::var(static_cast<double>(taken)).toString());
                    changed = true;
                    break;
                }
        if (changed)
        {
            // The block is rebuilt only when a value changed, so an unchanged state is stored byte
            // for byte as getStateInformation produced it.
            block.reset();
            juce::AudioProcessor::copyXmlToBinary(*xml, block);
        }
    }
    // The chunk is flagged as plain bytes with no pointers and as portable, so the host may copy
    // it and move it between machines.
    return store(handle, stateKey, block.getData(), block.getSize(), chunkType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Instance::restoreState(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (stateKey == 0) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    juce::MemoryBlock legacy;
    // The current key is tried first, and the legacy string key only when the current one is
    // absent.
    const void* data = retrieve(handle, stateKey, &size, &type, &flags);
    if (data != nullptr)
    {
        if (type != chunkType) return LV2_STATE_ERR_BAD_TYPE;
    }
    else if ((data = retrieve(handle, legacyStateKey, &size, &type, &flags)) != nullptr)
    {
        if (type != stringType) return LV2_STATE_ERR_BAD_TYPE;
        // The stored text may or may not carry its terminating zero.
        const auto* text = static_cast<const char*>(data);
        // strnlen bounds the scan to size, so a text without its terminating zero is not read
        // past.
        const size_t length = ::strnlen(text, size);
        if (!decodeLegacyState(text, length, legacy)) return LV2_STATE_ERR_UNKNOWN;
        // data now points into legacy, which lives until this function returns.
        data = legacy.getData();
        size = legacy.getSize();
    }
    else
        return LV2_STATE_ERR_NO_PROPERTY;

    // The shell's restoreState takes an int size, so a larger block is refused rather than
    // truncated.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return LV2_STATE_ERR_UNKNOWN;
    // A non-empty string from the shell's restoreState counts as failure.
    if (shell->restoreState(data, static_cast<int>(size)).isNotEmpty()) return LV2_STATE_ERR_UNKNOWN;

    // The parameters took the stored values through their normalised form, which may land a float step off on a
    // curved range (and the tree then holds that value). The processing frame gets the stored values themselves, as
    // the ports would give them, and the tree keeps them, so the next save gives back the stored block.
    static const juce::Identifier idProperty{"id"}, valueProperty{"value"};
    // The stored block is parsed again to correct the values the tree has just taken.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(data, static_cast<int>(size)))
        for (const auto* stored : xml->getChildWithTagNameIterator("PARAM"))
        {
            const auto id = stored->getStringAttribute(idProperty);
            const auto spec = std::find_if(shell->config.params.begin(), shell->config.params.end(),
                                           [&](const ParamSpec& p) { return p.id == id; });
            float plain = 0.0f;
            // Skips unknown ids, elements without a value, and values plainFromPort refuses.
            if (spec == shell->config.params.end() || !stored->hasAttribute(valueProperty) ||
                !plainFromPort(*spec, static_cast<float>(stored->getDoubleAttribute(valueProperty)), plain))
                continue;
            auto element = shell->tree.state.getChildWithProperty(idProperty, id);
            // The tree element gets back the stored text only when plainFromPort kept the value
            // unchanged; a value it altered leaves the tree's own value in place.
            if (plain == static_cast<float>(stored->getDoubleAttribute(valueProperty)) && element.isValid())
                element.setProperty(valueProperty, stored->getStringAttribute(valueProperty), nullptr);
            // The raw value receives the plain value in every accepted case, whether or not the
            // tree element was updated.
            shell->rawParams[static_cast<size_t>(spec - shell->config.params.begin())]->store(plain);
        }
    return LV2_STATE_SUCCESS;
}
} // namespace qb::lv2

// ---- LV2's C interface ----
namespace
{
using qb::lv2::Instance;

Instance* self(LV2_Handle h)
{
    return static_cast<Instance*>(h);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    if (!Instance::acceptsRate(rate)) return nullptr;
    try
    {
        // Any exception during construction, including the configuration check, yields a null
        // handle, which tells the host that instantiation failed.
        return new Instance(rate, features);
    }
    catch (...)
    {
        return nullptr;
    }
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                      const LV2_Feature* const*)
{
    try
    {
        // No exception may cross the C boundary, so each one is reported to the host as an unknown
        // error.
        return self(h)->saveState(store, handle);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t,
                         const LV2_Feature* const*)
{
    try
    {
        return self(h)->restoreState(retrieve, handle);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* extensionData(const char* uri)
{
    // Only the state interface is offered, and being static its address stays valid for as long as
    // the host holds it.
    static const LV2_State_Interface state{save, restore};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

// The slots follow LV2_Descriptor's order: URI, instantiate, connect_port, activate, run,
// deactivate (nothing to do), cleanup (deletes the instance) and extension_data.
const LV2_Descriptor descriptor{JucePlugin_LV2URI,
                                instantiate,
                                [](LV2_Handle h, std::uint32_t port, void* data) { self(h)->connectPort(port, data); },
                                [](LV2_Handle h) { self(h)->activate(); },
                                [](LV2_Handle h, std::uint32_t frames) { self(h)->run(frames); },
                                [](LV2_Handle) {},
                                [](LV2_Handle h) { delete self(h); },
                                extensionData};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    // The library holds a single plugin, at index 0.
    return index == 0 ? &descriptor : nullptr;
}
