#include "Cli.h"

#include "AudioFile.h"
#include "DrumLoop.h"
#include "PendingFile.h"
#include "Plot.h"
#include "Plugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qbcomp
{
namespace
{
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int)
{
    interrupted = 1;
}

// Catches Ctrl-C and termination while it lives, so the render can clean up its temporary files.
struct SignalGuard
{
    using Handler = void (*)(int);
    Handler oldInt, oldTerm, oldHup;
    SignalGuard()
    {
        interrupted = 0;
        oldInt = std::signal(SIGINT, onSignal);
        oldTerm = std::signal(SIGTERM, onSignal);
        oldHup = std::signal(SIGHUP, onSignal);
    }
    ~SignalGuard()
    {
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        std::signal(SIGHUP, oldHup);
    }
};

struct Failure
{
    int status;
    juce::String message;
};

// The same file: the same path, or (when both exist) the same device and inode.
bool sameFile(const juce::File& a, const juce::File& b)
{
    if (a == b) return true;
    struct stat sa
    {
    }, sb{};
    return ::stat(a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat(b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String shown(const juce::File& f)
{
    return f.getRelativePathFrom(juce::File::getCurrentWorkingDirectory()).startsWith("..")
               ? f.getFullPathName()
               : f.getRelativePathFrom(juce::File::getCurrentWorkingDirectory());
}

// Writes into the WAV writer, counting the samples an integer format clips (those beyond full scale: the writer turns
// anything at or beyond 1 into the largest value).
struct WriterSink final : Sink
{
    WriterSink(juce::AudioFormatWriter& w, bool integerFormat)
        : writer(w)
        , countClipping(integerFormat)
    {
    }
    bool write(const float* const* src, int channels, int n) override
    {
        if (countClipping)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    if (const float a = std::abs(src[c][i]); a > 1.0f)
                    {
                        ++clipped;
                        peak = std::max(peak, a);
                    }
        return writer.writeFromFloatArrays(src, static_cast<int>(writer.getNumChannels()), n);
    }
    juce::AudioFormatWriter& writer;
    bool countClipping;
    std::int64_t clipped = 0;
    float peak = 0.0f;
};

// A progress bar on standard error, redrawn when the whole percentage changes.
struct ProgressBar
{
    bool shown = false;
    int last = -1;
    bool update(double fraction)
    {
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent != last)
        {
            last = percent;
            const int filled = percent * 40 / 100;
            std::cerr << "\rrendering [" << std::string(static_cast<size_t>(filled), '#')
                      << std::string(static_cast<size_t>(40 - filled), '.') << "] " << percent << "%" << std::flush;
            shown = true;
        }
        return interrupted == 0;
    }
    ~ProgressBar()
    {
        if (shown) std::cerr << "\r" << std::string(60, ' ') << "\r" << std::flush;
    }
};

void printInfo(std::ostream& out)
{
    const auto& specs = fullSpecs();
    out << "Settings of the full engine (the first six are the plugin's controls):\n";
    out << juce::String("id").paddedRight(' ', 10) << juce::String("name").paddedRight(' ', 20)
        << juce::String("range").paddedRight(' ', 42) << juce::String("default").paddedRight(' ', 9) << "unit\n";
    std::vector<int> order = {0, 1, 2, 3, 11, 15};
    for (int i = 0; i < static_cast<int>(specs.size()); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    for (int i : order)
    {
        const auto& s = specs[static_cast<size_t>(i)];
        out << s.id.paddedRight(' ', 10) << s.name.paddedRight(' ', 20) << rangeText(i, false).paddedRight(' ', 42)
            << valueText(i, s.def).paddedRight(' ', 9) << s.unit << "\n";
    }
    out << juce::String("listen").paddedRight(' ', 10) << juce::String("Side-chain listen").paddedRight(' ', 20)
        << juce::String("off or on (an engine message)").paddedRight(' ', 42) << "off\n";
    out << "\nModels (--set model=NAME, ID or NUMBER):\n";
    const auto& models = specs[12].choices;
    for (int i = 0; i < models.size(); ++i)
        out << "  " << i << "  " << models[i].paddedRight(' ', 9) << choiceKey(models[i]) << "\n";
}

juce::String describeSettings(const Job& job)
{
    juce::StringArray parts;
    for (const auto& s : job.initial) parts.add(idForTarget(s.target) + " " + valueText(s.target, s.value));
    return parts.isEmpty() ? juce::String("defaults") : parts.joinIntoString(", ");
}

int renderCommand(const Job& givenJob, const Engines& engines, std::ostream& out, std::ostream& err)
{
    Job job = givenJob;
    const auto fail = [&](int status, const juce::String& message)
    {
        err << "qbcomp: " << message << "\n";
        return status;
    };

    // The source.
    std::unique_ptr<Source> source;
    if (job.command == "demo")
    {
        source = std::make_unique<BufferSource>(drumLoop(48000.0), 48000.0);
    }
    else
    {
        if (job.in.isDirectory()) return fail(exitBadInput, shown(job.in) + " is a folder, not a sound file");
        if (!job.in.existsAsFile()) return fail(exitBadInput, shown(job.in) + ": no such file");
        if (!job.in.hasReadAccess()) return fail(exitBadInput, shown(job.in) + ": cannot be read (permission denied)");
        if (sameFile(job.in, job.out))
            return fail(exitBadInput, "the output would overwrite the input " + shown(job.in));
        juce::String why;
        auto file = openAudioFile(job.in, why);
        if (file == nullptr) return fail(exitBadInput, shown(job.in) + ": " + why);
        source = std::move(file);
    }

    // The plugin's state.
    if (job.state != juce::File())
        if (const auto why = loadStateFile(job.state, engines, job.stateBlock); why.isNotEmpty())
            return fail(exitBadInput, shown(job.state) + ": " + why);
    if (job.saveState != juce::File() && job.full)
        return fail(exitBadInput, "--save-state saves the plugin's own settings; --set and full-engine --at settings "
                                  "are not among them");

    // The outputs.
    if (!job.out.getFileExtension().equalsIgnoreCase(".wav"))
        return fail(exitBadInput, shown(job.out) + ": qbcomp writes WAV files; name the output *.wav");
    for (const auto* f : {&job.out, &job.meters, &job.plot, &job.saveState})
    {
        if (*f == juce::File()) continue;
        if (f != &job.out && job.command == "render" && sameFile(*f, job.in))
            return fail(exitBadInput, "the output " + shown(*f) + " would overwrite the input");
        if (f->isDirectory()) return fail(exitBadInput, shown(*f) + " is a folder");
        if (!f->getParentDirectory().isDirectory())
            return fail(exitBadInput, shown(*f) + ": folder " + shown(f->getParentDirectory()) + " does not exist");
        if (const auto why = whyNotReplaceable(*f); why.isNotEmpty())
            return fail(exitWriteFailed, shown(*f) + " " + why + "; qbcomp does not replace it");
    }
    if ((job.meters != juce::File() && (sameFile(job.meters, job.out) || sameFile(job.meters, job.plot))) ||
        (job.plot != juce::File() && sameFile(job.plot, job.out)))
        return fail(exitBadInput, "the output, meter and plot files must be different files");
    if (job.saveState != juce::File() &&
        (sameFile(job.saveState, job.out) || sameFile(job.saveState, job.meters) || sameFile(job.saveState, job.plot)))
        return fail(exitBadInput, "the state file must not be the output, meter or plot file");

    // Temporary files beside each output.
    PendingFile audioFile(job.out);
    auto audioStream = audioFile.open();
    if (audioStream == nullptr)
        return fail(exitWriteFailed, shown(job.out) + ": cannot write in " + shown(job.out.getParentDirectory()));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        audioStream.get(), source->sampleRate(), static_cast<unsigned int>(source->channels()), job.bits, {}, 0));
    if (writer == nullptr)
        return fail(exitWriteFailed, shown(job.out) + ": cannot write a WAV file at this rate and format");
    audioStream.release(); // the writer owns the stream now

    std::unique_ptr<PendingFile> meterFile;
    std::unique_ptr<juce::OutputStream> meterStream;
    if (job.meters != juce::File())
    {
        meterFile = std::make_unique<PendingFile>(job.meters);
        meterStream = meterFile->open();
        if (meterStream == nullptr) return fail(exitWriteFailed, shown(job.meters) + ": cannot be written");
    }

    SignalGuard signals;
    ProgressBar bar;
    const bool showProgress = job.progress && ::isatty(STDERR_FILENO) != 0 &&
                              static_cast<double>(source->length()) > 10.0 * source->sampleRate();
    RenderHooks hooks;
    bool meterWriteFailed = false;
    if (meterStream != nullptr)
        hooks.onMeter = [&](const juce::var& record)
        {
            if (!meterStream->writeText(juce::JSON::toString(record, true) + "\n", false, false, nullptr))
                meterWriteFailed = true;
        };
    hooks.onProgress = [&](double fraction) { return showProgress ? bar.update(fraction) : interrupted == 0; };

    std::vector<MeterRecord> meters;
    WriterSink sink(*writer, job.bits < 32);
    const auto result = render(job, *source, sink, engines, hooks, &meters);
    if (result.cancelled) return fail(exitInterrupted, "interrupted; nothing written");
    if (result.readFailed) return fail(exitBadInput, shown(job.in) + ": " + result.error + "; nothing written");
    if (!result.ok) return fail(exitWriteFailed, shown(job.out) + ": " + result.error);

    writer->flush();
    writer.reset(); // finishes the WAV header and closes the stream
    if (meterStream != nullptr)
    {
        meterStream.reset();
        if (meterWriteFailed) return fail(exitWriteFailed, shown(job.meters) + ": could not be written");
    }

    std::unique_ptr<PendingFile> plotFile;
    if (job.plot != juce::File())
    {
        plotFile = std::make_unique<PendingFile>(job.plot);
        auto plotStream = plotFile->open();
        const auto title =
            "Quillbrae Comp Lite: " + (job.command == "demo" ? juce::String("drum loop") : job.in.getFileName()) +
            " (" + describeSettings(job) + ")";
        if (plotStream == nullptr || !writePng(drawPlot(meters, source->sampleRate(), title), *plotStream))
            return fail(exitWriteFailed, shown(job.plot) + ": could not be written");
    }

    std::unique_ptr<PendingFile> stateFile;
    if (job.saveState != juce::File())
    {
        stateFile = std::make_unique<PendingFile>(job.saveState);
        auto stateStream = stateFile->open();
        if (stateStream == nullptr || !stateStream->write(result.savedState.getData(), result.savedState.getSize()))
            return fail(exitWriteFailed, shown(job.saveState) + ": could not be written");
    }

    // Every file written in full (on the disk) before any is put in place.
    const std::pair<PendingFile*, const juce::File*> files[] = {{&audioFile, &job.out},
                                                                {meterFile.get(), &job.meters},
                                                                {plotFile.get(), &job.plot},
                                                                {stateFile.get(), &job.saveState}};
    for (const auto& [file, name] : files)
        if (file != nullptr && !file->sync()) return fail(exitWriteFailed, shown(*name) + ": could not be written");
    if (interrupted != 0) return fail(exitInterrupted, "interrupted; nothing written");
    for (const auto& [file, name] : files)
        if (file != nullptr && !file->commit())
            return fail(exitWriteFailed, shown(*name) + ": could not be put in place");

    out << "wrote " << shown(job.out) << " ("
        << juce::String(static_cast<double>(result.written) / source->sampleRate(), 2) << " s, " << source->channels()
        << (source->channels() == 1 ? " channel" : " channels") << ", " << juce::String(source->sampleRate(), 0, false)
        << " Hz, " << job.bits << "-bit"
        << (job.align ? ", aligned: " + juce::String(result.latency) + " samples of latency removed" : ", raw stream")
        << ")\n";
    if (plotFile != nullptr) out << "wrote " << shown(job.plot) << "\n";
    if (meterFile != nullptr) out << "wrote " << shown(job.meters) << " (" << meters.size() << " meter records)\n";
    if (stateFile != nullptr) out << "wrote " << shown(job.saveState) << " (the plugin's state)\n";
    if (sink.clipped > 0)
    {
        // The level in tenths of a dB: the peak as it is, the cut that brings it to full scale rounded up.
        const double peakDb = 20.0 * std::log10(static_cast<double>(sink.peak));
        const auto tenths = [](double db) { return juce::String(db, 1); };
        err << "qbcomp: warning: " << sink.clipped << " samples beyond full scale were clipped in the " << job.bits
            << "-bit output (peak +" << tenths(peakDb) << " dBFS); turn the output down by "
            << tenths(std::max(0.1, std::ceil(peakDb * 10.0) / 10.0))
            << " dB or more (--out) or keep them (--bits 32)\n";
    }
    return exitOk;
}
} // namespace

int run(const juce::StringArray& args, const Engines& engines, std::ostream& out, std::ostream& err)
{
    Job job;
    if (const auto error = parseCommandLine(args, job); error.isNotEmpty())
    {
        err << "qbcomp: " << error << "\n";
        return exitBadInput;
    }
    if (job.command == "help")
    {
        out << helpText();
        return exitOk;
    }
    if (job.command == "info")
    {
        printInfo(out);
        return exitOk;
    }
    return renderCommand(job, engines, out, err);
}
} // namespace qbcomp
