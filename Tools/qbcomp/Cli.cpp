/*
 * Runs qbcomp's command line: it parses the arguments, then either prints help, version or
 * settings, renders one input, or renders a batch of inputs into a folder. A single render opens
 * its source (the built-in drum loop, a file, or a pipe read to its end into memory) and checks
 * every output's place before any audio is made. It then writes each output to a pending file, and
 * syncs and commits them only once the render and every write have succeeded. A batch with more
 * than one process forks one child per input, up to a limit, and each child runs the same single
 * render and reports its progress and messages through pipes. A signal handler sets one shared
 * flag that the render's progress hook, the commit step and the batch loop all read.
 */
#include "Cli.h"

#include "AudioFile.h"
#include "DrumLoop.h"
#include "PendingFile.h"
#include "Plot.h"
#include "Plugin.h"

#include "CompLite/LiteTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qbcomp
{
namespace
{
// Set by onSignal and never cleared here except by run(); it is a volatile sig_atomic_t, so the
// handler's only action is a plain store that is allowed inside a signal handler.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int)
{
    interrupted = 1;
}

// Catches Ctrl-C and termination while it lives, so the render can clean up its temporary files.
struct SignalGuard
{
    using Handler = void (*)(int);
    // The handlers std::signal returned when this guard installed its own, so the destructor can
    // put each one back.
    Handler oldInt, oldTerm, oldHup;
    SignalGuard()
    {
        oldInt = std::signal(SIGINT, onSignal);
        oldTerm = std::signal(SIGTERM, onSignal);
        oldHup = std::signal(SIGHUP, onSignal);
    }
    // Restores the earlier handlers but leaves interrupted as it is, so callers can still see a
    // signal that came while the guard lived.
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
    // Equal paths count as the same file without touching the disk. Otherwise stat follows
    // symbolic links, so a link or hard link to the input, or another spelling of its path, also
    // matches. If either file does not exist, the answer is false.
    if (a == b) return true;
    struct stat sa
    {
    }, sb{};
    return ::stat(a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat(b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A path inside the working folder is shown relative to it, and one outside it (a relative path
// starting with "..") is shown in full.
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
    // Only magnitudes strictly above 1 are counted, and peak keeps the largest of them. The
    // writer's result is passed back to the render unchanged.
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

// One file's progress line: "NAME [####......] 45%".
std::string progressLine(const juce::String& name, int percent)
{
    // For 45%, filled is 18, so the bar is 18 '#' and 22 '.'. A name longer than 30 characters
    // becomes "..." plus its last 27, so it is still 30 wide.
    const int filled = percent * 40 / 100;
    return (name.length() > 30 ? "..." + name.getLastCharacters(27) : name).toStdString() + " [" +
           std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(40 - filled), '.') + "] " +
           std::to_string(percent) + "%";
}

// A progress bar on standard error, redrawn when the whole percentage changes.
struct ProgressBar
{
    juce::String name;
    bool shown = false;
    int last = -1;
    void update(double fraction)
    {
        // The fraction is truncated, so 0.999 shows 99% and only 1.0 shows 100%.
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent != last)
        {
            last = percent;
            std::cerr << "\r" << progressLine(name, percent) << std::flush;
            shown = true;
        }
    }
    ~ProgressBar()
    {
        // Blanks the line with 80 spaces and returns the cursor, so later messages start on a
        // clean line. Nothing is cleared if no bar was ever drawn.
        if (shown) std::cerr << "\r" << std::string(80, ' ') << "\r" << std::flush;
    }
};

void printInfo(std::ostream& out)
{
    // The table's columns are 10, 20, 42 and 9 characters wide, followed by the unit.
    const auto& specs = fullSpecs();
    out << "Settings of the full engine (the first " << complite::numLiteControls << " are the plugin's controls):\n";
    out << juce::String("id").paddedRight(' ', 10) << juce::String("name").paddedRight(' ', 20)
        << juce::String("range").paddedRight(' ', 42) << juce::String("default").paddedRight(' ', 9) << "unit\n";
    // The plugin's controls come first in liteControls' order, then every other setting in index
    // order. The find keeps each index to one row.
    std::vector<int> order(std::begin(complite::liteControls), std::end(complite::liteControls));
    for (int i = 0; i < static_cast<int>(specs.size()); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    for (int i : order)
    {
        const auto& s = specs[static_cast<size_t>(i)];
        out << s.id.paddedRight(' ', 10) << s.name.paddedRight(' ', 20) << rangeText(i, false).paddedRight(' ', 42)
            << valueText(i, s.def).paddedRight(' ', 9) << s.unit << "\n";
    }
    // Listen is not among the specs, so its row is written by hand in the same columns.
    out << juce::String("listen").paddedRight(' ', 10) << juce::String("Side-chain listen").paddedRight(' ', 20)
        << juce::String("off or on (an engine message)").paddedRight(' ', 42) << "off\n";
    out << "\nModels (--set model=NAME, ID or NUMBER):\n";
    // Each model is listed with its number, its name padded to 9, and its key, which are the three
    // ways --set model= accepts it.
    const auto& models = specs[static_cast<size_t>(targetForId("model"))].choices;
    for (int i = 0; i < models.size(); ++i)
        out << "  " << i << "  " << models[i].paddedRight(' ', 9) << choiceKey(models[i]) << "\n";
}

juce::String describeSettings(const Job& job)
{
    juce::StringArray parts;
    // Each initial setting is written as id and value text, for example "threshold -20.0 dB". With
    // no settings at all, the result is "defaults".
    for (const auto& s : job.initial) parts.add(idForTarget(s.target) + " " + valueText(s.target, s.value));
    return parts.isEmpty() ? juce::String("defaults") : parts.joinIntoString(", ");
}

// The most an input read as a stream may hold (it is kept in memory).
constexpr size_t maxStreamBytes = size_t{1} << 31;

// Reads a stream to its end into bytes. Empty, or why not.
juce::String readStream(int fd, juce::MemoryBlock& bytes)
{
    // The buffer starts at 1 MiB and doubles each time it fills, until the next size is capped at
    // maxStreamBytes + 1. A stream of exactly 2 GiB fills 2^31 bytes, which is not more than the
    // limit, so the buffer grows by one byte and the following read returns 0. One more byte would
    // fill that last byte and be refused on the next pass.
    size_t got = 0;
    bytes.setSize(size_t{1} << 20);
    for (;;)
    {
        if (got == bytes.getSize())
        {
            if (got > maxStreamBytes) return "the stream is longer than 2 GiB, the most qbcomp reads from a stream";
            bytes.setSize(std::min(got * 2, maxStreamBytes + 1));
        }
        const auto n = ::read(fd, static_cast<char*>(bytes.getData()) + got, bytes.getSize() - got);
        // A read cut short by a signal is tried again, not reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot be read";
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.setSize(got);
    return {};
}

// Renders one job. report, when given, hears the progress (a batch's files); otherwise a long render shows a progress
// bar when standard error is a terminal.
int renderCommand(const Job& givenJob, const Engines& engines, std::ostream& out, std::ostream& err,
                  const std::function<void(double)>& report = {})
{
    // A copy, because the format step below fills in job.bits when it is 0.
    Job job = givenJob;
    const auto fail = [&](int status, const juce::String& message)
    {
        err << "qbcomp: " << message << "\n";
        return status;
    };
    const auto inName = job.inStdin ? juce::String("standard input") : shown(job.in);
    // The address test tells the output file apart from the input or any other file, so only the
    // output is called "standard output" when it goes there.
    const auto name = [&](const juce::File& f)
    { return &f == &job.out && job.outStdout ? juce::String("standard output") : shown(f); };

    // The source.
    std::unique_ptr<Source> source;
    juce::MemoryBlock streamed; // an input read as a stream
    // The demo needs no input file: it renders the built-in drum loop at 48 kHz, so all the input
    // checks below are skipped.
    if (job.command == "demo")
    {
        source = std::make_unique<BufferSource>(drumLoop(48000.0), 48000.0);
    }
    else
    {
        struct stat st
        {
        };
        // A failed stat is treated as the file not existing; the checks below then report it as
        // "no such file".
        const bool exists = !job.inStdin && ::stat(job.in.getFullPathName().toRawUTF8(), &st) == 0;
        if (exists && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
            return fail(exitBadInput, inName + " is a device, not a sound file");
        // Standard input, a FIFO or a socket has no length to check a header against, so it is
        // read whole into memory first.
        const bool stream = job.inStdin || (exists && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)));
        if (!job.inStdin)
        {
            if (job.in.isDirectory()) return fail(exitBadInput, inName + " is a folder, not a sound file");
            if (!exists) return fail(exitBadInput, inName + ": no such file");
            if (!job.in.hasReadAccess()) return fail(exitBadInput, inName + ": cannot be read (permission denied)");
            // Checked before anything is opened, so a render cannot start writing over the file it
            // reads.
            if (!job.outStdout && sameFile(job.in, job.out))
                return fail(exitBadInput, "the output would overwrite the input " + inName);
        }
        juce::String why;
        std::unique_ptr<AudioFileSource> file;
        if (stream)
        {
            // A pipe is read to its end first: the readers check what a header claims against the length.
            const int fd =
                job.inStdin ? STDIN_FILENO : ::open(job.in.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            // O_CLOEXEC keeps this descriptor out of any process started later. Standard input is
            // not opened here and is never closed below.
            if (fd < 0) return fail(exitBadInput, inName + ": cannot be read");
            why = readStream(fd, streamed);
            if (!job.inStdin) ::close(fd);
            // The memory stream reads streamed's bytes in place; its false flag tells it not to
            // keep its own copy.
            if (why.isEmpty()) file = openAudioFile(std::make_unique<juce::MemoryInputStream>(streamed, false), why);
        }
        else
        {
            file = openAudioFile(job.in, why);
        }
        // why holds the reason from readStream or from openAudioFile, whichever failed.
        if (file == nullptr) return fail(exitBadInput, inName + ": " + why);
        source = std::move(file);
    }

    // The plugin's state.
    if (job.state != juce::File())
        if (const auto why = loadStateFile(job.state, engines, job.stateBlock); why.isNotEmpty())
            return fail(exitBadInput, shown(job.state) + ": " + why);
    // A saved state can hold only the plugin's own settings, so a full-engine job is refused
    // before any output is prepared.
    if (job.saveState != juce::File() && job.full)
        return fail(exitBadInput, "--save-state saves the plugin's own settings; --set and full-engine --at settings "
                                  "are not among them");

    // The outputs, and where each goes.
    OutputPlace places[4];
    // The index of each output is fixed by the order here (0 audio, 1 meters, 2 plot, 3 state),
    // and places, clash and the commit list all rely on it.
    juce::File* const outputs[4] = {&job.out, &job.meters, &job.plot, &job.saveState};
    for (int k = 0; k < 4; ++k)
    {
        auto* f = outputs[k];
        // An output left unset is skipped, except that the audio output always gets a place when
        // it goes to standard output.
        if (*f == juce::File() && !(k == 0 && job.outStdout)) continue;
        places[k] = placeOutput(*f, k == 0 && job.outStdout);
        const auto& place = places[k];
        if (place.kind == OutputPlace::Refused)
            return fail(exitWriteFailed, name(*f) + " " + place.why + "; qbcomp does not write into it");
        // The audio output was already checked against the input above, so only the other three
        // outputs are checked here.
        if (k != 0 && job.command == "render" && !job.inStdin && sameFile(*f, job.in))
            return fail(exitBadInput, "the output " + shown(*f) + " would overwrite the input");
        // A file to be replaced must not be a folder, and its folder must already exist, because
        // qbcomp creates no folders.
        if (place.kind == OutputPlace::Replace)
        {
            if (place.file.isDirectory()) return fail(exitBadInput, shown(*f) + " is a folder");
            if (!place.file.getParentDirectory().isDirectory())
                return fail(exitBadInput,
                            shown(*f) + ": folder " + shown(place.file.getParentDirectory()) + " does not exist");
        }
        // Standard output is never questioned as a file to replace.
        if (const auto why = whyNotReplaceable(*f); !(k == 0 && job.outStdout) && why.isNotEmpty())
            return fail(exitWriteFailed, shown(*f) + " " + why + "; qbcomp does not replace it");
    }
    // Two outputs into one file would lose one of them (a stream such as /dev/null takes both).
    const auto clash = [&](int a, int b)
    {
        // Only two files that would both be replaced can clash. For example, --meters and --plot
        // naming the same path are refused, while both going to /dev/null are streams and pass.
        return places[a].kind == OutputPlace::Replace && places[b].kind == OutputPlace::Replace &&
               *outputs[a] != juce::File() && *outputs[b] != juce::File() && sameFile(places[a].file, places[b].file);
    };
    // All six pairs of the four outputs are covered between these two checks, each with its own
    // message.
    if (clash(1, 0) || clash(1, 2) || clash(2, 0))
        return fail(exitBadInput, "the output, meter and plot files must be different files");
    if (clash(3, 0) || clash(3, 1) || clash(3, 2))
        return fail(exitBadInput, "the state file must not be the output, meter or plot file");

    // The audio's format: the output's extension, WAV for a stream without one.
    const auto extension = job.out.getFileExtension();
    // Output to standard output is always WAV, whatever its extension.
    const bool flac = !job.outStdout && extension.equalsIgnoreCase(".flac");
    // The output must be named *.wav or *.flac, unless it is a stream with no extension, which is
    // written as WAV.
    if (!flac && !extension.equalsIgnoreCase(".wav") && !(places[0].kind == OutputPlace::Stream && extension.isEmpty()))
        return fail(exitBadInput,
                    name(job.out) + ": qbcomp writes WAV and FLAC files; name the output *.wav or *.flac");
    // When --bits is not given, FLAC defaults to 24 bits and WAV to 32.
    if (job.bits == 0) job.bits = flac ? 24 : 32;
    if (flac && job.bits == 32)
        return fail(exitBadInput, name(job.out) + ": FLAC holds 16 or 24-bit samples; use --bits 16 or 24");

    // Temporary files for each output.
    PendingFile audioFile(places[0]);
    // The audio goes to a pending file, which reaches its real name only at commit, so a failed
    // render leaves nothing behind. A stream output is presumably buffered in the temporary
    // folder, which is why its failure message talks of room there.
    auto audioStream = audioFile.open();
    if (audioStream == nullptr)
        return fail(exitWriteFailed, audioFile.isStream() ? name(job.out) + ": no room for it in the temporary folder"
                                                          : name(job.out) + ": cannot write in " +
                                                                shown(places[0].file.getParentDirectory()));
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flacFormat;
    // The quality option 5 is passed only to the FLAC writer; the WAV writer gets 0.
    juce::AudioFormat& format = flac ? static_cast<juce::AudioFormat&>(flacFormat) : wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(audioStream.get(), source->sampleRate(), static_cast<unsigned int>(source->channels()),
                               job.bits, {}, flac ? 5 : 0));
    // The stream is released only after the writer exists, so when creation fails audioStream
    // still holds it on return.
    if (writer == nullptr)
        return fail(exitWriteFailed,
                    name(job.out) + ": cannot write a " + (flac ? "FLAC" : "WAV") + " file at this rate and format");
    audioStream.release(); // the writer owns the stream now

    // The meter file is opened before the render because records are written as they arrive. The
    // plot and state files are opened only after the render ends.
    std::unique_ptr<PendingFile> meterFile;
    std::unique_ptr<juce::OutputStream> meterStream;
    if (job.meters != juce::File())
    {
        meterFile = std::make_unique<PendingFile>(places[1]);
        meterStream = meterFile->open();
        if (meterStream == nullptr) return fail(exitWriteFailed, shown(job.meters) + ": cannot be written");
    }

    // The guard is installed only after every check and open, so an interrupt during setup falls
    // to the handlers that were there before.
    SignalGuard signals;
    ProgressBar bar{job.command == "demo" ? juce::String("drum loop") : inName};
    // The bar is shown only for an input longer than ten seconds, for example more than 480000
    // samples at 48 kHz, and only when no batch reporter is given and standard error is a
    // terminal.
    const bool showProgress = !report && job.progress && ::isatty(STDERR_FILENO) != 0 &&
                              static_cast<double>(source->length()) > 10.0 * source->sampleRate();
    RenderHooks hooks;
    bool meterWriteFailed = false;
    if (meterStream != nullptr)
        hooks.onMeter = [&](const juce::var& record)
        {
            // Each record goes on one JSON line. A failed write does not stop the render; it is
            // reported only after the render ends.
            if (!meterStream->writeText(juce::JSON::toString(record, true) + "\n", false, false, nullptr))
                meterWriteFailed = true;
        };
    hooks.onProgress = [&](double fraction)
    {
        if (report)
            report(fraction);
        else if (showProgress)
            bar.update(fraction);
        // Returning false once a signal has arrived is how the render is told to stop.
        return interrupted == 0;
    };

    std::vector<MeterRecord> meters;
    // Clipping is counted for FLAC and for WAV below 32 bits; 32-bit WAV output is not counted.
    WriterSink sink(*writer, flac || job.bits < 32);
    const auto result = render(job, *source, sink, engines, hooks, &meters);
    // A cancelled render is checked before a read failure, and a read failure before any other
    // error, so each exits with its own status.
    if (result.cancelled) return fail(exitInterrupted, "interrupted; nothing written");
    if (result.readFailed) return fail(exitBadInput, inName + ": " + result.error + "; nothing written");
    if (!result.ok) return fail(exitWriteFailed, name(job.out) + ": " + result.error);

    writer->flush();
    // The writer has to be destroyed before the pending file is synced, or the file on disk would
    // lack its final header.
    writer.reset(); // finishes the header and closes the stream
    if (meterStream != nullptr)
    {
        // Closing the meter stream first lets any failure from its last writes be seen before the
        // check.
        meterStream.reset();
        if (meterWriteFailed) return fail(exitWriteFailed, shown(job.meters) + ": could not be written");
    }

    std::unique_ptr<PendingFile> plotFile;
    if (job.plot != juce::File())
    {
        plotFile = std::make_unique<PendingFile>(places[2]);
        auto plotStream = plotFile->open();
        // The title names only the file, not its folder, followed by the settings, for example
        // "Quillbrae Comp Lite: kick.wav (defaults)".
        const auto title = "Quillbrae Comp Lite: " +
                           (job.command == "demo" ? juce::String("drum loop")
                            : job.inStdin         ? inName
                                                  : job.in.getFileName()) +
                           " (" + describeSettings(job) + ")";
        if (plotStream == nullptr || !writePng(drawPlot(meters, source->sampleRate(), title), *plotStream))
            return fail(exitWriteFailed, shown(job.plot) + ": could not be written");
    }

    std::unique_ptr<PendingFile> stateFile;
    if (job.saveState != juce::File())
    {
        stateFile = std::make_unique<PendingFile>(places[3]);
        auto stateStream = stateFile->open();
        if (stateStream == nullptr || !stateStream->write(result.savedState.getData(), result.savedState.getSize()))
            return fail(exitWriteFailed, shown(job.saveState) + ": could not be written");
    }

    // Every file written in full (on the disk) before any is put in place; streams get their bytes first, so that
    // a stream that fails keeps the files from being put in place.
    const std::pair<PendingFile*, const juce::File*> files[] = {{&audioFile, &job.out},
                                                                {meterFile.get(), &job.meters},
                                                                {plotFile.get(), &job.plot},
                                                                {stateFile.get(), &job.saveState}};
    // If any file cannot be written in full, the function returns before any file is committed, so
    // nothing is put in place.
    for (const auto& [file, f] : files)
        if (file != nullptr && !file->sync()) return fail(exitWriteFailed, name(*f) + ": could not be written");
    // This is the last check for a signal. After it, every output is committed even if a signal
    // arrives.
    if (interrupted != 0) return fail(exitInterrupted, "interrupted; nothing written");
    // Stream outputs are committed first, so a stream that stops taking bytes fails the command
    // before any file output is put in place.
    for (bool streams : {true, false})
        for (const auto& [file, f] : files)
            if (file != nullptr && file->isStream() == streams && !file->commit())
                return fail(exitWriteFailed,
                            name(*f) + (streams ? ": could not be written (the stream stopped taking it)"
                                                : ": could not be put in place"));

    // What was written, on standard error when standard output carries a stream.
    const bool stdoutTaken =
        std::any_of(std::begin(places), std::end(places), [](const OutputPlace& p) { return p.fd == STDOUT_FILENO; });
    // When any output goes to standard output, the summary goes to standard error so it does not
    // mix into that stream.
    std::ostream& said = stdoutTaken ? err : out;
    // Seconds are samples written divided by the rate, for example 96000 samples at 48000 Hz
    // prints "2.00 s".
    said << "wrote " << name(job.out) << " ("
         << juce::String(static_cast<double>(result.written) / source->sampleRate(), 2) << " s, " << source->channels()
         << (source->channels() == 1 ? " channel" : " channels") << ", " << juce::String(source->sampleRate(), 0, false)
         << " Hz, " << (flac ? "FLAC " : "") << job.bits << "-bit"
         << (job.align ? ", aligned: " + juce::String(result.latency) + " samples of latency removed" : ", raw stream")
         << ")\n";
    if (plotFile != nullptr) said << "wrote " << shown(job.plot) << "\n";
    if (meterFile != nullptr) said << "wrote " << shown(job.meters) << " (" << meters.size() << " meter records)\n";
    if (stateFile != nullptr) said << "wrote " << shown(job.saveState) << " (the plugin's state)\n";
    if (sink.clipped > 0)
    {
        // The level in tenths of a dB: the peak as it is, the cut that brings it to full scale rounded up.
        const double peakDb = 20.0 * std::log10(static_cast<double>(sink.peak));
        const auto tenths = [](double db) { return juce::String(db, 1); };
        err << "qbcomp: warning: " << sink.clipped << " samples beyond full scale were clipped in the " << job.bits
            << "-bit output (peak +" << tenths(peakDb) << " dBFS); turn the output down by "
            << tenths(std::max(0.1, std::ceil(peakDb * 10.0) / 10.0)) << " dB or more (--out) or keep them ("
            << (flac ? "a WAV file with --bits 32" : "--bits 32") << ")\n";
    }
    return exitOk;
}
// The cores this process may run on.
int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the cores this process is allowed to use. If it cannot be
    // read, the online core count is used, and the result is never less than 1.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

void writeAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();)
    {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // An error or a write of zero bytes ends the loop quietly, with the rest of the text
        // unsent.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A file of a batch rendered in a child process of its own: its progress comes through one pipe ("45\n" for each
// whole percent), its messages through two more when it ends.
struct Child
{
    // The input's position in runBatch's jobs.
    size_t index = 0;
    pid_t pid = -1;
    // A descriptor is set to -1 once its pipe reached end of file and was closed, and the child is
    // collected only when all three are -1.
    int fds[3] = {-1, -1, -1}; // progress, standard output, standard error
    // The bytes read so far from each pipe. The progress text is trimmed to its last incomplete
    // line after each parse.
    std::string text[3];
    int percent = 0;
};

// Several inputs into a folder, up to job.jobs at once. Each file's messages are printed together when it ends; the
// status is the highest of the files'.
int runBatch(const Job& batch, const Engines& engines, std::ostream& out, std::ostream& err)
{
    const auto fail = [&](int status, const juce::String& message)
    {
        err << "qbcomp: " << message << "\n";
        return status;
    };
    if (!batch.outDir.isDirectory())
        return fail(exitBadInput,
                    shown(batch.outDir) + (batch.outDir.exists() ? " is not a folder" : " does not exist"));

    std::vector<Job> jobs;
    for (const auto& input : batch.inputs)
    {
        Job job = batch;
        job.inputs.clear();
        job.in = juce::File::getCurrentWorkingDirectory().getChildFile(input);
        // Each output is the input's base name plus the batch format, so a/x.wav and b/x.flac
        // would both become x.wav and are refused before anything is rendered.
        job.out = batch.outDir.getChildFile(job.in.getFileNameWithoutExtension() + "." + batch.format);
        for (const auto& other : jobs)
            if (other.out == job.out)
                return fail(exitBadInput,
                            shown(other.in) + " and " + shown(job.in) + " would both be written to " + shown(job.out));
        jobs.push_back(job);
    }

    // When --jobs is not given, the number of usable cores is used, and there are never more
    // processes than files.
    const int parallel = std::min(static_cast<int>(jobs.size()), batch.jobs > 0 ? batch.jobs : coresAvailable());
    int worst = exitOk, failed = 0;
    const auto count = [&](int status)
    {
        worst = std::max(worst, status);
        failed += status != exitOk ? 1 : 0;
    };
    const auto summary = [&]
    {
        // The count of failures is printed only for a batch of more than one file, because a
        // single file's message already says it failed.
        if (failed > 0 && jobs.size() > 1)
            err << "qbcomp: " << failed << " of " << jobs.size() << " files failed"
                << (failed == static_cast<int>(jobs.size()) ? "\n" : "; the others were written\n");
        return worst;
    };

    // With one process, or no files, each input is rendered in this process in turn. The loop
    // stops after the first render that was interrupted.
    if (parallel <= 1)
    {
        for (const auto& job : jobs)
        {
            count(renderCommand(job, engines, out, err));
            if (worst == exitInterrupted) break;
        }
        return summary();
    }

    // Progress lines, one for each file under way, when standard error is a terminal.
    const bool drawProgress = batch.progress && ::isatty(STDERR_FILENO) != 0;
    std::vector<Child> running;
    // The number of progress lines on screen now, which erase removes again.
    int drawn = 0;
    const auto erase = [&]
    {
        // Each pass moves the cursor up one line and clears it, until every drawn line is gone.
        for (; drawn > 0; --drawn) err << "\x1b[1A\x1b[2K";
    };
    const auto draw = [&]
    {
        if (!drawProgress) return;
        erase();
        for (const auto& c : running)
        {
            err << progressLine(shown(jobs[c.index].in), c.percent) << "\n";
            ++drawn;
        }
        err << std::flush;
    };

    SignalGuard signals;
    size_t next = 0;
    bool forwarded = false;
    while (next < jobs.size() || !running.empty())
    {
        // No new child is started once a signal has arrived.
        while (interrupted == 0 && next < jobs.size() && static_cast<int>(running.size()) < parallel)
        {
            Child c;
            c.index = next++;
            int pipes[3][2];
            bool piped = true;
            // All three pipes are always attempted, and the fork is skipped if any of them failed.
            for (auto& p : pipes) piped = ::pipe2(p, O_CLOEXEC) == 0 && piped;
            // Flushing first keeps text that is buffered in this process from being printed a
            // second time by the child's copy of the buffer.
            out << std::flush;
            err << std::flush;
            c.pid = piped ? ::fork() : -1;
            if (c.pid == 0)
            {
                // The child closes its own copy of each read end, so only the parent reads the
                // pipes.
                for (auto& p : pipes) ::close(p[0]);
                std::ostringstream childOut, childErr;
                int last = -1;
                // Only a change of whole percent is sent, as one line such as "45\n".
                const auto report = [&](double fraction)
                {
                    const int percent = static_cast<int>(fraction * 100.0);
                    if (percent != last) writeAll(pipes[0][1], std::to_string(last = percent) + "\n");
                };
                // The child's messages are kept until its render ends and are then written all at
                // once, so they are not mixed with other children's.
                const int status = renderCommand(jobs[c.index], engines, childOut, childErr, report);
                writeAll(pipes[1][1], childOut.str());
                writeAll(pipes[2][1], childErr.str());
                ::_exit(status);
            }
            // The parent closes its write ends at once, so later children do not inherit them.
            // Otherwise a pipe would never reach end of file and its child would never be
            // collected.
            for (int k = 0; k < 3; ++k)
            {
                ::close(pipes[k][1]);
                c.fds[k] = pipes[k][0];
            }
            // A failed fork is counted as a failed file, and the batch goes on with the next
            // input.
            if (c.pid < 0)
            {
                for (auto fd : c.fds) ::close(fd);
                erase();
                count(fail(exitWriteFailed, shown(jobs[c.index].in) + ": no process could be started for it"));
                continue;
            }
            running.push_back(c);
        }
        if (interrupted != 0 && !forwarded)
        {
            // A terminal's Ctrl-C reaches the children itself; a signal sent to this process alone is passed on.
            for (const auto& c : running) ::kill(c.pid, SIGTERM);
            // The signal is passed on only once, however many more times the loop runs.
            forwarded = true;
        }
        // This is reached when a signal stopped new children from starting and none are left
        // running.
        if (running.empty()) break;

        // The 200 ms wait also lets the loop notice a signal, even when no child writes anything.
        std::vector<pollfd> polled;
        for (const auto& c : running)
            for (int fd : c.fds)
                if (fd >= 0) polled.push_back({fd, POLLIN, 0});
        ::poll(polled.data(), polled.size(), 200);
        bool changed = false;
        for (auto it = running.begin(); it != running.end();)
        {
            auto& c = *it;
            for (int k = 0; k < 3; ++k)
            {
                if (c.fds[k] < 0) continue;
                pollfd one{c.fds[k], POLLIN, 0};
                // Each descriptor is polled again with no wait, so a read happens only when data
                // or end of file is ready.
                if (::poll(&one, 1, 0) <= 0) continue;
                char buffer[4096];
                const auto n = ::read(c.fds[k], buffer, sizeof(buffer));
                if (n < 0 && errno == EINTR) continue;
                // Zero bytes means the child closed its end of the pipe. A read error is handled
                // the same way.
                if (n <= 0)
                {
                    ::close(c.fds[k]);
                    c.fds[k] = -1;
                    continue;
                }
                c.text[k].append(buffer, static_cast<size_t>(n));
                if (k == 0)
                {
                    // Only the last complete line matters. For "12\n13\n14\n" it reads 14 and
                    // empties the text. For "14\n1" it reads 14 and keeps "1" for the next read.
                    const auto end = c.text[0].find_last_of('\n');
                    if (end != std::string::npos && end > 0)
                    {
                        const auto start = c.text[0].find_last_of('\n', end - 1);
                        c.percent = std::atoi(c.text[0].c_str() + (start == std::string::npos ? 0 : start + 1));
                        c.text[0].erase(0, end + 1);
                        changed = true;
                    }
                }
            }
            // A child is collected only after all three of its pipes are closed, so every message
            // has been read before it is reaped.
            if (c.fds[0] >= 0 || c.fds[1] >= 0 || c.fds[2] >= 0)
            {
                ++it;
                continue;
            }
            int wstatus = 0;
            // The wait is blocking, but it comes only after the child closed every pipe, which
            // happens just before it exits.
            while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR)
            {
            }
            // The progress lines are removed first, so the child's messages appear on clean lines
            // and the bars are redrawn below them.
            erase();
            out << c.text[1] << std::flush;
            err << c.text[2];
            // A child that exits normally gives its own status. One killed by SIGINT or SIGTERM
            // counts as interrupted, and one killed by any other signal counts as a write failure.
            if (WIFEXITED(wstatus))
                count(WEXITSTATUS(wstatus));
            else
                count(fail(WTERMSIG(wstatus) == SIGINT || WTERMSIG(wstatus) == SIGTERM ? exitInterrupted
                                                                                       : exitWriteFailed,
                           shown(jobs[c.index].in) + ": its render was stopped by signal " +
                               juce::String(WTERMSIG(wstatus)) + "; nothing written"));
            it = running.erase(it);
            changed = true;
        }
        if (changed) draw();
    }
    erase();
    // After a signal the batch reports at least exitInterrupted, even when every child finished
    // cleanly.
    if (interrupted != 0) worst = std::max(worst, exitInterrupted);
    return summary();
}
} // namespace

// A parse error exits with exitBadInput. Help, version and info print and exit with exitOk. Any
// list of inputs runs as a batch, and otherwise a single render runs.
int run(const juce::StringArray& args, const Engines& engines, std::ostream& out, std::ostream& err)
{
    // Set from here on by a signal, also while a batch starts its children (which inherit it).
    interrupted = 0;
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
    if (job.command == "version")
    {
        out << "qbcomp (" << JucePlugin_Name << ") " << JucePlugin_VersionString << "\n";
        return exitOk;
    }
    if (job.command == "info")
    {
        printInfo(out);
        return exitOk;
    }
    if (!job.inputs.isEmpty()) return runBatch(job, engines, out, err);
    return renderCommand(job, engines, out, err);
}
} // namespace qbcomp
