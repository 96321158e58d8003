/*
 * Turns qbcomp's arguments into a Job and writes the usage text. options() builds a table of
 * Option records once; each record's apply lambda checks its values and writes them into the job.
 * parseCommandLine first picks the command, then walks the remaining arguments: it matches options
 * against the table (long name, alias, or alias with the value attached) and collects the rest as
 * positional arguments. It then checks their count for the command and resolves them to files
 * against the working directory. The six Lite options take their range and default text from the
 * plugin's own host parameter descriptions. --set, and --at of a setting the Lite lacks, switch
 * the job to the full engine. helpText prints the same table, wrapped into columns.
 */
#include "Job.h"

#include "CompLite/LiteTable.h"
#include "QbShell/Config.h"

#include <algorithm>
#include <cmath>

namespace qbcomp
{
namespace
{
// --at uses this to decide whether a timed change can stay on the plugin path or needs the full
// engine.
bool isLiteControl(int target)
{
    return std::find(std::begin(complite::liteControls), std::end(complite::liteControls), target) !=
           std::end(complite::liteControls);
}

// "ID=VALUE" into a checked setting.
juce::String parseAssignment(const juce::String& text, Setting& out)
{
    if (!text.containsChar('=')) return "'" + text + "' is not ID=VALUE";
    // Splits at the first '=', so the value keeps any later '='. The id is trimmed here but the
    // value is handed to parseValue as written: "thr=-20" gives id "thr" and value "-20".
    const auto id = text.upToFirstOccurrenceOf("=", false, false).trim();
    const auto value = text.fromFirstOccurrenceOf("=", false, false);
    const int target = targetForId(id);
    // A negative target is targetForId's answer for an id it does not know.
    if (target < 0) return "unknown setting id '" + id + "' (qbcomp info lists them)";
    out.target = target;
    // out.target is set even when parseValue then refuses the value; callers push the setting only
    // on an empty reply.
    return parseValue(target, value, out.value);
}

// The host parameter with this id, as the plugin describes it to hosts.
const qb::ParamSpec& hostSpec(const char* id)
{
    // The plugin's description is built on the first call and reused for every later lookup.
    static const auto params = qb::describePlugin().params;
    for (const auto& p : params)
        if (p.id == id) return p;
    // No match only asserts in debug builds; release builds fall through and return the first
    // parameter.
    jassertfalse; // every Lite option names one of the plugin's host parameters
    return params.front();
}

// An option for one of the plugin's controls; its help gives the range and default the plugin offers hosts.
Option liteOption(const char* name, const char* id, const char* args, const char* what)
{
    // The spec is read while the table is built, so --help shows the same range and default the
    // plugin offers hosts.
    const auto& spec = hostSpec(id);
    return {name, args, 1, juce::String(what) + ", " + rangeText(spec) + " (default " + valueText(spec, spec.def) + ")",
            [id](Job& job, const juce::StringArray& a)
            {
                Setting s;
                // The lambda captures the id literal and resolves the target on each use. These
                // options never set job.full, so Lite controls alone keep the render on the plugin
                // path.
                s.target = targetForId(id);
                if (auto err = parseValue(s.target, a[0], s.value); err.isNotEmpty()) return err;
                job.initial.push_back(s);
                return juce::String();
            }};
}

bool parseInt(const juce::String& text, int lo, int hi, int& out)
{
    const auto t = text.trim();
    // Only digits are accepted, so signs, spaces inside, exponents and fractions are refused. At
    // most nine digits keeps getIntValue within int range. " 12 " passes after trimming, while
    // "-4" and "1e3" fail.
    if (t.isEmpty() || !t.containsOnly("0123456789") || t.length() > 9) return false;
    const int v = t.getIntValue();
    // out is written only on success, so a refused value leaves the job's default in place.
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

std::vector<Option> makeOptions()
{
    // The push order is the order --help lists the options in.
    std::vector<Option> o;
    o.push_back(liteOption("--thr", "thr", "DB", "threshold"));
    o.push_back(liteOption("--ratio", "ratio", "R", "ratio"));
    o.push_back(liteOption("--att", "att", "MS", "attack"));
    o.push_back(liteOption("--rel", "rel", "MS", "release"));
    o.push_back(liteOption("--out", "out", "DB", "output"));
    o.push_back(liteOption("--bypass", "bypass", "on|off", "bypass"));
    o.push_back({"--set", "ID=VALUE", 1,
                 "sets any full-engine setting (qbcomp info lists them) and renders through the full engine; "
                 "listen=on sends the side-chain listen message",
                 [](Job& job, const juce::StringArray& a)
                 {
                     Setting s;
                     if (auto err = parseAssignment(a[0], s); err.isNotEmpty()) return "--set: " + err;
                     job.initial.push_back(s);
                     // Any --set switches to the full engine, even one naming a Lite control.
                     job.full = true;
                     return juce::String();
                 }});
    o.push_back({"--at", "SECONDS ID=VALUE", 2,
                 "from that time on (from the start of the host block holding that sample), as --set",
                 [](Job& job, const juce::StringArray& a)
                 {
                     double seconds = 0;
                     const auto t = a[0].trim();
                     // Digits with at most one dot, and at least one digit: "1.5", ".5" and "5."
                     // pass, while "." and "-1" are refused. Negative times cannot get through.
                     if (!t.containsAnyOf("0123456789") || !t.containsOnly("0123456789.") ||
                         t.indexOfChar('.') != t.lastIndexOfChar('.'))
                         return "--at: '" + a[0] + "' is not a time in seconds (0 or more)";
                     seconds = t.getDoubleValue();
                     TimedSetting ts;
                     ts.seconds = seconds;
                     if (auto err = parseAssignment(a[1], ts.setting); err.isNotEmpty()) return "--at: " + err;
                     job.timed.push_back(ts);
                     // A timed change of one of the six Lite controls leaves job.full as it was.
                     if (!isLiteControl(ts.setting.target)) job.full = true;
                     return juce::String();
                 }});
    o.push_back({"--block", "N", 1, "host block size in samples, 1 to 65536 (default 512)",
                 [](Job& job, const juce::StringArray& a)
                 {
                     return parseInt(a[0], 1, 65536, job.block)
                                ? juce::String()
                                : "--block: '" + a[0] + "' is not a whole number from 1 to 65536";
                 }});
    o.push_back({"--no-align", "", 0,
                 "writes the raw stream (delayed by the latency, no tail) instead of output aligned with the input",
                 [](Job& job, const juce::StringArray&)
                 {
                     job.align = false;
                     return juce::String();
                 }});
    o.push_back({"--bits", "16|24|32", 1,
                 "output sample format: 16 or 24-bit integer, 32-bit float (WAV only); default 32 for WAV, 24 for "
                 "FLAC",
                 [](Job& job, const juce::StringArray& a)
                 {
                     const auto t = a[0].trim();
                     if (t != "16" && t != "24" && t != "32") return "--bits: '" + a[0] + "' is not 16, 24 or 32";
                     job.bits = t.getIntValue();
                     return juce::String();
                 }});
    o.push_back({"--outdir", "DIR", 1,
                 "renders every IN given into DIR, under IN's name with the extension of --format",
                 [](Job& job, const juce::StringArray& a)
                 {
                     // Relative paths are resolved against the working directory when parsed, not
                     // when used.
                     job.outDir = juce::File::getCurrentWorkingDirectory().getChildFile(a[0]);
                     return juce::String();
                 },
                 "-o"});
    o.push_back({"--format", "wav|flac", 1, "the format of the files --outdir writes (default wav)",
                 [](Job& job, const juce::StringArray& a)
                 {
                     // Lowercased before the check, so "FLAC" is accepted and stored as "flac".
                     const auto t = a[0].trim().toLowerCase();
                     if (t != "wav" && t != "flac") return "--format: '" + a[0] + "' is not wav or flac";
                     job.format = t;
                     return juce::String();
                 }});
    o.push_back({"--jobs", "N", 1, "renders up to N files at once (default: one for each core)",
                 [](Job& job, const juce::StringArray& a)
                 {
                     // Until --jobs is given, job.jobs keeps its default of 0.
                     return parseInt(a[0], 1, 1024, job.jobs)
                                ? juce::String()
                                : "--jobs: '" + a[0] + "' is not a whole number from 1 to 1024";
                 },
                 "-j"});
    o.push_back({"--meters", "FILE", 1,
                 "writes every meter record the engine reports, one JSON object a line (fetched after each "
                 "block, as the editor would; blocks above 12288 samples outrun the engine's 48-record report)",
                 [](Job& job, const juce::StringArray& a)
                 {
                     job.meters = juce::File::getCurrentWorkingDirectory().getChildFile(a[0]);
                     return juce::String();
                 }});
    o.push_back({"--plot", "FILE.png", 1, "draws input peak, output peak and gain reduction over time",
                 [](Job& job, const juce::StringArray& a)
                 {
                     job.plot = juce::File::getCurrentWorkingDirectory().getChildFile(a[0]);
                     return juce::String();
                 }});
    o.push_back({"--state", "FILE", 1,
                 "starts from a state the app saved (Options, Save current state) or --save-state wrote",
                 [](Job& job, const juce::StringArray& a)
                 {
                     job.state = juce::File::getCurrentWorkingDirectory().getChildFile(a[0]);
                     return juce::String();
                 }});
    o.push_back({"--save-state", "FILE", 1, "saves the plugin's state after the render, for the app or --state",
                 [](Job& job, const juce::StringArray& a)
                 {
                     job.saveState = juce::File::getCurrentWorkingDirectory().getChildFile(a[0]);
                     return juce::String();
                 }});
    o.push_back({"--no-progress", "", 0,
                 "no progress line (there is one for each file only when standard error is a terminal)",
                 [](Job& job, const juce::StringArray&)
                 {
                     job.progress = false;
                     return juce::String();
                 }});
    return o;
}
} // namespace

std::vector<Option>& options()
{
    static std::vector<Option> table = makeOptions();
    return table;
}

juce::String parseCommandLine(const juce::StringArray& args, Job& job)
{
    // An empty argument list is refused rather than treated as help.
    if (args.isEmpty()) return "no command given (qbcomp --help shows the usage)";

    const auto& command = args[0];
    // Help and version spellings are recognised here only in the first position. Later on, only
    // --help and -h are.
    if (command == "help" || command == "--help" || command == "-h")
    {
        job.command = "help";
        return {};
    }
    if (command == "--version" || command == "version")
    {
        job.command = "version";
        return {};
    }
    if (command != "render" && command != "demo" && command != "info")
        return "unknown command '" + command + "' (use render, demo, info or help)";
    job.command = command;

    juce::StringArray positional;
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // --help counts only once it is reached. An option before it that is refused still returns
        // its error: in "render --bits 8 --help", --bits answers first.
        if (!optionsEnded && (a == "--help" || a == "-h"))
        {
            job.command = "help";
            return {};
        }
        // After "--", every argument is positional, so a file named "-x.wav" can be given.
        if (!optionsEnded && a == "--")
        {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is positional: it means standard input or output. For info nothing is taken
        // as an option, so any such argument becomes positional and is refused by the count check.
        if (!optionsEnded && a.startsWith("-") && a.length() > 1 && command != "info")
        {
            // --name value, --name=value, and a short spelling with its value attached (-j4).
            auto name = a;
            juce::StringArray values;
            // Only long spellings split at '=': "--thr=-20" gives name "--thr" and one value
            // "-20".
            if (a.startsWith("--") && a.containsChar('='))
            {
                name = a.upToFirstOccurrenceOf("=", false, false);
                values.add(a.fromFirstOccurrenceOf("=", false, false));
            }
            const auto& table = options();
            auto it = std::find_if(table.begin(), table.end(),
                                   [&](const Option& o) { return o.name == name || o.alias == name; });
            // Falls back to an alias with its value attached, and only for aliases of one-value
            // options: "-j4" becomes "-j" with "4", and "-o/tmp" becomes "-o" with "/tmp".
            if (it == table.end() && !a.startsWith("--") && a.length() > 2)
            {
                it = std::find_if(table.begin(), table.end(),
                                  [&](const Option& o)
                                  { return o.alias.isNotEmpty() && o.arity == 1 && a.startsWith(o.alias); });
                if (it != table.end())
                {
                    name = it->alias;
                    values.add(a.substring(it->alias.length()));
                }
            }
            if (it == table.end()) return "unknown option '" + name + "' (qbcomp --help lists them)";
            // A flag given a value, such as "--no-align=x", is refused.
            if (it->arity == 0 && !values.isEmpty()) return name + " takes no value";
            // following is how many values must still come from the next arguments. "--at=1.5
            // model=fet" has arity 2 with one value attached, so one more is taken. "-j4" takes
            // none.
            const int following = it->arity - values.size();
            // For ["render","a","b","--thr"]: i = 3 and following = 1, so 4 >= 4 and the option is
            // refused for lacking its value.
            if (i + following >= args.size()) return name + " needs " + (it->args.isEmpty() ? "a value" : it->args);
            // Following arguments are taken as they stand, even when they begin with '-', so
            // "--thr -24" works.
            for (int k = 1; k <= following; ++k) values.add(args[i + k]);
            if (auto err = it->apply(job, values); err.isNotEmpty()) return err;
            i += following;
            continue;
        }
        positional.add(a);
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // With --outdir every positional argument is an input, and OUT is not given.
    if (command == "render" && job.outDir != juce::File())
    {
        if (positional.isEmpty()) return "render --outdir needs one input or more: qbcomp render IN... -o DIR";
        if (positional.size() > 1 && positional.contains("-"))
            return "standard input (-) cannot be one of several inputs";
        if (positional.contains("-")) return "standard input (-) has no name to write under --outdir; give OUT";
        // --meters, --plot and --save-state each hold one file, so they cannot serve several
        // inputs.
        if (positional.size() > 1 &&
            (job.meters != juce::File() || job.plot != juce::File() || job.saveState != juce::File()))
            return "--meters, --plot and --save-state name one file each; with several inputs render them one by one";
        job.inputs = positional;
        return {};
    }
    // Positional counts without --outdir: render needs IN and OUT, demo needs OUT, info needs
    // none.
    const int wanted = command == "render" ? 2 : command == "demo" ? 1 : 0;
    if (positional.size() != wanted)
    {
        if (command == "render" && positional.size() > 2)
            return "render takes one input and one output; several inputs need --outdir DIR (-o DIR)";
        if (command == "render") return "render needs an input and an output file: qbcomp render IN OUT [options]";
        if (command == "demo") return "demo needs an output file: qbcomp demo OUT.wav [options]";
        return "info takes no arguments";
    }
    if (command == "render")
    {
        // "-" stands for the stream, so no file is resolved for it.
        job.inStdin = positional[0] == "-";
        job.outStdout = positional[1] == "-";
        if (!job.inStdin) job.in = cwd.getChildFile(positional[0]);
        if (!job.outStdout) job.out = cwd.getChildFile(positional[1]);
    }
    else if (command == "demo")
    {
        if (positional[0] == "-") return "demo writes a file and its plot; give OUT.wav";
        job.out = cwd.getChildFile(positional[0]);
        // Without --plot, demo writes its plot beside its output: "out.wav" gives "out.png".
        if (job.plot == juce::File()) job.plot = job.out.withFileExtension("png");
    }
    return {};
}

juce::String helpText()
{
    juce::String t;
    t << "qbcomp: renders audio files through Quillbrae Comp Lite, exactly as the plugin does.\n\n"
      << "Usage:\n"
      << "  qbcomp render IN OUT [options]   renders IN (WAV, AIFF or FLAC; mono or stereo; 8 to 192 kHz) into OUT\n"
      << "                                   (WAV or FLAC, by its extension) at IN's own sample rate; a mono file\n"
      << "                                   comes out mono. IN - reads standard input, OUT - writes WAV to\n"
      << "                                   standard output\n"
      << "  qbcomp render IN... -o DIR [options]\n"
      << "                                   renders each IN into DIR under its own name (--format), several at\n"
      << "                                   once (--jobs)\n"
      << "  qbcomp demo OUT.wav [options]    renders the built-in drum loop (two bars at 104 BPM, 48 kHz) and\n"
      << "                                   writes OUT.wav and a plot OUT.png beside it\n"
      << "  qbcomp info                      lists the full engine's settings and the models\n"
      << "  qbcomp help                      shows this text\n"
      << "  qbcomp --version                 shows the version\n\n"
      << "Options (--name VALUE or --name=VALUE):\n";
    for (const auto& o : options())
    {
        // For example "-j, --jobs N", or just "--no-progress" for a flag without alias.
        const auto spelling =
            (o.alias.isEmpty() ? "" : o.alias + ", ") + o.name + (o.args.isEmpty() ? "" : " " + o.args);
        // The spelling is padded to 27 columns plus a space, so every first help word starts in
        // the same column as the continuation lines below.
        auto line = ("  " + spelling).paddedRight(' ', 27) + " ";
        // The help text wrapped at 116 columns under its own column.
        for (const auto& word : juce::StringArray::fromTokens(o.help, " ", ""))
        {
            // A line breaks only once it holds at least one help word (longer than 29), so a word
            // too long for the width still lands on the option's own line instead of leaving it
            // empty.
            if (line.length() + 1 + word.length() > 116 && line.trim().isNotEmpty() && line.length() > 29)
            {
                t << line.trimEnd() << "\n";
                // Continuation lines start with 28 spaces; the appended " word" then lines up with
                // the first line's help text.
                line = juce::String().paddedRight(' ', 28);
            }
            line << " " << word;
        }
        t << line.trimEnd() << "\n";
    }
    t << "\nBy default the output lines up with the input: the engine's latency (as it stands at the start) is taken\n"
      << "off the front and the tail is rendered, so output sample i belongs to input sample i and the output is as\n"
      << "long as the input. The --thr ... --bypass options are the plugin's six controls; the other full-engine\n"
      << "settings keep the Lite's fixed values unless --set or --at changes them. --at takes effect at the start\n"
      << "of the host block (of --block samples, counted from the file's start) that holds the sample at SECONDS;\n"
      << "repeat it for several changes. A later setting of the same id wins.\n\n"
      << "Examples:\n"
      << "  qbcomp render mix.wav out.wav --thr -24 --ratio 4 --plot out.png\n"
      << "  qbcomp render mix.flac out.wav --set model=varimu --set look=5 --meters meters.jsonl\n"
      << "  qbcomp render loop.wav out.wav --at 1.5 model=fet --at 3 listen=on --no-align\n"
      << "  qbcomp render mix.wav out.wav --state song.state --thr -30 --save-state song-30.state\n\n"
      << "Without --set (and without --at of a setting the Lite lacks) the sound goes through the plugin itself, as a\n"
      << "host plays it: the processor with its frame and its parameters; --state starts it from a saved state (a\n"
      << "file the app saved with Options > Save current state, or one --save-state wrote), the options then win.\n"
      << "With --set the bare full engine renders, starting from the state's five controls and bypass.\n\n"
      << "IN is checked against what its header claims before anything is written: a file that is cut short or\n"
      << "contradicts itself (a chunk larger than the file, frames the data cannot hold) is refused, naming the\n"
      << "problem. Damage inside a FLAC stream (a frame whose checksum fails, a wrong MD5 signature) is found while\n"
      << "rendering and stops the render the same way. WAV and AIFF of 8 to 32-bit integers or 32 or 64-bit floats\n"
      << "are read (64-bit floats rounded to 32).\n\n"
      << "A 16 or 24-bit OUT cannot hold samples beyond full scale: they are clipped, and a warning on standard\n"
      << "error says how many and the peak, with the remedy (turn --out down, or --bits 32); the status stays 0.\n\n"
      << "Exit status: 0 done (warnings included); 1 an output could not be written, or is read-only; 2 bad input\n"
      << "or options, or a damaged input (nothing written); 130 interrupted (nothing written). Each output is written\n"
      << "as an unnamed file in its folder and put in place only when complete, so an existing OUT survives any\n"
      << "failure, and a render killed leaves nothing behind. A read-only OUT is never replaced. An output that is\n"
      << "a symbolic link keeps the link: the file it points to is replaced the same way, in its own folder.\n\n"
      << "Streams: an output that is standard output (-), a character device (/dev/null), a FIFO or one of this\n"
      << "program's descriptors (/dev/stdout, /dev/stderr, /dev/fd/N) is written into, never replaced; it gets its\n"
      << "bytes only once the render is complete, but there is no whole-or-nothing promise for a stream: a reader\n"
      << "that goes away leaves it with part of them (status 1). Standard output takes WAV. A block device or a\n"
      << "socket is refused (status 1). An input that is standard input (-) or a FIFO is read as a stream (a FIFO\n"
      << "waits for its writer), up to 2 GiB; a device is refused. --state reads at most what a state can hold.\n\n"
      << "With several inputs, each file's failure is named on standard error and the others are written whole;\n"
      << "the exit status is the highest of the files' statuses.\n";
    return t;
}
} // namespace qbcomp
