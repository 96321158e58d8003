// The desktop app's command line. "--help" and "--version" are answered before anything else of the app runs (before
// JUCE's statics and its application object, which would open the settings file, the audio device and a window on
// the display), then the program ends with status 0. Other arguments are left to JUCE's wrapper, which ignores them;
// an unknown option is named on standard error so that a mistyped one is not silently taken for a plain start.
//
// This runs as a constructor of the program, which the C library calls with the program's arguments: plain C++ only,
// no JUCE. The manual page is generated from this text at build time (cmake/standalone.cmake).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr const char* programName = "quillbrae-comp-lite";

void printHelp()
{
    std::printf(
        "Usage: %s [OPTION]\n"
        "Quillbrae Comp Lite: a stereo compressor for music production, as a desktop app.\n"
        "\n"
        "Started without options it opens its window: the compressor's face, and above it the audio settings\n"
        "(JACK or ALSA, the devices, the sample rate and the block size) under \"Options\". The input can start\n"
        "muted, to avoid feedback through a microphone; unmute it there. The settings and the compressor's state\n"
        "are kept in ~/.config/%s.settings and restored at the next start.\n"
        "\n"
        "Options:\n"
        "  -h, --help       print this help and exit\n"
        "  -V, --version    print the version and how the editor's page will be drawn, and exit\n"
        "\n"
        "Environment:\n"
        "  QB_WEBVIEW_GPU=on|off   draw the page with the graphics card (on) or in software (off); unset, the\n"
        "                          graphics card is used when the display offers OpenGL from a real GPU\n"
        "\n"
        "The same compressor is installed as LV2 and VST3 plugins for hosts, and renders files offline with qbcomp.\n"
        "Report bugs to: %s\n",
        programName, JucePlugin_Name, JucePlugin_ManufacturerEmail);
}

// The folder of the running program, from the kernel (never from the working folder or argv[0]).
std::string programFolder()
{
    char path[PATH_MAX];
    const auto n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n >= (ssize_t)sizeof path) return {};
    std::string p(path, (size_t)n);
    return p.substr(0, p.rfind('/'));
}

// How the editor's page will be drawn, as the web view helper decides it on this display: the helper is asked
// (it reads the display's extensions and, where that is not enough, its OpenGL renderer) and its answer passed on.
std::string renderingLine()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0)
        return "decided when the window opens (no X display now; QB_WEBVIEW_GPU=on|off decides it beforehand)";
    const auto helper = programFolder() + "/qb-webview-helper";
    if (::access(helper.c_str(), X_OK) != 0) return "unknown: the web view helper " + helper + " is missing";
    int fds[2];
    if (::pipe(fds) != 0) return "unknown: the web view helper could not be started";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(helper.c_str(), helper.c_str(), "--rendering", (char*)nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; child > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, (size_t)n);
        else if (errno != EINTR)
            break;
    ::close(fds[0]);
    int status = -1;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
        return std::string("decided when the window opens (display ") + display + " cannot be reached now)";
    // "hardware (OpenGL: <renderer>)" or "software (OpenGL: <renderer or why none was asked>)"
    return text + ", decided from display " + display;
}

void printVersion()
{
    std::printf("%s %s\n", programName, JucePlugin_VersionString);
    std::printf("Editor rendering: %s\n", renderingLine().c_str());
}

__attribute__((constructor(101))) void answerCommandLine(int argc, char** argv, char**)
{
    if (argv == nullptr) return;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
    {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            printHelp();
        else if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0)
            printVersion();
        else
        {
            if (a[0] == '-')
                std::fprintf(stderr, "%s: ignoring the unknown option '%s' (see %s --help)\n", programName, a,
                             programName);
            continue;
        }
        // A failed write (a closed pipe, a full disk) is not success.
        const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
        ::_exit(written ? 0 : 1);
    }
}
} // namespace
