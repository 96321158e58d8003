// qb_lv2abuse: an LV2 plugin driven as a hostile host would, through lilv: the bundle is loaded from its folder, so any
// build of any LV2 plugin can be pointed at. For every sample rate x announced block size an instance is made,
// activated, run in calls of random length up to the announced one (zero-length ones among them) with the wild input
// of Abuse/AbuseSignals.h (NaN, infinities, +-1e30, subnormals, zeros) and every parameter set at random every 32
// frames (patch:Set events at their frames), deactivated, activated and run again, and freed; between runs its state is
// saved, mutated and restored through the plugin's own state interface. Every output sample must be finite and never
// subnormal, and the audio calls (run) must never allocate or free, except that with --juce-wrapper a run longer than
// the one before may (JUCE 7.0.5's LV2 wrapper resizes its buffer at the start of every run, and AudioBuffer::setSize,
// asked to keep the content, compares the new length with the current one rather than with what it holds, so it
// reallocates whenever a run is longer than the last; those runs are counted and reported). The locks a run takes are
// counted and reported; with --locks-per-run (and --locks-per-event) they must stay within that allowance. JUCE's LV2
// wrapper takes locks of its own in every run (its callback lock, the listener lists of each parameter it sets from an
// event, more after a state restore), so for this product the count is reported only; the processor's own processing
// takes none, which qb_abuse proves without a wrapper. A plugin without such a framework is held to --locks-per-run 0.
//
//   qb_lv2abuse [--long] [--seed N] [--juce-wrapper] [--locks-per-run N] [--locks-per-event N] BUNDLE_DIR PLUGIN_URI
#include "Abuse/AbuseRun.h"
#include "Abuse/AbuseSignals.h"
#include "Support/CallCounter.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t atomCapacity = 1 << 20;

int failures = 0;
void fail(const std::string& what)
{
    if (++failures <= 20) std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
}

// URIDs: a plain table; the plugin maps while it is made and restored, never while it runs.
std::vector<std::string> uris;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}
const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID urid)
{
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

struct Parameter
{
    LV2_URID urid = 0;
    std::string uri;
    float min = 0.0f, max = 1.0f;
};

// A stored state property, as the plugin handed it to the host.
struct Property
{
    std::uint32_t type = 0, flags = 0;
    std::vector<std::uint8_t> value;
};

class Host
{
public:
    Host(LilvWorld* w, const LilvPlugin* p)
        : world(w)
        , plugin(p)
    {
        map = {nullptr, mapUri};
        unmap = {nullptr, unmapUri};
        lv2_atom_forge_init(&forge, &map);
        atomFloat = mapUri(nullptr, LV2_ATOM__Float);
        atomInt = mapUri(nullptr, LV2_ATOM__Int);
        atomChunk = mapUri(nullptr, LV2_ATOM__Chunk);
        patchSet = mapUri(nullptr, LV2_PATCH__Set);
        patchProperty = mapUri(nullptr, LV2_PATCH__property);
        patchValue = mapUri(nullptr, LV2_PATCH__value);
        findParameters();
    }

    // Makes an instance for a rate and a largest block, with every port connected. False when the plugin refuses.
    bool make(double rate, int maxBlock)
    {
        sampleRate = static_cast<float>(rate);
        minBlock = 0;
        this->maxBlock = maxBlock;
        nominalBlock = maxBlock;
        options[0] = {LV2_OPTIONS_INSTANCE, 0,         mapUri(nullptr, LV2_PARAMETERS__sampleRate),
                      sizeof(float),        atomFloat, &sampleRate};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,       mapUri(nullptr, LV2_BUF_SIZE__minBlockLength),
                      sizeof(std::int32_t), atomInt, &minBlock};
        options[2] = {LV2_OPTIONS_INSTANCE, 0,       mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength),
                      sizeof(std::int32_t), atomInt, &this->maxBlock};
        options[3] = {LV2_OPTIONS_INSTANCE, 0,       mapUri(nullptr, LV2_BUF_SIZE_PREFIX "nominalBlockLength"),
                      sizeof(std::int32_t), atomInt, &nominalBlock};
        options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features[0] = {LV2_URID__map, &map};
        features[1] = {LV2_URID__unmap, &unmap};
        features[2] = {LV2_OPTIONS__options, options};
        features[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        for (int i = 0; i < 4; ++i) featureList[i] = &features[i];
        featureList[4] = nullptr;

        instance = lilv_plugin_instantiate(plugin, rate, featureList);
        if (instance == nullptr) return false;
        previousLength = maxBlock;

        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const auto count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(count), maxs(count), defs(count);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        controls.assign(count, 0.0f);
        automated.clear();
        audioPorts.clear();
        audioIn.clear();
        audioOut.clear();
        buffers.clear();
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio))
            {
                buffers.emplace_back(static_cast<size_t>(maxBlock) + 1, 0.0f);
                (isInput ? audioIn : audioOut).push_back(buffers.back().data());
                audioPorts.emplace_back(i, buffers.back().data());
                lilv_instance_connect_port(instance, i, buffers.back().data());
            }
            else if (lilv_port_is_a(plugin, port, atom))
            {
                auto& seq = isInput ? atomIn : atomOut;
                seq.assign(atomCapacity / 8, 0);
                lilv_instance_connect_port(instance, i, seq.data());
            }
            else if (lilv_port_is_a(plugin, port, control))
            {
                controls[i] = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
                lilv_instance_connect_port(instance, i, &controls[i]);
                if (isInput && std::isfinite(mins[i]) && std::isfinite(maxs[i]))
                    automated.push_back({i, mins[i], maxs[i]});
            }
            else
                lilv_instance_connect_port(instance, i, nullptr);
        }
        for (auto* n : {input, audio, control, atom}) lilv_node_free(n);
        return true;
    }

    void free()
    {
        if (instance != nullptr) lilv_instance_free(instance);
        instance = nullptr;
    }

    // One run of n frames: patch:Set events for every parameter at every 32nd frame, counted calls, checked output.
    // One host call of n frames. A plugin whose parameters are control ports is automated as a host does it at
    // 32-frame resolution: the call is split into runs of at most 32 frames with new control values before each.
    void run(int n, std::mt19937& rng, const std::string& where, const int lockAllowance[2])
    {
        if (!parameters.empty() || automated.empty())
        {
            runOnce(n, 0, rng, where, lockAllowance);
            return;
        }
        for (int done = 0; done < n || (n == 0 && done == 0); done += 32)
        {
            const int m = std::min(32, n - done);
            for (const auto& c : automated) controls[c.port] = std::uniform_real_distribution<float>(c.min, c.max)(rng);
            for (const auto& [port, buffer] : audioPorts) lilv_instance_connect_port(instance, port, buffer + done);
            runOnce(m, done, rng, where, lockAllowance);
            if (n == 0) break;
        }
        for (const auto& [port, buffer] : audioPorts) lilv_instance_connect_port(instance, port, buffer);
    }

    void runOnce(int n, int offset, std::mt19937& rng, const std::string& where, const int lockAllowance[2])
    {
        std::uint64_t events = 0;
        if (!atomIn.empty())
        {
            lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(atomIn.data()), atomCapacity);
            LV2_Atom_Forge_Frame seqFrame;
            lv2_atom_forge_sequence_head(&forge, &seqFrame, 0);
            for (int frame = 0; frame < std::max(n, 1); frame += 32)
                for (const auto& p : parameters)
                {
                    LV2_Atom_Forge_Frame objFrame;
                    lv2_atom_forge_frame_time(&forge, frame);
                    lv2_atom_forge_object(&forge, &objFrame, 0, patchSet);
                    lv2_atom_forge_key(&forge, patchProperty);
                    lv2_atom_forge_urid(&forge, p.urid);
                    lv2_atom_forge_key(&forge, patchValue);
                    lv2_atom_forge_float(&forge, std::uniform_real_distribution<float>(p.min, p.max)(rng));
                    lv2_atom_forge_pop(&forge, &objFrame);
                    ++events;
                }
            lv2_atom_forge_pop(&forge, &seqFrame);
        }
        if (!atomOut.empty())
        {
            auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
            out->atom.size = atomCapacity - sizeof(LV2_Atom);
            out->atom.type = atomChunk;
        }
        qbtest::CallCounts counts;
        {
            const qbtest::ArmedScope armed;
            lilv_instance_run(instance, static_cast<std::uint32_t>(n));
            counts = armed.counts();
        }
        ++runs;
        locks += counts.locks;
        const auto locksAllowed =
            static_cast<std::uint64_t>(lockAllowance[0]) + static_cast<std::uint64_t>(lockAllowance[1]) * events;
        const bool grew = n > previousLength;
        previousLength = n;
        if (counts.allocations + counts.frees > 0 && grew && toleratesWrapperGrowth)
        {
            ++wrapperGrowths;
            counts.allocations = counts.frees = 0;
        }
        if (counts.allocations + counts.frees > 0 || (lockAllowance[0] >= 0 && counts.locks > locksAllowed))
            fail(where + ": a run of " + std::to_string(n) + " frames allocated " + std::to_string(counts.allocations) +
                 ", freed " + std::to_string(counts.frees) + ", locked " + std::to_string(counts.locks));
        for (auto* out : audioOut)
            if (const auto bad = qbtest::outputFault(out + offset, n); !bad.empty())
            {
                fail(where + ": " + bad);
                return;
            }
    }

    // Saves the state through the plugin's interface; false when it has none.
    bool save(std::map<std::uint32_t, Property>& out)
    {
        const auto* iface = stateInterface();
        if (iface == nullptr) return false;
        out.clear();
        iface->save(
            lilv_instance_get_handle(instance),
            [](LV2_State_Handle h, std::uint32_t key, const void* value, size_t size, std::uint32_t type,
               std::uint32_t flags) -> LV2_State_Status
            {
                auto& props = *static_cast<std::map<std::uint32_t, Property>*>(h);
                const auto* bytes = static_cast<const std::uint8_t*>(value);
                props[key] = {type, flags, std::vector<std::uint8_t>(bytes, bytes + size)};
                return LV2_STATE_SUCCESS;
            },
            &out, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return true;
    }

    void restore(std::map<std::uint32_t, Property>& props)
    {
        if (const auto* iface = stateInterface())
            iface->restore(
                lilv_instance_get_handle(instance),
                [](LV2_State_Handle h, std::uint32_t key, size_t* size, std::uint32_t* type,
                   std::uint32_t* flags) -> const void*
                {
                    auto& all = *static_cast<std::map<std::uint32_t, Property>*>(h);
                    const auto it = all.find(key);
                    if (it == all.end()) return nullptr;
                    *size = it->second.value.size();
                    *type = it->second.type;
                    *flags = it->second.flags;
                    return it->second.value.data();
                },
                &props, 0, nullptr);
    }

    std::vector<float*> audioIn, audioOut;
    size_t automatedPorts() const { return automated.size(); }
    std::vector<Parameter> parameters;
    LilvInstance* instance = nullptr;
    std::uint64_t runs = 0, locks = 0, wrapperGrowths = 0;
    bool toleratesWrapperGrowth = false;
    int previousLength = 0;

private:
    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    }

    void findParameters()
    {
        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNode* minimum = lilv_new_uri(world, LV2_CORE__minimum);
        LilvNode* maximum = lilv_new_uri(world, LV2_CORE__maximum);
        LilvNodes* params = lilv_plugin_get_value(plugin, writable);
        LILV_FOREACH(nodes, i, params)
        {
            const LilvNode* node = lilv_nodes_get(params, i);
            Parameter p;
            p.uri = lilv_node_as_uri(node);
            p.urid = mapUri(nullptr, p.uri.c_str());
            LilvNode* mn = lilv_world_get(world, node, minimum, nullptr);
            LilvNode* mx = lilv_world_get(world, node, maximum, nullptr);
            if (mn != nullptr) p.min = lilv_node_as_float(mn);
            if (mx != nullptr) p.max = lilv_node_as_float(mx);
            lilv_node_free(mn);
            lilv_node_free(mx);
            parameters.push_back(p);
        }
        lilv_nodes_free(params);
        for (auto* n : {writable, minimum, maximum}) lilv_node_free(n);
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Atom_Forge forge{};
    LV2_URID atomFloat = 0, atomInt = 0, atomChunk = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
    float sampleRate = 48000.0f;
    std::int32_t minBlock = 0, maxBlock = 0, nominalBlock = 0;
    LV2_Options_Option options[5]{};
    LV2_Feature features[4]{};
    const LV2_Feature* featureList[5]{};
    struct Automated
    {
        std::uint32_t port;
        float min, max;
    };
    std::vector<float> controls;
    std::vector<Automated> automated;
    std::vector<std::pair<std::uint32_t, float*>> audioPorts;
    std::vector<std::vector<float>> buffers;
    std::vector<std::uint64_t> atomIn, atomOut;
};

// Changes one stored property (the plugin's state block, for this product) as qbtest::damageState does.
void mutate(std::map<std::uint32_t, Property>& props, std::mt19937& rng)
{
    if (props.empty()) return;
    auto it = props.begin();
    std::advance(it, static_cast<long>(rng() % props.size()));
    auto& v = it->second.value;
    std::string bytes(v.begin(), v.end());
    qbtest::damageState(bytes, rng);
    v.assign(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv)
{
    bool longRun = false;
    std::uint32_t seed = 1;
    int locksAllowed[2] = {-1, 0}; // a run, an event; -1: counted only
    bool juceWrapper = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--long") == 0)
            longRun = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<std::uint32_t>(std::atol(argv[++i]));
        else if (std::strcmp(argv[i], "--juce-wrapper") == 0)
            juceWrapper = true;
        else if (std::strcmp(argv[i], "--locks-per-run") == 0 && i + 1 < argc)
            locksAllowed[0] = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--locks-per-event") == 0 && i + 1 < argc)
            locksAllowed[1] = std::atoi(argv[++i]);
        else
            positional.push_back(argv[i]);
    }
    if (qbtest::longFromEnvironment()) longRun = true;
    if (positional.size() != 2)
    {
        std::fprintf(stderr, "usage: qb_lv2abuse [--long] [--seed N] [--juce-wrapper] [--locks-per-run N] "
                             "[--locks-per-event N] BUNDLE_DIR PLUGIN_URI\n");
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    std::string bundle = positional[0];
    if (bundle.back() != '/') bundle += '/';
    LilvNode* bundleNode = lilv_new_file_uri(world, nullptr, bundle.c_str());
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
    lilv_world_load_bundle(world, bundleNode);
    LilvNode* uri = lilv_new_uri(world, positional[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "qb_lv2abuse: no plugin <%s> in %s\n", positional[1], bundle.c_str());
        return 3;
    }

    Host host(world, plugin);
    host.toleratesWrapperGrowth = juceWrapper;
    const std::vector<double> rates = longRun
                                          ? std::vector<double>{8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000}
                                          : std::vector<double>{8000, 48000, 192000};
    const std::vector<int> blocks =
        longRun ? std::vector<int>{1, 2, 7, 32, 64, 100, 256, 512, 1024, 4096, 8192} : std::vector<int>{1, 64, 8192};
    std::mt19937 rng(seed);
    qbtest::WildInput input(seed + 1);
    std::uint64_t restores = 0, combinations = 0, activations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const double rate : rates)
        for (const int block : blocks)
        {
            const std::string where = std::to_string(static_cast<int>(rate)) + " Hz, block " + std::to_string(block);
            if (!host.make(rate, block))
            {
                fail(where + ": the plugin could not be instantiated");
                continue;
            }
            ++combinations;
            for (int activation = 0; activation < 2; ++activation)
            {
                lilv_instance_activate(host.instance);
                ++activations;
                const auto total =
                    std::max<std::int64_t>(static_cast<std::int64_t>((longRun ? 0.5 : 0.1) * rate), 4 * block);
                for (std::int64_t pos = 0; pos < total && failures == 0;)
                {
                    const int n = qbtest::nextCallLength(rng, block);
                    input.fill(host.audioIn.data(), static_cast<int>(host.audioIn.size()), n, rate);
                    host.run(n, rng, where, locksAllowed);
                    pos += n;
                    // Now and then the host stores the state, a damaged copy comes back, and then the true one.
                    if (rng() % 16 == 0)
                    {
                        std::map<std::uint32_t, Property> saved;
                        if (host.save(saved))
                        {
                            auto bad = saved;
                            mutate(bad, rng);
                            host.restore(bad);
                            host.run(block, rng, where + " after a damaged state", locksAllowed);
                            host.restore(saved);
                            restores += 2;
                        }
                    }
                }
                lilv_instance_deactivate(host.instance);
            }
            host.free();
        }
    std::printf("qb_lv2abuse: %" PRIu64 " combinations (%zu rates x %zu block sizes), %" PRIu64 " activations, %" PRIu64
                " runs (%.2f locks a run; %" PRIu64 " longer than the last reallocated in the wrapper), %" PRIu64
                " state restores (half of them damaged), %zu parameters (or %zu control ports) set "
                "every 32 frames, %.1f s: %s\n",
                combinations, rates.size(), blocks.size(), activations, host.runs,
                host.runs > 0 ? static_cast<double>(host.locks) / static_cast<double>(host.runs) : 0.0,
                host.wrapperGrowths, restores, host.parameters.size(), host.automatedPorts(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                failures == 0 ? "all held" : (std::to_string(failures) + " failures").c_str());
    lilv_node_free(uri);
    lilv_node_free(bundleNode);
    lilv_world_free(world);
    return failures == 0 ? 0 : 1;
}
