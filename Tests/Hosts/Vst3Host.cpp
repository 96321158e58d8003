// qb_vst3host: a small VST3 host on JUCE's own plugin hosting (juce::VST3PluginFormat), for testing the built bundle
// the way a DAW loads it. One command a run; every fact goes to standard output as one line "key value...", so a script
// can check it.
//
//   qb_vst3host describe BUNDLE                     the plugin, its buses, latency and parameters (range and texts)
//   qb_vst3host render BUNDLE IN OUT [options]      processes a sound file in blocks, writes 32-bit float WAV
//       --block N            block size (default 512)
//       --max-block M        the block size announced to the plugin (default N). A VST3 host must not exceed it:
//                            JUCE 7.0.5's VST3 wrapper copies each block into buffers of that size before the
//                            processor sees it, so a larger block overruns them.
//       --rate R             runs at this sample rate (default: the file's)
//       --zero-blocks        a zero-length block before every block
//       --set NAME=TEXT      sets a parameter from text, as a user typing into the host (repeatable)
//   qb_vst3host state BUNDLE [--set NAME=TEXT]...   saves the state, restores it into a new instance, compares
//   qb_vst3host garbage BUNDLE                      restores broken state blocks into a live instance
//   qb_vst3host component BUNDLE [--set NAME=TEXT]... [--load FILE] --save FILE
//                                                   the plugin's own state as a VST3 host keeps it (the component's
//                                                   getState stream): --load sets it from FILE first, --save writes it
//   qb_vst3host editor BUNDLE                       opens the plugin's editor in a window and runs until ended by a
//                                                   signal (prints "editor shown" once the window is on the display)
//
// Main thread only (it is the message thread). Exit status: 0 done, 2 usage, 3 the plugin cannot be loaded, 4 a file
// cannot be read or written, 5 a check failed.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
struct Failure
{
    int status;
    juce::String message;
};

void say(const juce::String& line)
{
    std::printf("%s\n", line.toRawUTF8());
    std::fflush(stdout);
}

class Host
{
public:
    explicit Host(const juce::String& bundlePath)
    {
        formats.addFormat(new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, bundlePath);
        if (found.isEmpty()) throw Failure{3, "no VST3 plugin in " + bundlePath};
        description = *found.getFirst();
    }

    std::unique_ptr<juce::AudioPluginInstance> create(double rate, int block)
    {
        juce::String error;
        auto instance = formats.createPluginInstance(description, rate, block, error);
        if (instance == nullptr) throw Failure{3, "the plugin could not be created: " + error};
        // A stereo effect: the host asks for stereo in and out, as DAWs do on a stereo track.
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add(juce::AudioChannelSet::stereo());
        stereo.outputBuses.add(juce::AudioChannelSet::stereo());
        if (!instance->setBusesLayout(stereo)) throw Failure{5, "the plugin refuses a stereo layout"};
        return instance;
    }

    juce::PluginDescription description;

private:
    juce::AudioPluginFormatManager formats;
};

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(64).equalsIgnoreCase(name)) return param;
    return nullptr;
}

// Sets parameters from "NAME=TEXT" pairs, through the plugin's own text reader.
void applySets(juce::AudioPluginInstance& p, const juce::StringArray& sets)
{
    for (const auto& s : sets)
    {
        const auto name = s.upToFirstOccurrenceOf("=", false, false).trim();
        const auto text = s.fromFirstOccurrenceOf("=", false, false).trim();
        auto* param = findParameter(p, name);
        if (param == nullptr) throw Failure{2, "no parameter named " + name};
        param->setValueNotifyingHost(param->getValueForText(text));
    }
}

// The factory's vendor facts (name, web site, e-mail), which hosts show in their plugin lists and JUCE's hosting does
// not pass on: read from the module's factory as the VST3 interface lays them out (PFactoryInfo, the fourth entry of
// IPluginFactory's table).
void describeFactory(const juce::String& bundle)
{
    const auto binary = juce::File(bundle)
                            .getChildFile("Contents/x86_64-linux")
                            .getChildFile(juce::File(bundle).getFileNameWithoutExtension() + ".so");
    juce::DynamicLibrary module;
    if (!module.open(binary.getFullPathName())) throw Failure{3, "cannot load " + binary.getFullPathName()};
    using Entry = bool (*)(void*);
    auto entry = reinterpret_cast<Entry>(module.getFunction("ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(module.getFunction("ModuleExit"));
    struct Factory
    {
        void** table;
    };
    auto getFactory = reinterpret_cast<Factory* (*)()>(module.getFunction("GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(module.getNativeHandle()))
        throw Failure{3, "not a VST3 module: " + binary.getFullPathName()};
    struct FactoryInfo
    {
        char vendor[64];
        char url[256];
        char email[128];
        int32_t flags;
    } info{};
    if (auto* factory = getFactory())
    {
        using GetInfo = int32_t (*)(Factory*, FactoryInfo*);
        using Release = uint32_t (*)(Factory*);
        if (reinterpret_cast<GetInfo>(factory->table[3])(factory, &info) == 0)
        {
            say("vendor " + juce::String::fromUTF8(info.vendor));
            say("vendorUrl " + juce::String::fromUTF8(info.url));
            say("vendorEmail " + juce::String::fromUTF8(info.email));
        }
        reinterpret_cast<Release>(factory->table[2])(factory);
    }
    exit();
}

void describe(const juce::String& bundle)
{
    describeFactory(bundle);
    Host host(bundle);
    const auto& d = host.description;
    say("name " + d.name);
    say("manufacturer " + d.manufacturerName);
    say("format " + d.pluginFormatName);
    say("category " + d.category);
    say("instrument " + juce::String(d.isInstrument ? 1 : 0));
    auto p = host.create(48000.0, 512);
    say("inputs " + juce::String(p->getTotalNumInputChannels()));
    say("outputs " + juce::String(p->getTotalNumOutputChannels()));
    say("midi " + juce::String(p->acceptsMidi() ? 1 : 0) + " " + juce::String(p->producesMidi() ? 1 : 0));
    p->prepareToPlay(48000.0, 512);
    say("latency " + juce::String(p->getLatencySamples()));
    say("tail " + juce::String(p->getTailLengthSeconds()));
    say("programs " + juce::String(p->getNumPrograms()));
    auto* bypass = p->getBypassParameter();
    say("bypassParameter " + (bypass != nullptr ? bypass->getName(64) : juce::String("none")));
    say("parameterCount " + juce::String(p->getParameters().size()));
    for (auto* param : p->getParameters())
    {
        const auto def = param->getDefaultValue();
        say("param " + param->getName(64).replaceCharacter(' ', '_') + " default=" + juce::String(def, 6) +
            " text0=" + param->getText(0.0f, 64).quoted() + " text1=" + param->getText(1.0f, 64).quoted() +
            " textDefault=" + param->getText(def, 64).quoted() + " label=" + param->getLabel().quoted() +
            " steps=" + juce::String(param->getNumSteps()) + " boolean=" + juce::String(param->isBoolean() ? 1 : 0) +
            " automatable=" + juce::String(param->isAutomatable() ? 1 : 0));
    }
    p->releaseResources();
}

struct Options
{
    int block = 512, maxBlock = 0;
    double rate = 0.0;
    bool zeroBlocks = false;
    juce::StringArray sets;
};

Options parseOptions(const juce::StringArray& args, int from)
{
    Options o;
    for (int i = from; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "--zero-blocks")
            o.zeroBlocks = true;
        else if (a == "--block" && more)
            o.block = args[++i].getIntValue();
        else if (a == "--max-block" && more)
            o.maxBlock = args[++i].getIntValue();
        else if (a == "--rate" && more)
            o.rate = args[++i].getDoubleValue();
        else if (a == "--set" && more)
            o.sets.add(args[++i]);
        else
            throw Failure{2, "unknown option " + a};
    }
    if (o.block < 1 || o.block > 65536) throw Failure{2, "--block takes 1 to 65536"};
    if (o.maxBlock == 0) o.maxBlock = o.block;
    if (o.maxBlock < 1 || o.maxBlock > 65536) throw Failure{2, "--max-block takes 1 to 65536"};
    if (o.rate != 0.0 && !(o.rate >= 1000.0 && o.rate <= 768000.0)) throw Failure{2, "--rate takes 1000 to 768000"};
    return o;
}

juce::AudioBuffer<float> readFile(const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr) throw Failure{4, "cannot read " + file.getFullPathName()};
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return audio;
}

void writeFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr) throw Failure{4, "cannot write " + file.getFullPathName()};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr) throw Failure{4, "cannot write " + file.getFullPathName()};
    stream.release();
    if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        throw Failure{4, "cannot write " + file.getFullPathName()};
}

// Runs the whole input through the plugin in blocks of o.block (announcing o.maxBlock) and returns the output.
juce::AudioBuffer<float> process(juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& in, double rate,
                                 const Options& o)
{
    const int announced = o.maxBlock > 0 ? o.maxBlock : o.block;
    p.setRateAndBufferSizeDetails(rate, announced);
    p.prepareToPlay(rate, announced);
    const int total = in.getNumSamples();
    juce::AudioBuffer<float> out(2, total);
    juce::AudioBuffer<float> block(2, std::max(o.block, announced));
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += o.block)
    {
        const int n = std::min(o.block, total - pos);
        if (o.zeroBlocks)
        {
            juce::AudioBuffer<float> empty(block.getArrayOfWritePointers(), 2, 0);
            p.processBlock(empty, midi);
        }
        for (int c = 0; c < 2; ++c) block.copyFrom(c, 0, in, std::min(c, in.getNumChannels() - 1), pos, n);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, n);
        p.processBlock(view, midi);
        midi.clear();
        for (int c = 0; c < 2; ++c) out.copyFrom(c, pos, view, c, 0, n);
    }
    p.releaseResources();
    return out;
}

void summarise(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
{
    long nonfiniteIn = 0, nonfiniteOut = 0;
    double peak = 0.0;
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            if (!std::isfinite(in.getSample(c, i))) ++nonfiniteIn;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float y = out.getSample(c, i);
            if (!std::isfinite(y))
                ++nonfiniteOut;
            else
                peak = std::max(peak, static_cast<double>(std::abs(y)));
        }
    say("summary frames=" + juce::String(out.getNumSamples()) + " nonfinite_in=" + juce::String(nonfiniteIn) +
        " nonfinite_out=" + juce::String(nonfiniteOut) + " peak_out=" + juce::String(peak, 9));
}

void render(const juce::StringArray& args)
{
    if (args.size() < 4) throw Failure{2, "render needs BUNDLE IN OUT"};
    const auto o = parseOptions(args, 4);
    double fileRate = 0.0;
    const auto in = readFile(juce::File::getCurrentWorkingDirectory().getChildFile(args[2]), fileRate);
    const double rate = o.rate > 0.0 ? o.rate : fileRate;
    Host host(args[1]);
    auto p = host.create(rate, o.maxBlock);
    applySets(*p, o.sets);
    const auto out = process(*p, in, rate, o);
    say("latency " + juce::String(p->getLatencySamples()));
    summarise(in, out);
    writeFile(juce::File::getCurrentWorkingDirectory().getChildFile(args[3]), out, rate);
}

// Every parameter's value and text, one line each, prefixed.
juce::StringArray valuesOf(juce::AudioPluginInstance& p)
{
    juce::StringArray lines;
    for (auto* param : p.getParameters())
        lines.add(param->getName(64).replaceCharacter(' ', '_') + " " + juce::String(param->getValue(), 7) + " " +
                  param->getCurrentValueAsText().quoted());
    return lines;
}

// A short test sound: a loud and a quiet stretch, so settings show in the output.
juce::AudioBuffer<float> testSound(double rate)
{
    juce::AudioBuffer<float> b(2, static_cast<int>(rate));
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double level = (i < b.getNumSamples() / 2) ? 0.7 : 0.05;
        b.setSample(0, i, static_cast<float>(level * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
        b.setSample(1, i, static_cast<float>(level * std::sin(2.0 * juce::MathConstants<double>::pi * 331.0 * t)));
    }
    return b;
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i) d = std::max(d, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return d;
}

void state(const juce::StringArray& args)
{
    if (args.size() < 2) throw Failure{2, "state needs BUNDLE"};
    const auto o = parseOptions(args, 2);
    Host host(args[1]);
    const double rate = 48000.0;
    auto a = host.create(rate, 512);
    applySets(*a, o.sets);
    juce::MemoryBlock saved;
    a->getStateInformation(saved);
    say("stateBytes " + juce::String(static_cast<int>(saved.getSize())));
    const auto before = valuesOf(*a);
    for (const auto& line : before) say("saved " + line);

    auto b = host.create(rate, 512);
    b->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto after = valuesOf(*b);
    for (const auto& line : after) say("restored " + line);
    say("sameValues " + juce::String(before == after ? 1 : 0));

    juce::MemoryBlock again;
    b->getStateInformation(again);
    say("sameStateAgain " + juce::String(again == saved ? 1 : 0));

    const auto sound = testSound(rate);
    Options run;
    const auto outA = process(*a, sound, rate, run);
    const auto outB = process(*b, sound, rate, run);
    say("sameSound " + juce::String(maxDifference(outA, outB) == 0.0f ? 1 : 0));
}

// The component's state stream: JUCE's hosting keeps it, base-64 coded, in the IComponent element of its own block.
void component(const juce::StringArray& args)
{
    juce::String load, save;
    juce::StringArray sets;
    for (int i = 2; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--load")
            load = args[i + 1];
        else if (args[i] == "--save")
            save = args[i + 1];
        else if (args[i] == "--set")
            sets.add(args[i + 1]);
        else
            throw Failure{2, "unknown option " + args[i]};
    }
    if (args.size() < 2 || args.size() % 2 != 0 || save.isEmpty())
        throw Failure{2, "component needs BUNDLE and --save"};
    Host host(args[1]);
    auto p = host.create(48000.0, 512);
    applySets(*p, sets);
    if (load.isNotEmpty())
    {
        juce::MemoryBlock stream;
        if (!juce::File(load).loadFileAsData(stream)) throw Failure{4, "cannot read " + load};
        juce::XmlElement head("VST3PluginState");
        head.createNewChildElement("IComponent")->addTextElement(stream.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(head, block);
        p->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }
    juce::MemoryBlock block, stream;
    p->getStateInformation(block);
    const auto head = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    const auto* element = head != nullptr ? head->getChildByName("IComponent") : nullptr;
    if (element == nullptr || !stream.fromBase64Encoding(element->getAllSubText()))
        throw Failure{5, "the host's state holds no component state"};
    if (!juce::File(save).replaceWithData(stream.getData(), stream.getSize())) throw Failure{4, "cannot write " + save};
    say("componentBytes " + juce::String(static_cast<int>(stream.getSize())));
}

void garbage(const juce::StringArray& args)
{
    if (args.size() < 2) throw Failure{2, "garbage needs BUNDLE"};
    Host host(args[1]);
    const double rate = 48000.0;
    auto p = host.create(rate, 512);
    applySets(*p, {"Threshold=-33", "Ratio=5"});
    const auto before = valuesOf(*p);

    juce::MemoryBlock good;
    p->getStateInformation(good);
    juce::Random random(7);
    juce::Array<juce::MemoryBlock> blocks;
    blocks.add({});                                   // nothing
    blocks.add(juce::MemoryBlock(good.getData(), 8)); // the header alone
    {
        juce::MemoryBlock noise(4096);
        for (size_t i = 0; i < noise.getSize(); ++i) noise[i] = static_cast<char>(random.nextInt(256));
        blocks.add(noise);
    }
    {
        juce::MemoryBlock cut(good.getData(), good.getSize() / 2); // cut in the middle of its text
        blocks.add(cut);
    }
    {
        juce::MemoryBlock lying = good; // a length field far beyond the block
        const juce::uint32 huge = 0x7fffffff;
        lying.copyFrom(&huge, 4, 4);
        blocks.add(lying);
    }
    {
        const juce::String xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER><PARAM id=\"thr\" value=\"-1\"/></OTHER>";
        juce::MemoryBlock wrongRoot;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), wrongRoot);
        blocks.add(wrongRoot);
    }

    juce::MemoryBlock fresh;
    int index = 0;
    for (const auto& block : blocks)
    {
        p->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        const auto now = valuesOf(*p);
        say("garbage " + juce::String(index++) + " bytes=" + juce::String(static_cast<int>(block.getSize())) +
            " unchanged=" + juce::String(now == before ? 1 : 0));
    }

    const auto out = process(*p, testSound(rate), rate, Options{});
    summarise(testSound(rate), out);
}

// The plugin's editor in a window of this host, as a DAW shows it; runs the message loop until the process is ended.
void editor(const juce::StringArray& args)
{
    if (args.size() != 2) throw Failure{2, "editor needs BUNDLE"};
    // A host keeps X errors to itself, as DAWs do: Xlib's default handler would end the process (JUCE 7.0.5 outside
    // an app of its own sets a window property with an atom it never made).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Host host(args[1]);
    auto p = host.create(48000.0, 512);
    p->prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> view(p->createEditorIfNeeded());
    if (view == nullptr) throw Failure{5, "the plugin made no editor"};
    juce::DocumentWindow window(host.description.name, juce::Colours::black, 0);
    window.setUsingNativeTitleBar(true);
    window.setContentNonOwned(view.get(), true);
    window.setVisible(true);
    say("editor shown " + juce::String(view->getWidth()) + "x" + juce::String(view->getHeight()));
    juce::MessageManager::getInstance()->runDispatchLoop();
}

int run(const juce::StringArray& args)
{
    if (args.isEmpty())
        throw Failure{2, "usage: qb_vst3host describe|render|state|garbage|component|editor BUNDLE ..."};
    if (args[0] == "describe" && args.size() == 2)
        describe(args[1]);
    else if (args[0] == "render")
        render(args);
    else if (args[0] == "state")
        state(args);
    else if (args[0] == "garbage")
        garbage(args);
    else if (args[0] == "component")
        component(args);
    else if (args[0] == "editor")
        editor(args);
    else
        throw Failure{2, "usage: qb_vst3host describe|render|state|garbage|component|editor BUNDLE ..."};
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i) args.add(juce::String::fromUTF8(argv[i]));
    try
    {
        return run(args);
    }
    catch (const Failure& f)
    {
        std::fprintf(stderr, "qb_vst3host: %s\n", f.message.toRawUTF8());
        return f.status;
    }
}
