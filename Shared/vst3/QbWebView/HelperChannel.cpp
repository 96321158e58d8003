#include "QbWebView/HelperChannel.h"

#include "QbWebView/HelperWire.h"
#include "QbWebView/PageJson.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qb
{
namespace
{
// A helper that stops reading is not fed without bound: past this much queued output new frames are dropped.
constexpr size_t maxQueuedBytes = 16u << 20;

// The file that holds this code, found from the code's own address: the shared object a host loaded (a plugin bundle in
// any folder, reached through links or not), or the program itself. Never from the working folder: a program started
// by name from PATH knows only its name in argv[0], which is what the C library reports for the main program.
juce::File binaryHoldingThisCode()
{
    Dl_info info{};
    link_map* object = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&binaryHoldingThisCode), &info, reinterpret_cast<void**>(&object),
                  RTLD_DL_LINKMAP) != 0
        && object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0')
    {
        if (char* real = ::realpath(object->l_name, nullptr))
        {
            juce::File file(juce::String::fromUTF8(real));
            std::free(real);
            return file;
        }
    }
    // The main program has no name of its own in the list of loaded objects; the kernel knows its real path.
    char path[PATH_MAX];
    const auto n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n > 0 && n < (ssize_t)sizeof path) return juce::File(juce::String::fromUTF8(path, (int)n));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}
} // namespace

HelperChannel::HelperChannel(Listener& l)
    : listener(l)
{
}

HelperChannel::~HelperChannel()
{
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    wake.notify_all();
    if (socketFd >= 0) ::shutdown(socketFd, SHUT_RDWR); // the helper reads the end of its input and quits
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    if (socketFd >= 0) ::close(socketFd);
    reap(true);
    cancelPendingUpdate();
}

juce::File HelperChannel::findHelperProgram()
{
    return binaryHoldingThisCode().getSiblingFile("qb-webview-helper");
}

bool HelperChannel::start(const juce::File& program, const juce::File& dataFolder, int keepAliveMs)
{
    jassert(pid < 0);
    if (!program.existsAsFile()) return false;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // The helper's end becomes its descriptor 3; dup2 clears close-on-exec there, unless it already is 3.
    int childEnd = fds[1];
    if (childEnd == 3)
    {
        childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
        ::close(fds[1]);
    }

    const auto path = program.getFullPathName().toStdString();
    const auto data = dataFolder.getFullPathName().toStdString();
    std::string parent = std::to_string(::getpid());
    std::string keepAlive = std::to_string(std::max(0, keepAliveMs));
    char* argv[] = {const_cast<char*>(path.c_str()),
                    const_cast<char*>("--fd"),
                    const_cast<char*>("3"),
                    const_cast<char*>("--data"),
                    const_cast<char*>(data.c_str()),
                    const_cast<char*>("--parent"),
                    parent.data(),
                    const_cast<char*>("--keep-alive"),
                    keepAlive.data(),
                    nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A host may block or catch signals; the helper starts with the defaults.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int rc = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnd);
    if (rc != 0)
    {
        ::close(fds[0]);
        return false;
    }
    pid = child;
    socketFd = fds[0];
    reader = std::thread([this] { readLoop(); });
    writer = std::thread([this] { writeLoop(); });
    return true;
}

juce::MemoryBlock HelperChannel::encodeFrame(const juce::String& headerJson, const void* body, size_t bodyBytes)
{
    const auto headerBytes = headerJson.getNumBytesAsUTF8();
    juce::MemoryBlock frame(wire::frameBytes(headerBytes, bodyBytes));
    wire::writeFrame(static_cast<char*>(frame.getData()), headerJson.toRawUTF8(), headerBytes, body, bodyBytes);
    return frame;
}

bool HelperChannel::decodeFrames(juce::MemoryBlock& buffer, std::vector<Frame>& out)
{
    size_t at = 0;
    const auto* data = static_cast<const char*>(buffer.getData());
    wire::FrameView view;
    wire::Cut cut;
    while ((cut = wire::cutFrame(data + at, buffer.getSize() - at, view)) == wire::Cut::frame)
    {
        Frame frame;
        frame.header = parsePageJson(juce::String::fromUTF8(view.header, (int)view.headerBytes));
        frame.body.append(view.body, view.bodyBytes);
        out.push_back(std::move(frame));
        at += view.totalBytes;
    }
    buffer.removeSection(0, at);
    return cut != wire::Cut::malformed;
}

void HelperChannel::send(const juce::var& header, const void* body, size_t bodyBytes)
{
    if (socketFd < 0 || ended) return;
    sendJson(juce::JSON::toString(header, true), body, bodyBytes);
}

void HelperChannel::sendJson(const juce::String& headerJson, const void* body, size_t bodyBytes)
{
    if (socketFd < 0 || ended) return;
    auto frame = encodeFrame(headerJson, body, bodyBytes);
    {
        std::lock_guard<std::mutex> g(lock);
        if (stopping || outgoingBytes + frame.getSize() > maxQueuedBytes) return;
        outgoingBytes += frame.getSize();
        outgoing.push_back(std::move(frame));
    }
    wake.notify_one();
}

void HelperChannel::writeLoop()
{
    for (;;)
    {
        juce::MemoryBlock frame;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [this] { return stopping || !outgoing.empty(); });
            if (stopping) return;
            frame = std::move(outgoing.front());
            outgoing.pop_front();
            outgoingBytes -= frame.getSize();
        }
        const char* p = static_cast<const char*>(frame.getData());
        size_t left = frame.getSize();
        while (left > 0)
        {
            const ssize_t n = ::send(socketFd, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // the helper is gone; the reader reports it
            p += n;
            left -= (size_t)n;
        }
    }
}

void HelperChannel::readLoop()
{
    juce::MemoryBlock buffer;
    std::vector<Frame> frames;
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::recv(socketFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, (size_t)n);
        frames.clear();
        const bool ok = decodeFrames(buffer, frames);
        if (!frames.empty())
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto& f : frames) incoming.push_back(std::move(f));
        }
        triggerAsyncUpdate();
        if (!ok) break;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        readerDone = true;
    }
    triggerAsyncUpdate();
}

bool HelperChannel::endIsPending() const
{
    std::lock_guard<std::mutex> g(lock);
    return readerDone && !ended;
}

void HelperChannel::handleAsyncUpdate()
{
    for (;;)
    {
        std::optional<Frame> frame;
        bool done = false;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!incoming.empty())
            {
                frame = std::move(incoming.front());
                incoming.pop_front();
            }
            else
                done = readerDone;
        }
        if (frame.has_value())
        {
            if (!ended) listener.helperFrame(*frame); // the listener must not delete this channel from here
            continue;
        }
        if (done && !ended)
        {
            ended = true;
            reap(false);
            listener.helperEnded();
        }
        return;
    }
}

void HelperChannel::reap(bool force)
{
    if (pid <= 0) return;
    // A helper that saw its input close exits at once; one that does not is ended after a short grace.
    for (int i = 0; i < (force ? 100 : 1); ++i)
    {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
        {
            pid = -1;
            return;
        }
        if (force) ::usleep(5000);
    }
    if (!force) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace qb
