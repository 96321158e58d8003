// qbcomp's command line: what one run is asked to do (Job) and the table of options that fills it. Main thread only.
#pragma once

#include "Settings.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace qbcomp
{
// A setting that takes effect at a time into the file: from the start of the host block that holds that sample on.
struct TimedSetting
{
    double seconds = 0.0;
    Setting setting;
};

struct Job
{
    juce::String command; // "render", "demo", "info", "help" or "version"
    juce::File in, out;
    bool inStdin = false, outStdout = false; // IN or OUT given as "-": standard input or output, as a stream
    juce::File meters, plot; // empty when not asked for

    std::vector<Setting> initial;    // --thr ... --bypass and --set, in the order given (a later one wins)
    std::vector<TimedSetting> timed; // --at, in the order given
    bool full = false;               // render through the full engine (any --set, or a timed setting the Lite lacks)

    // Several inputs, each rendered into outDir under its own name with the extension of format.
    juce::StringArray inputs; // as given; empty for one IN and OUT
    juce::File outDir;        // -o, --outdir
    juce::String format = "wav";
    int jobs = 0; // files rendered at once; 0: one for each core this process may run on

    int block = 512;
    bool align = true;
    int bits = 0;         // 0: the output format's own (32-bit float WAV, 24-bit FLAC)
    bool progress = true; // a progress bar on standard error when it is a terminal

    // The plugin's state: loaded before the settings above (which then win), saved after the render.
    juce::File state, saveState;  // empty when not asked for
    juce::MemoryBlock stateBlock; // the loaded state's bytes (filled when the render starts)
};

// One command-line option. apply() reads the option's arguments into the job and returns an empty string, or a one-line
// reason why they are not acceptable.
struct Option
{
    juce::String name; // "--thr"
    juce::String args; // "DB"; empty for a flag
    int arity = 0;     // number of arguments that follow the option
    juce::String help; // one line
    std::function<juce::String(Job&, const juce::StringArray&)> apply;
    juce::String alias = {}; // a short spelling ("-j" for "--jobs"), or empty
};

// The options of render and demo, in the order --help lists them. More can be appended by whoever extends qbcomp.
std::vector<Option>& options();

// Reads the arguments (without the program name). Returns an empty string and fills job, or the reason for refusing.
juce::String parseCommandLine(const juce::StringArray& args, Job& job);

// The full help text.
juce::String helpText();
} // namespace qbcomp
