#include "Cli.h"

#include "AudioFile.h"
#include "QbShell/Config.h"
#include "Settings.h"

#include "Qbcomp/SoundFixtures.h"
#include "Qbcomp/StandInEngines.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// A scratch folder with a few sound files, removed afterwards.
struct QbcompCli : ::testing::Test
{
    // A fresh name in the temporary folder; SetUp turns it into the directory every test works in.
    juce::File dir = juce::File::createTempFile("qbcomp-cli");
    // Kept so TearDown can go back to the old working directory before this folder is deleted;
    // otherwise later tests would run inside a removed directory.
    juce::File savedCwd = juce::File::getCurrentWorkingDirectory();

    void SetUp() override
    {
        ASSERT_TRUE(dir.createDirectory());
        // Commands name files relative to this folder, such as stereo.wav and out.wav, so it must
        // be the working directory before any run.
        dir.setAsCurrentWorkingDirectory();
        // stereo.wav uses the default 32 bits, so with no --bits a render of it is expected to
        // come out as 32-bit float.
        writeSound("stereo.wav", 2, 48000.0, 4800, new juce::WavAudioFormat());
        writeSound("mono.aiff", 1, 44100.0, 441, new juce::AiffAudioFormat(), 16);
        // Three channels, which render refuses with "has 3 channels".
        writeSound("three.wav", 3, 48000.0, 100, new juce::WavAudioFormat());
        // A rate of 4000 Hz, below the accepted 8 to 192 kHz.
        writeSound("slow.wav", 2, 4000.0, 100, new juce::WavAudioFormat());
        writeSound("song.flac", 2, 96000.0, 960, new juce::FlacAudioFormat(), 24);
        // A text file with a sound file's name, which is "not a WAV, AIFF or FLAC"; existing.wav's
        // "keep me" shows whether a failed render touched an output.
        dir.getChildFile("text.wav").replaceWithText("not a sound");
        dir.getChildFile("existing.wav").replaceWithText("keep me");
    }

    void TearDown() override
    {
        // Restores the working directory first, so the folder is not the current one when it is
        // removed.
        savedCwd.setAsCurrentWorkingDirectory();
        dir.deleteRecursively();
    }

    // Takes ownership of the raw format pointer at once, so it is freed on every return, including
    // the early return of a failed ASSERT.
    void writeSound(const char* name, int channels, double rate, int length, juce::AudioFormat* format, int bits = 32)
    {
        std::unique_ptr<juce::AudioFormat> owner(format);
        juce::AudioBuffer<float> b(channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i) b.setSample(c, i, 0.1f * std::sin(0.05f * static_cast<float>(i + c)));
        // The stream is owned here until the writer exists: if createWriterFor fails, this
        // unique_ptr still deletes it.
        auto stream = std::make_unique<juce::FileOutputStream>(dir.getChildFile(name));
        std::unique_ptr<juce::AudioFormatWriter> w(
            format->createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
        ASSERT_NE(w, nullptr) << name;
        // JUCE's writer deletes the stream it was given once it is created, so ownership passes to
        // it here and the stream must not be deleted twice.
        stream.release();
        // The file is finished only when w is destroyed at the end of this function, which is when
        // the writer completes its output.
        ASSERT_TRUE(w->writeFromAudioSampleBuffer(b, 0, length));
    }

    // Names and sizes of everything in the folder, to see that nothing was written.
    juce::String listing() const
    {
        // Searched recursively and written as name:size pairs, so an added file, a removed file or
        // a change in size all change the listing.
        juce::StringArray items;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, true, "*"))
            items.add(f.getFileName() + ":" + juce::String(f.getSize()));
        // Sorted so that the order findChildFiles returns does not matter when two listings are
        // compared.
        items.sort(false);
        return items.joinIntoString(" ");
    }

    // One command's exit status and everything it wrote to standard output and standard error.
    struct Run
    {
        int status;
        std::string out, err;
    };

    // The default engines delay by 40 samples and use raiseAfter 0; only the interrupted-render
    // test uses 5 and expects exitInterrupted.
    Run run(const juce::String& commandLine) { return run(commandLine, standIns(40, 0)); }

    Run run(const juce::String& commandLine, qbcomp::Engines engines)
    {
        std::ostringstream out, err;
        // Split on spaces with double quotes grouping, so a quoted argument may hold spaces; the
        // empty command line gives no arguments at all, which is the "no command" case.
        const int status = qbcomp::run(juce::StringArray::fromTokens(commandLine.trim(), " ", "\""), engines, out, err);
        return {status, out.str(), err.str()};
    }

    static qbcomp::Engines standIns(int delay, int raiseAfter)
    {
        // Captures the numbers by value, and each call builds a new engine, so every render gets
        // its own fresh one.
        auto make = [delay, raiseAfter]() -> std::unique_ptr<qb::Engine>
        {
            auto e = std::make_unique<qbtest::DelayEngine>(delay);
            e->raiseAfter = raiseAfter;
            return e;
        };
        // The same factory fills both slots of Engines; the settings test fills them with
        // different ones.
        return {make, make};
    }

    // Writes hand-made bytes, such as damaged or contradictory headers, under the name a case
    // gives.
    void writeBytes(const char* name, const qbtest::Bytes& bytes)
    {
        ASSERT_TRUE(dir.getChildFile(name).replaceWithData(bytes.data(), bytes.size())) << name;
    }

    // Ten minutes of silence that take no room on the disk (a sparse file): a render that keeps busy.
    void writeLongSilence(const char* name)
    {
        // 10 min × 60 s × 48000 frames × 2 channels × 2 bytes = 115,200,000 bytes, which fits in
        // 32 bits.
        const std::uint32_t dataBytes = 10 * 60 * 48000 * 4;
        // The data chunk holds no bytes but claims dataBytes, and the RIFF size is the 36 header
        // bytes before the sound plus dataBytes, so the header is consistent once the file is
        // lengthened.
        const auto header = qbtest::container(
            "RIFF", "WAVE", {{"fmt ", qbtest::fmtBody(1, 2, 48000, 16)}, {"data", {}, dataBytes}}, 36u + dataBytes);
        writeBytes(name, header);
        // Lengthening with truncate adds zero bytes without writing them; zeros read as 16-bit
        // silence, so the render has the full ten minutes to work through.
        ASSERT_EQ(::truncate(dir.getChildFile(name).getFullPathName().toRawUTF8(),
                             static_cast<off_t>(header.size() + dataBytes)),
                  0);
    }

    // Starts a program with standard output into /dev/null and standard error into a file (or /dev/null). Its id, or 0.
    static pid_t spawn(std::vector<std::string> args, const char* errorsTo = "/dev/null")
    {
        // argv points into the strings held by args, which stay alive until spawn returns;
        // posix_spawn needs a null-terminated list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is discarded; standard error is opened with O_CREAT and O_TRUNC so a
        // file name starts empty, while /dev/null is left as it is.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsTo, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn, unlike posix_spawnp, does not search PATH, so args[0] must be a path to the
        // program; the child gets this process's environment.
        const bool started = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // 0 means the program could not be started; callers ASSERT on it before using the id.
        return started ? pid : 0;
    }

    // JUCE's own readers are used on the outputs, so what qbcomp writes is checked by code other
    // than its own.
    static std::unique_ptr<juce::AudioFormatReader> reader(const juce::File& f)
    {
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        // createReaderFor returns null for a file no registered format reads; callers ASSERT_NE on
        // it.
        return std::unique_ptr<juce::AudioFormatReader>(m.createReaderFor(f));
    }
};
} // namespace

// Each bad command line must end in exitBadInput with a single line that names the problem and
// writes nothing, not even a temporary file.
TEST_F(QbcompCli, BadInvocationsExitWithStatusTwoAOneLineReasonAndWriteNothing)
{
    const struct
    {
        const char* commandLine;
        const char* says;
    } cases[] = {
        {"", "no command"},
        {"mix in.wav out.wav", "unknown command 'mix'"},
        {"render missing.wav out.wav", "missing.wav: no such file"},
        {"render sub out.wav", "sub is a folder"},
        {"render text.wav out.wav", "not a WAV, AIFF or FLAC"},
        {"render three.wav out.wav", "has 3 channels"},
        {"render slow.wav out.wav", "8 to 192 kHz"},
        {"render stereo.wav stereo.wav", "overwrite the input"},
        {"render stereo.wav ./sub/../stereo.wav", "overwrite the input"},
        {"render stereo.wav out.wav --plot stereo.wav", "overwrite the input"},
        {"render stereo.wav out.wav --meters out.wav", "must be different"},
        {"render stereo.wav out.mp3", "name the output *.wav or *.flac"},
        {"render stereo.wav out.flac --bits 32", "FLAC holds 16 or 24-bit samples"},
        {"render stereo.wav out.wav --bits=20", "not 16, 24 or 32"},
        {"render stereo.wav out.wav --no-align=yes", "--no-align takes no value"},
        {"render stereo.wav out.wav --thr=", "is not a number"},
        {"render stereo.wav out.wav --state /dev/zero", "too large to be a state"},
        {"render stereo.wav out.wav --state big.state", "too large to be a state"},
        {"render /dev/zero out.wav", "is a device, not a sound file"},
        {"render stereo.wav mono.aiff -o nowhere", "nowhere does not exist"},
        {"render stereo.wav sub/stereo.aiff -o .", "would both be written to"},
        {"render stereo.wav mono.aiff -o . --meters m.jsonl", "name one file each"},
        {"render stereo.wav - -o .", "standard input (-) cannot be one of several inputs"},
        {"render stereo.wav mono.aiff -j0 -o .", "--jobs: '0' is not a whole number"},
        {"render stereo.wav nowhere/out.wav", "does not exist"},
        {"render stereo.wav", "needs an input and an output"},
        {"render stereo.wav out.wav extra.wav", "several inputs need --outdir DIR"},
        {"render stereo.wav out.wav --loud", "unknown option '--loud'"},
        {"render stereo.wav out.wav --thr", "--thr needs DB"},
        {"render stereo.wav out.wav --thr loud", "is not a number (range -60 to 0 dB)"},
        {"render stereo.wav out.wav --thr -61", "outside the range -60 to 0 dB"},
        {"render stereo.wav out.wav --thr nan", "not a number"},
        {"render stereo.wav out.wav --att 0.04", "outside the range 0.05 to 250 ms"},
        {"render stereo.wav out.wav --ratio 1e999", "not a number"},
        {"render stereo.wav out.wav --bypass maybe", "use on or off"},
        {"render stereo.wav out.wav --set colour=5", "unknown setting id 'colour'"},
        {"render stereo.wav out.wav --set look", "is not ID=VALUE"},
        {"render stereo.wav out.wav --set look=21", "outside the range 0 to 20 ms"},
        {"render stereo.wav out.wav --set model=tube", "Clean, VCA, FET, Opto, Vari-Mu or 0 to 4"},
        {"render stereo.wav out.wav --set model=5", "Clean, VCA, FET, Opto, Vari-Mu or 0 to 4"},
        {"render stereo.wav out.wav --set model=1.5", "Clean, VCA, FET, Opto, Vari-Mu or 0 to 4"},
        {"render stereo.wav out.wav --at -1 thr=-20", "not a time in seconds"},
        {"render stereo.wav out.wav --at 1e3 thr=-20", "not a time in seconds"},
        {"render stereo.wav out.wav --at 1", "--at needs SECONDS ID=VALUE"},
        {"render stereo.wav out.wav --block 0", "1 to 65536"},
        {"render stereo.wav out.wav --block 9x", "1 to 65536"},
        {"render stereo.wav out.wav --bits 20", "not 16, 24 or 32"},
        {"info extra", "info takes no arguments"},
        {"demo", "demo needs an output file"},
    };
    // Needed by the "sub is a folder" case and by ./sub/../stereo.wav, which must resolve to the
    // input itself.
    dir.getChildFile("sub").createDirectory();
    // A state file of 3 GB that takes no room on the disk: refused by its size, never read.
    const auto big = dir.getChildFile("big.state").getFullPathName();
    ASSERT_TRUE(juce::File(big).create());
    // off_t{3} << 30 = 3,221,225,472 bytes; since the file is made before the listing, its size is
    // part of every listing compared.
    ASSERT_EQ(::truncate(big.toRawUTF8(), off_t{3} << 30), 0);
    // Taken after all setup, so every case must leave the folder exactly as it is here.
    const auto before = listing();
    for (const auto& c : cases)
    {
        const auto r = run(c.commandLine);
        EXPECT_EQ(r.status, qbcomp::exitBadInput) << c.commandLine;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.commandLine << " said: " << r.err;
        // Exactly one newline: the reason is one line, not a usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.commandLine << " said: " << r.err;
        // rfind at position 0 checks that the message starts with the program's prefix.
        EXPECT_EQ(r.err.rfind("qbcomp: ", 0), 0u) << c.commandLine;
        EXPECT_TRUE(r.out.empty()) << c.commandLine;
        EXPECT_EQ(listing(), before) << c.commandLine;
    }
}

// Names of models in any case, the Vari-Mu spelling with or without its hyphen, model numbers,
// on/off switches and range ends such as att=0.05 are all accepted.
TEST_F(QbcompCli, AcceptedSpellingsOfSettings)
{
    for (const char* setting : {"model=fet", "model=FET", "model=Vari-Mu", "model=varimu", "model=VARIMU", "model=4",
                                "autoRel=on", "autoGain=off", "listen=on", "look=5", "scf=120", "att=0.05"})
    {
        const auto r = run(juce::String("render stereo.wav out.wav --set ") + setting);
        EXPECT_EQ(r.status, qbcomp::exitOk) << setting << ": " << r.err;
    }
}

// stereo.wav with no --bits must come out as 32-bit float; the other two ask for 16 and 24 bits,
// and all three must keep the input's channels, rate and length.
TEST_F(QbcompCli, RendersEachReadableFormatKeepingRateChannelsAndLength)
{
    const struct
    {
        const char* in;
        const char* bits;
        int channels;
        double rate;
        int length;
        unsigned expectBits;
    } cases[] = {{"stereo.wav", "", 2, 48000.0, 4800, 32},
                 {"mono.aiff", "--bits 16", 1, 44100.0, 441, 16},
                 {"song.flac", "--bits 24", 2, 96000.0, 960, 24}};
    for (const auto& c : cases)
    {
        const auto r = run(juce::String("render ") + c.in + " out.wav " + c.bits);
        ASSERT_EQ(r.status, qbcomp::exitOk) << c.in << ": " << r.err;
        auto rd = reader(dir.getChildFile("out.wav"));
        ASSERT_NE(rd, nullptr);
        EXPECT_EQ(static_cast<int>(rd->numChannels), c.channels) << c.in;
        EXPECT_EQ(rd->sampleRate, c.rate) << c.in;
        EXPECT_EQ(rd->lengthInSamples, c.length) << c.in;
        EXPECT_EQ(rd->bitsPerSample, c.expectBits) << c.in;
        // Only the 32-bit output is floating point; 16 and 24 bits are integer.
        EXPECT_EQ(rd->usesFloatingPointData, c.expectBits == 32) << c.in;
    }
}

TEST_F(QbcompCli, AFailedRenderLeavesAnExistingOutputUntouched)
{
    const auto before = dir.getChildFile("existing.wav").loadFileAsString();
    // --thr 5 lies outside -60 to 0 dB and three.wav has too many channels; both are refused
    // before existing.wav is touched.
    EXPECT_EQ(run("render stereo.wav existing.wav --thr 5").status, qbcomp::exitBadInput);
    EXPECT_EQ(run("render three.wav existing.wav").status, qbcomp::exitBadInput);
    EXPECT_EQ(dir.getChildFile("existing.wav").loadFileAsString(), before);
}

// A render that ends interrupted leaves no temporary file and keeps existing.wav, including the
// meters and plot it was asked for.
TEST_F(QbcompCli, AnInterruptedRenderLeavesNoPartialFileAndKeepsTheOldOne)
{
    const auto before = listing();
    // Engines built with raiseAfter 5 and small blocks of 64; the expected result is
    // exitInterrupted with nothing written.
    const auto r = run("render stereo.wav existing.wav --meters m.jsonl --plot p.png --block 64", standIns(40, 5));
    EXPECT_EQ(r.status, qbcomp::exitInterrupted) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos);
    EXPECT_EQ(listing(), before) << "no temporary file is left behind and the old output is kept";
}

TEST_F(QbcompCli, ASuccessfulRenderReplacesTheOutputAndWritesMetersAndPlot)
{
    // With blocks of 480 the meters file gets one line per block.
    const auto r = run("render stereo.wav existing.wav --meters m.jsonl --plot p.png --block 480");
    ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
    auto rd = reader(dir.getChildFile("existing.wav"));
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->lengthInSamples, 4800);

    juce::StringArray lines;
    lines.addLines(dir.getChildFile("m.jsonl").loadFileAsString().trim());
    // 4840 / 480 = 10.08, so a last block holding 40 samples also gets a line, which makes 11.
    EXPECT_EQ(lines.size(), 11) << "4800 + 40 samples of tail in blocks of 480";
    const auto first = juce::JSON::parse(lines[0]);
    for (const char* key : {"type", "inPk", "outPk", "gr", "span", "latency", "load", "overruns"})
        EXPECT_TRUE(first.hasProperty(key)) << key;

    const auto image = juce::ImageFileFormat::loadFrom(dir.getChildFile("p.png"));
    EXPECT_TRUE(image.isValid());
    // The plot is 1200 pixels wide for this 4800-sample input.
    EXPECT_EQ(image.getWidth(), 1200);

    // Only the three outputs were added: no temporary file is left.
    EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, false, ".*").size(), 0);
}

// Files whose headers claim more than they hold, or contradict themselves: each is refused with status 2 and one line
// naming the problem, and the existing output is kept. The FLAC damaged in its middle is found only while rendering;
// it is refused all the same, and nothing is written.
TEST_F(QbcompCli, AFileThatIsCutShortOrContradictsItselfIsRefusedAndTheOutputKept)
{
    using namespace qbtest;
    // Two channels at 16 bits: 4800 frames × 2 × 2 = 19200 data bytes, the figure the messages
    // below name.
    const auto fmt = fmtBody(1, 2, 48000, 16);
    const auto data = pcm16(2, 4800); // 19200 bytes
    // 4800 mono 16-bit frames make 9600 bytes; with SSND's 8 bytes of offset and block size the
    // chunk is 9608, the size cut.aiff claims.
    const auto aiffSound = ssndBody(pcm16(1, 4800, true));
    const auto flac = written(juce::FlacAudioFormat(), 2, 48000.0, 20000, 16);
    // A stream long enough that a cut at 60% and a byte in the middle both fall inside the audio
    // frames.
    ASSERT_GT(flac.size(), 1000u);
    auto damagedFlac = flac;
    // One byte changed in the middle of the stream, where opening does not look.
    damagedFlac[flac.size() / 2] ^= 0x5a;
    // A four-byte LIST body, given a claimed size of 0x7ffffff0 = 2147483632 below.
    Bytes info = {'I', 'N', 'F', 'O'};

    // For riff-longer.wav the RIFF size is 19236 + 100 = 19336, so the header claims 19336 + 8 =
    // 19344 bytes while the file holds 8 + 19236 = 19244. For past-riff.wav the RIFF size of 144
    // ends long before the 19200 data bytes.
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"claims-2-gb.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"data", data, 0x80000000u}}),
         "its 'data' chunk claims 2147483648 bytes but only 19200 follow"},
        {"claims-8000-frames.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"data", data, 32000u}}),
         "its 'data' chunk claims 32000 bytes but only 19200 follow"},
        {"huge-list.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"LIST", info, 0x7ffffff0u}, {"data", data}}),
         "its 'LIST' chunk claims 2147483632 bytes"},
        {"fmt-size.wav", container("RIFF", "WAVE", {{"fmt ", fmt, 0xffffffffu}, {"data", data}}),
         "its 'fmt ' chunk claims 4294967295 bytes"},
        {"header-40.wav", cut(wav16(2, 48000, 4800), 40), "cut short"},
        {"riff-longer.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"data", data}}, 19236u + 100u),
         "cut short: its header claims 19344 bytes but the file holds 19244"},
        {"short-fmt.wav", container("RIFF", "WAVE", {{"fmt ", cut(fmt, 12)}, {"data", data}}),
         "its 'fmt ' chunk is 12 bytes"},
        {"no-fmt.wav", container("RIFF", "WAVE", {{"data", data}}), "it has no 'fmt ' chunk"},
        {"no-data.wav", container("RIFF", "WAVE", {{"fmt ", fmt}}), "it has no 'data' chunk"},
        {"two-data.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"data", data}, {"data", data}}),
         "it has two 'data' chunks"},
        {"past-riff.wav", container("RIFF", "WAVE", {{"fmt ", fmt}, {"data", data}}, 36u + 8u + 100u),
         "its 'data' chunk runs past the end of the RIFF chunk"},
        {"mp3.wav", container("RIFF", "WAVE", {{"fmt ", fmtBody(0x55, 2, 48000, 16)}, {"data", data}}),
         "format tag 0x0055"},
        {"float16.wav", container("RIFF", "WAVE", {{"fmt ", fmtBody(3, 2, 48000, 16)}, {"data", data}}),
         "16-bit float"},
        {"cut.aiff", cut(container("FORM", "AIFF", {{"COMM", commBody(1, 4800, 16, 44100)}, {"SSND", aiffSound}}), 100),
         "its 'SSND' chunk claims 9608 bytes but only 54 follow"},
        {"comm-claims.aiff", container("FORM", "AIFF", {{"COMM", commBody(1, 8000, 16, 44100)}, {"SSND", aiffSound}}),
         "it claims 8000 frames but its sound data holds 4800"},
        {"no-comm.aiff", container("FORM", "AIFF", {{"SSND", aiffSound}}), "it has no 'COMM' chunk"},
        {"ima4.aiff", container("FORM", "AIFC", {{"COMM", commBody(1, 4800, 16, 44100, "ima4")}, {"SSND", aiffSound}}),
         "compressed as 'ima4'"},
        {"cut.flac", cut(flac, flac.size() * 6 / 10), "cut short"},
        {"damaged.flac", damagedFlac, "damaged"},
    };
    // Each file is written and the listing taken afresh, so the check covers only what this render
    // left behind.
    for (const auto& c : cases)
    {
        writeBytes(c.name, c.bytes);
        const auto before = listing();
        const auto r = run(juce::String("render ") + c.name + " existing.wav");
        EXPECT_EQ(r.status, qbcomp::exitBadInput) << c.name << " said: " << r.err;
        // The message starts with the input's name, so a reader of a batch's output can tell which
        // file failed.
        EXPECT_NE(r.err.find((juce::String(c.name) + ": ").toStdString()), std::string::npos)
            << c.name << " said: " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << " said: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << " said: " << r.err;
        EXPECT_EQ(listing(), before) << c.name << ": the existing output is kept and nothing is left";
        // Checks the contents as well, not only the size the listing shows.
        EXPECT_EQ(dir.getChildFile("existing.wav").loadFileAsString(), "keep me") << c.name;
    }
}

TEST_F(QbcompCli, SixtyFourBitFloatInputIsRead)
{
    using namespace qbtest;
    // Format tag 3 with 64 bits: IEEE float samples of 8 bytes each.
    writeBytes("f64.wav", container("RIFF", "WAVE", {{"fmt ", fmtBody(3, 2, 48000, 64)}, {"data", float64(2, 4800)}}));
    const auto r = run("render f64.wav out.wav");
    ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
    auto rd = reader(dir.getChildFile("out.wav"));
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(rd->lengthInSamples, 4800);
    juce::AudioBuffer<float> b(2, 4800);
    ASSERT_TRUE(rd->read(&b, 0, 4800, 0, true, true));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ(b.getSample(c, i), static_cast<float>(testSample(c, i))) << "channel " << c << ", sample " << i;
}

// A 16- or 24-bit output cannot hold samples beyond full scale: how many were clipped, and by how much, is said on
// standard error with what to do; the output is still the one asked for (status 0). 32-bit float keeps them.
TEST_F(QbcompCli, ClippingInAnIntegerOutputIsReportedWithItsRemedy)
{
    // The stand-in engine passes the sound through: a sine of peak 1.5 (+3.5 dBFS) clips wherever |x| > 1.
    writeBytes("loud.wav", qbtest::written(juce::WavAudioFormat(), 2, 48000.0, 4800, 32, 3.0));
    // Counts, the way the output will see it, the samples of the tripled test signal beyond full
    // scale; the message must give this exact number.
    int beyond = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i) beyond += std::abs(static_cast<float>(3.0 * qbtest::testSample(c, i))) > 1.0f;
    // Makes sure the file really clips, so a count of 0 cannot pass.
    ASSERT_GT(beyond, 1000);

    // Both integer sizes must report the same count and the level 20·log10(1.5) ≈ +3.52 dB,
    // written as "+3.5 dBFS".
    for (const char* bits : {"16", "24"})
    {
        const auto r = run(juce::String("render loud.wav out.wav --bits ") + bits);
        ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
        EXPECT_NE(r.err.find(std::to_string(beyond) + " samples"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("+3.5 dBFS"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--bits 32"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The clipping note is on standard error; the usual "wrote" line still goes to standard
        // output.
        EXPECT_NE(r.out.find("wrote out.wav"), std::string::npos);
    }
    const auto r = run("render loud.wav out.wav --bits 32");
    ASSERT_EQ(r.status, qbcomp::exitOk);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // stereo.wav peaks at 0.1, so a 16-bit output of it says nothing.
    EXPECT_TRUE(run("render stereo.wav out.wav --bits 16").err.empty()) << "a quiet file clips nothing";
}

// A read-only file is not replaced, even though its folder would let a rename do it (and even for root).
TEST_F(QbcompCli, AReadOnlyOutputIsRefusedAndKept)
{
    // A second read-only file shows that the meters output is checked the same way as the sound
    // output.
    dir.getChildFile("locked.jsonl").replaceWithText("keep me too");
    for (const char* name : {"existing.wav", "locked.jsonl"})
        ASSERT_EQ(::chmod(dir.getChildFile(name).getFullPathName().toRawUTF8(), 0444), 0);
    const auto before = listing();
    for (const char* commandLine :
         {"render stereo.wav existing.wav", "render stereo.wav out.wav --meters locked.jsonl", "demo existing.wav"})
    {
        const auto r = run(commandLine);
        // Write failures exit with status 1 (exitWriteFailed), not the status 2 of bad input.
        EXPECT_EQ(r.status, qbcomp::exitWriteFailed) << commandLine;
        EXPECT_NE(r.err.find("is read-only"), std::string::npos) << commandLine << " said: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listing(), before) << commandLine;
    }
    // Contents still "keep me": the read-only file was neither replaced nor written into.
    EXPECT_EQ(dir.getChildFile("existing.wav").loadFileAsString(), "keep me");
}

TEST_F(QbcompCli, InfoListsTheSixteenSettingsAndTheFiveModels)
{
    const auto r = run("info");
    ASSERT_EQ(r.status, qbcomp::exitOk);
    // Names, labels, ranges, defaults and units, including the five model names and the varimu
    // spelling.
    for (const char* text : {"thr", "Threshold", "-60 to 0", "-18", "autoRel", "Auto release", "scf", "20 to 500", "Hz",
                             "Clean", "VCA", "FET", "Opto", "Vari-Mu", "varimu", "listen"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    const auto help = run("--help");
    EXPECT_EQ(help.status, qbcomp::exitOk);
    EXPECT_NE(help.out.find("--at SECONDS ID=VALUE"), std::string::npos);
    EXPECT_NE(help.out.find("start of the host block"), std::string::npos);
    for (const char* text : {"cut short", "clipped", "status stays 0", "read-only", "killed leaves nothing"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// --name=value is --name value; a time no render reaches changes nothing (it once overflowed to sample 0).
TEST_F(QbcompCli, SpellingsAndFarTimesRenderTheSameAsThePlainCommand)
{
    // An engine whose output is the output level it is set to.
    const auto params = qb::describePlugin().params;
    // The position of the "out" parameter in the plugin's list, for the first ValueEngine.
    const int outIndex = static_cast<int>(
        std::find_if(params.begin(), params.end(), [](const qb::ParamSpec& p) { return p.id == "out"; }) -
        params.begin());
    // The two factories are given the "out" parameter in two forms: its index in the list, and
    // qbcomp::targetForId("out").
    const qbcomp::Engines engines{[outIndex] { return std::make_unique<qbtest::ValueEngine>(outIndex); },
                                  [] { return std::make_unique<qbtest::ValueEngine>(qbcomp::targetForId("out")); }};
    // The reference: --out -3, then out=-6 from 0.05 s.
    ASSERT_EQ(run("render stereo.wav plain.wav --out -3 --at 0.05 out=-6", engines).status, qbcomp::exitOk);
    const auto plain = dir.getChildFile("plain.wav");
    // The same settings written with '=', and with a second change at a time far past the end of
    // the input; each must match the reference byte for byte.
    for (const char* commandLine :
         {"render stereo.wav same.wav --out=-3 --at=0.05 out=-6",
          "render stereo.wav same.wav --out -3 --at 0.05 out=-6 --at 99999999999999999999 out=-24"})
    {
        const auto r = run(commandLine, engines);
        ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
        EXPECT_TRUE(dir.getChildFile("same.wav").hasIdenticalContentTo(plain)) << commandLine;
    }
}

// FLAC out through its extension: the samples of a 24-bit WAV, and a file qbcomp's own checking reader takes whole.
TEST_F(QbcompCli, FlacOutputHoldsTheSamplesOfTheWavOutput)
{
    // Each size is rendered to WAV and to FLAC from the same input, so the two outputs can be
    // compared sample by sample.
    for (const char* bits : {"16", "24"})
    {
        SCOPED_TRACE(bits);
        ASSERT_EQ(run(juce::String("render song.flac out.wav --bits ") + bits).status, qbcomp::exitOk);
        const auto r = run(juce::String("render song.flac out.flac --bits=") + bits);
        ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
        // An empty string from readAudioFile means qbcomp's own reader took the whole FLAC without
        // finding a fault.
        EXPECT_EQ(qbcomp::readAudioFile(dir.getChildFile("out.flac")), "");
        auto wav = reader(dir.getChildFile("out.wav"));
        auto flac = reader(dir.getChildFile("out.flac"));
        ASSERT_NE(flac, nullptr);
        EXPECT_EQ(flac->bitsPerSample, static_cast<unsigned>(juce::String(bits).getIntValue()));
        ASSERT_EQ(flac->lengthInSamples, wav->lengthInSamples);
        juce::AudioBuffer<float> a(2, 960), b(2, 960);
        wav->read(&a, 0, 960, 0, true, true);
        flac->read(&b, 0, 960, 0, true, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 960; ++i) ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << c << " " << i;
    }
    // No --bits with a .flac name must give 24-bit samples.
    EXPECT_EQ(run("render song.flac default.flac").status, qbcomp::exitOk);
    EXPECT_EQ(reader(dir.getChildFile("default.flac"))->bitsPerSample, 24u) << "FLAC's default";
}

// Outputs that are not plain files: a link keeps being a link (its target replaced), a device or FIFO or one of our
// descriptors is written into and stays what it was. Once each was replaced by a regular file.
TEST_F(QbcompCli, OutputsThatAreLinksDevicesFifosAndDescriptorsAreWrittenIntoNotReplaced)
{
    // Reference outputs under plain names, to compare with what arrives through links, a FIFO and
    // a pipe.
    ASSERT_EQ(run("render stereo.wav plain.wav --meters plain.jsonl --save-state plain.state").status, qbcomp::exitOk);
    const auto path = [&](const char* name) { return dir.getChildFile(name).getFullPathName(); };
    // The folder a dangling link points into; the render must create target.wav there and keep
    // link.wav a link.
    dir.getChildFile("real").createDirectory();
    ASSERT_EQ(::symlink("real/target.wav", path("link.wav").toRawUTF8()), 0); // to a file not there yet
    ASSERT_EQ(::symlink("existing.wav", path("old.wav").toRawUTF8()), 0);     // to a file that is there
    ASSERT_EQ(::symlink("/dev/null", path("null.state").toRawUTF8()), 0);     // to a device
    // A FIFO as the meters output; its reader must be running, or qbcomp's open for writing would
    // wait forever.
    ASSERT_EQ(::mkfifo(path("meters.fifo").toRawUTF8(), 0600), 0);
    // A pipe whose write end is named below as /dev/fd/N, one of this process's own descriptors.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    // The FIFO's and the pipe's readers, as another program would read them.
    std::string fromFifo, fromPipe;
    // A reader on its own thread, because opening a FIFO waits for the other end and run() blocks
    // this thread.
    std::thread fifoReader(
        [&]
        {
            const int fd = ::open(path("meters.fifo").toRawUTF8(), O_RDONLY);
            char b[4096];
            for (ssize_t n; (n = ::read(fd, b, sizeof(b))) > 0;) fromFifo.append(b, static_cast<size_t>(n));
            ::close(fd);
        });
    // The pipe reader stops only at end of file, which comes once every write end is closed;
    // qbcomp runs in this process, so the test closes pipeFds[1] itself after run and before the
    // join.
    std::thread pipeReader(
        [&]
        {
            char b[4096];
            for (ssize_t n; (n = ::read(pipeFds[0], b, sizeof(b))) > 0;) fromPipe.append(b, static_cast<size_t>(n));
        });
    // The state goes to the pipe's write end through /dev/fd, and the plot to /dev/null.
    const auto r = run("render stereo.wav link.wav --meters meters.fifo --save-state /dev/fd/" +
                       juce::String(pipeFds[1]) + " --plot /dev/null");
    ::close(pipeFds[1]);
    fifoReader.join();
    pipeReader.join();
    ::close(pipeFds[0]);
    ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
    // old.wav points at existing.wav, and null.state at /dev/null; both must be written through.
    const auto r2 = run("render stereo.wav old.wav --save-state null.state --meters /dev/null");
    ASSERT_EQ(r2.status, qbcomp::exitOk) << r2.err;

    EXPECT_TRUE(dir.getChildFile("link.wav").isSymbolicLink());
    EXPECT_TRUE(dir.getChildFile("old.wav").isSymbolicLink());
    EXPECT_TRUE(dir.getChildFile("null.state").isSymbolicLink());
    EXPECT_TRUE(dir.getChildFile("real/target.wav").hasIdenticalContentTo(dir.getChildFile("plain.wav")));
    EXPECT_TRUE(dir.getChildFile("existing.wav").hasIdenticalContentTo(dir.getChildFile("plain.wav")));
    EXPECT_EQ(fromFifo, dir.getChildFile("plain.jsonl").loadFileAsString().toStdString());
    juce::MemoryBlock state;
    ASSERT_TRUE(dir.getChildFile("plain.state").loadFileAsData(state));
    EXPECT_EQ(fromPipe, std::string(static_cast<const char*>(state.getData()), state.getSize()));
    struct stat st
    {
    };
    // stat follows links, so this checks /dev/null itself: still a character device, not a file
    // that replaced it.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still a device";
    // lstat, so the FIFO's own type is checked rather than what it leads to.
    ASSERT_EQ(::lstat(path("meters.fifo").toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, true, ".*").size(), 0) << "nothing left behind";

    // What cannot be written into is refused with status 1, and nothing is written.
    int readOnly[2];
    // A fresh pipe whose read end is offered as an output, which cannot be written.
    ASSERT_EQ(::pipe(readOnly), 0);
    const auto before = listing();
    // The read end of a pipe, and descriptor 999, which this test never opens.
    for (const auto& commandLine : {"render stereo.wav out.wav --meters /dev/fd/" + juce::String(readOnly[0]),
                                    juce::String("render stereo.wav out.wav --plot /dev/fd/999")})
    {
        const auto bad = run(commandLine);
        // Refused as a write failure, with a message about the descriptor, before anything is
        // written.
        EXPECT_EQ(bad.status, qbcomp::exitWriteFailed) << commandLine << ": " << bad.err;
        EXPECT_NE(bad.err.find("descriptor"), std::string::npos) << bad.err;
        EXPECT_EQ(listing(), before) << commandLine;
    }
    ::close(readOnly[0]);
    ::close(readOnly[1]);
}

// A FIFO as input is read as a stream: once it was taken for a file of length 0 ("cut short").
TEST_F(QbcompCli, AFifoInputIsReadAsAStream)
{
    // A render of the same input from the file, for comparison.
    ASSERT_EQ(run("render stereo.wav plain.wav").status, qbcomp::exitOk);
    const auto fifo = dir.getChildFile("in.fifo").getFullPathName();
    ASSERT_EQ(::mkfifo(fifo.toRawUTF8(), 0600), 0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(dir.getChildFile("stereo.wav").loadFileAsData(bytes));
    // The writer runs on its own thread: opening the FIFO for writing waits until qbcomp opens it
    // for reading inside run().
    std::thread writer(
        [&]
        {
            // Writes of 1000 bytes, so qbcomp sees the input arrive in pieces and cannot learn its
            // length in advance.
            const int fd = ::open(fifo.toRawUTF8(), O_WRONLY);
            // In small pieces, as a program producing it would write.
            for (size_t at = 0; at < bytes.getSize(); at += 1000)
                EXPECT_GT(::write(fd, static_cast<const char*>(bytes.getData()) + at,
                                  std::min<size_t>(1000, bytes.getSize() - at)),
                          0);
            ::close(fd);
        });
    const auto r = run("render in.fifo out.wav");
    writer.join();
    ASSERT_EQ(r.status, qbcomp::exitOk) << r.err;
    // Read from the FIFO in pieces, the input must render exactly as the file does.
    EXPECT_TRUE(dir.getChildFile("out.wav").hasIdenticalContentTo(dir.getChildFile("plain.wav")));
}

// The options' help is made from the plugin's own parameters, and the version from its description.
TEST_F(QbcompCli, HelpAndVersionComeFromThePluginsDescription)
{
    // Every parameter of the plugin must have a --id line in the help.
    const auto help = run("--help").out;
    for (const auto& p : qb::describePlugin().params)
    {
        const auto line = "--" + p.id;
        const auto at = help.find(line.toStdString());
        ASSERT_NE(at, std::string::npos) << line;
        const auto text = help.substr(at, help.find('\n', at) - at);
        // The help line must include the range and default worked out by rangeText and valueText
        // from the parameter's own description.
        EXPECT_NE(text.find((qbcomp::rangeText(p) + " (default " + qbcomp::valueText(p, p.def) + ")").toStdString()),
                  std::string::npos)
            << text;
    }
    const auto version = run("--version");
    EXPECT_EQ(version.status, qbcomp::exitOk);
    // The expected line is put together from the plugin's name and version macros by joining
    // string literals.
    EXPECT_EQ(version.out, "qbcomp (" JucePlugin_Name ") " JucePlugin_VersionString "\n");
}

#if defined(QBCOMP_EXE)
// The built program: its exit status, its messages, and the demo it renders for Tools/run.sh.
TEST_F(QbcompCli, TheProgramExitsWithTheStatusOfItsCommand)
{
    // Standard output and standard error arrive together; everything is read before waiting, so a
    // full pipe cannot stall the child; -1 means it did not start.
    const auto runProgram = [&](const juce::StringArray& args, juce::String& output)
    {
        juce::StringArray command{QBCOMP_EXE};
        command.addArray(args);
        juce::ChildProcess p;
        if (!p.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)) return -1;
        output = p.readAllProcessOutput();
        p.waitForProcessToFinish(60000);
        return static_cast<int>(p.getExitCode());
    };
    juce::String output;
    const auto before = listing();
    // Status 2, as for bad input in process, with the message and nothing written.
    EXPECT_EQ(runProgram({"render", dir.getChildFile("three.wav").getFullPathName(),
                          dir.getChildFile("out.wav").getFullPathName()},
                         output),
              2);
    EXPECT_TRUE(output.contains("has 3 channels")) << output;
    EXPECT_EQ(listing(), before);

    const auto demo = dir.getChildFile("demo.wav");
    ASSERT_EQ(runProgram({"demo", demo.getFullPathName()}, output), 0) << output;
    auto rd = reader(demo);
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->numChannels, 2u);
    EXPECT_EQ(rd->sampleRate, 48000.0);
    // Eight beats of 60/104 s at 48000 Hz give 221538.46 samples, which matches the count, 221538,
    // for two bars of four beats.
    EXPECT_EQ(rd->lengthInSamples, 221538) << "two bars at 104 BPM, 48 kHz";
    // The demo also writes a plot named after its output, demo.png.
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(dir.getChildFile("demo.png")).isValid());

    EXPECT_EQ(runProgram({"--help"}, output), 0);
    EXPECT_TRUE(output.contains("qbcomp render IN OUT"));
}

// A render killed outright (no handler runs on SIGKILL) leaves nothing behind: its outputs are unnamed files until the
// end. Killed once it has written a first buffer of output.
TEST_F(QbcompCli, ARenderKilledOutrightLeavesNothingBehind)
{
    // Ten minutes of input, so the render is still busy when the test kills it.
    writeLongSilence("long.wav");
    const auto in = dir.getChildFile("long.wav").getFullPathName();
    const auto before = listing();
    const pid_t pid =
        spawn({QBCOMP_EXE, "render", in.toStdString(), dir.getChildFile("existing.wav").getFullPathName().toStdString(),
               "--meters", dir.getChildFile("m.jsonl").getFullPathName().toStdString()});
    ASSERT_NE(pid, 0);

    // The output is open (under whatever name) and has bytes in it: the render is under way.
    const auto writing = [&]
    {
        // Linux's /proc lists the child's open descriptors as links to what they refer to.
        const juce::File fds("/proc/" + juce::String(pid) + "/fd");
        for (const auto& fd : fds.findChildFiles(juce::File::findFiles, false))
        {
            const auto target = fd.getLinkedTarget().getFullPathName();
            struct stat st
            {
            };
            // An open descriptor inside the folder, other than the input, with over 100000 bytes
            // in it, shows the output has reached its first buffer.
            if (target.startsWith(dir.getFullPathName()) && !target.endsWith("long.wav") &&
                ::stat(fd.getFullPathName().toRawUTF8(), &st) == 0 && st.st_size > 100000)
                return true;
        }
        return false;
    };
    bool underWay = false;
    // Polls every 10 ms for up to 3000 tries, about 30 s, and stops early if the child has already
    // exited.
    for (int i = 0; i < 3000 && !underWay && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    {
        underWay = writing();
        if (!underWay) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Checked only after the kill and waitpid, so the child is killed and reaped even when this
    // assertion fails.
    ASSERT_TRUE(underWay) << "the render did not get under way, or ended before it could be killed";
    EXPECT_EQ(listing(), before) << "nothing is left behind, and the old output is kept";
}

// "-" reads standard input and writes standard output as pipes, as sox and ffmpeg users expect; what was written is
// said on standard error then.
TEST_F(QbcompCli, StandardInputAndOutputAreStreams)
{
    const auto shell = [&](const juce::String& line)
    {
        // Each line runs in the scratch folder, so files can be named relative to it.
        const auto command = "cd '" + dir.getFullPathName() + "' && " + line;
        // system's result holds the shell's exit status; WEXITSTATUS takes it out.
        return WEXITSTATUS(std::system(command.toRawUTF8()));
    };
    const juce::String exe = QBCOMP_EXE;
    ASSERT_EQ(shell(exe + " render song.flac plain.wav >/dev/null 2>&1"), 0);
    // A pipeline's status is that of its last command, cat here, so the file comparison below is
    // what shows the render worked.
    ASSERT_EQ(shell("cat song.flac | " + exe + " render - - 2>said.txt | cat >piped.wav"), 0);
    EXPECT_TRUE(dir.getChildFile("piped.wav").hasIdenticalContentTo(dir.getChildFile("plain.wav")));
    EXPECT_TRUE(dir.getChildFile("said.txt").loadFileAsString().startsWith("wrote standard output"));
    ASSERT_EQ(shell(exe + " render - stdin.wav <song.flac >/dev/null"), 0);
    EXPECT_TRUE(dir.getChildFile("stdin.wav").hasIdenticalContentTo(dir.getChildFile("plain.wav")));
    // qbcomp is last in this pipeline, so its exit status 2 is what the shell returns.
    EXPECT_EQ(shell("echo not a sound | " + exe + " render - out.wav 2>said.txt"), 2);
    EXPECT_TRUE(dir.getChildFile("said.txt").loadFileAsString().contains("standard input: not a WAV, AIFF or FLAC"));
    EXPECT_FALSE(dir.getChildFile("out.wav").exists());
}

// Several inputs into a folder, several at once: a bad one is named and does not stop the others, which come out as
// they would alone; the status is the worst file's.
TEST_F(QbcompCli, SeveralInputsRenderIntoAFolderInParallel)
{
    {
        // The same input rendered on its own, to compare with the batch's output.
        juce::ChildProcess alone;
        ASSERT_TRUE(alone.start(juce::StringArray{QBCOMP_EXE, "render", "stereo.wav", "alone.wav"}));
        ASSERT_TRUE(alone.waitForProcessToFinish(120000));
        ASSERT_EQ(alone.getExitCode(), 0u);
    }
    dir.getChildFile("outs").createDirectory();
    // Five inputs, two of them bad (text.wav and three.wav), rendered into outs with up to three
    // at a time.
    juce::StringArray command{QBCOMP_EXE,  "render",    "stereo.wav", "text.wav", "mono.aiff",
                              "song.flac", "three.wav", "-o",         "outs",     "-j3"};
    juce::ChildProcess p;
    ASSERT_TRUE(p.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = p.readAllProcessOutput();
    ASSERT_TRUE(p.waitForProcessToFinish(120000));
    // Status 2 is the worst among the files: two were bad input and the rest succeeded.
    EXPECT_EQ(p.getExitCode(), 2u) << output;
    for (const char* says :
         {"text.wav: not a WAV, AIFF or FLAC", "three.wav: it has 3 channels", "2 of 5 files failed"})
        EXPECT_TRUE(output.contains(says)) << says << " in " << output;
    juce::StringArray written;
    for (const auto& f : dir.getChildFile("outs").findChildFiles(juce::File::findFiles, false, "*"))
        written.add(f.getFileName());
    written.sort(false);
    // Outputs are named after their inputs with a .wav ending; failed inputs leave no file.
    EXPECT_EQ(written.joinIntoString(" "), "mono.wav song.wav stereo.wav");
    EXPECT_TRUE(dir.getChildFile("outs/stereo.wav").hasIdenticalContentTo(dir.getChildFile("alone.wav")));

    // One at a time, and FLAC by --format.
    ASSERT_EQ(run("render stereo.wav mono.aiff -o outs --format flac -j 1").status, qbcomp::exitOk);
    // The --format flac output is named mono.flac and must read whole with qbcomp's checking
    // reader.
    EXPECT_EQ(qbcomp::readAudioFile(dir.getChildFile("outs/mono.flac")), "");
}

// A batch stopped by a signal to its own process (not the terminal's, which reaches every child) passes it on: every
// file under way stops, nothing is written, the status says interrupted.
TEST_F(QbcompCli, ABatchStoppedBySignalPassesItOnAndWritesNothing)
{
    // Two long inputs, so both are still being rendered when the signal comes.
    writeLongSilence("a.wav");
    writeLongSilence("b.wav");
    dir.getChildFile("outs").createDirectory();
    // Standard error goes to said.txt, which holds the batch's summary line.
    const pid_t pid = spawn({QBCOMP_EXE, "render", "a.wav", "b.wav", "-o", "outs", "-j", "2"}, "said.txt");
    ASSERT_NE(pid, 0);

    // Both files under way: the batch has two children.
    const auto children = [&]
    {
        // Linux lists a process's direct children here; two means both files are under way.
        const juce::File list("/proc/" + juce::String(pid) + "/task/" + juce::String(pid) + "/children");
        return juce::StringArray::fromTokens(list.loadFileAsString().trim(), false).size();
    };
    // Polls every 10 ms for about 30 s at most, and stops early if the batch exits.
    for (int i = 0; i < 3000 && children() < 2 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the signal, and asserted only after the batch is reaped.
    const bool underWay = children() == 2;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(underWay) << "the batch did not get under way";
    const auto said = dir.getChildFile("said.txt").loadFileAsString();
    // The batch must exit normally with status 130 rather than die from the signal, and report
    // both files as failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << said;
    EXPECT_TRUE(said.contains("2 of 2 files failed")) << said;
    EXPECT_EQ(dir.getChildFile("outs").findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 0)
        << "nothing written, nothing left behind";
}
#endif
