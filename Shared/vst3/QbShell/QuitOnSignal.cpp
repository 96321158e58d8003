// The self-pipe behind qb::quitOnSignals: the handler writes the signal number into a non-blocking pipe; the message
// loop watches the pipe's read end and asks the application to quit, as the window's close button does.
#include "QbShell/QuitOnSignal.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#if JUCE_LINUX || JUCE_BSD
namespace qb
{
namespace
{
int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t pending = 0;

extern "C" void onQuitSignal(int sig)
{
    if (pending != 0)
    {
        // Asked twice: the program did not get to quit, so end it the way the signal would have.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    pending = 1;
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

bool makePipe()
{
    if (::pipe(pipeEnds) != 0) return false;
    for (int fd : pipeEnds)
    {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void onPipeReadable(int fd)
{
    unsigned char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0)
    {
    }
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
    else
        juce::MessageManager::getInstance()->stopDispatchLoop();
}
} // namespace

void quitOnSignals()
{
    static bool installed = false;
    if (installed || !makePipe()) return;
    installed = true;

    juce::LinuxEventLoop::registerFdCallback(pipeEnds[0], onPipeReadable);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}
} // namespace qb
#else
namespace qb
{
// Elsewhere the platform's own application framework delivers the quit request.
void quitOnSignals() {}
} // namespace qb
#endif
