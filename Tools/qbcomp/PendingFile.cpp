#include "PendingFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qbcomp
{
// Writes through a buffer into the pending file's descriptor at its own position (pwrite, so seeking costs nothing);
// a failed write marks the pending file failed, and commit() then refuses it.
class PendingFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream(PendingFile& f)
        : file(f)
    {
        buffer.reserve(capacity);
    }
    ~Stream() override { flush(); }

    void flush() override
    {
        const char* p = buffer.data();
        size_t left = buffer.size();
        while (left > 0 && !file.writeFailed)
        {
            const auto n = ::pwrite(file.fd, p, left, static_cast<off_t>(bufferAt));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                file.writeFailed = true;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
            bufferAt += n;
        }
        buffer.clear();
    }

    bool setPosition(juce::int64 position) override
    {
        flush();
        bufferAt = position;
        return !file.writeFailed && position >= 0;
    }

    juce::int64 getPosition() override { return bufferAt + static_cast<juce::int64>(buffer.size()); }

    bool write(const void* data, size_t bytes) override
    {
        const auto* p = static_cast<const char*>(data);
        buffer.insert(buffer.end(), p, p + bytes);
        if (buffer.size() >= capacity) flush();
        return !file.writeFailed;
    }

private:
    static constexpr size_t capacity = 1 << 16;
    PendingFile& file;
    std::vector<char> buffer;
    juce::int64 bufferAt = 0; // where the buffer's first byte goes in the file
};

namespace
{
// The descriptor a name of this process's own descriptors stands for (/dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N with this process's PID), or -1.
int descriptorNamed(const juce::String& path)
{
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const auto& prefix :
         {juce::String("/dev/fd/"), juce::String("/proc/self/fd/"), "/proc/" + juce::String(::getpid()) + "/fd/"})
        if (path.startsWith(prefix))
        {
            const auto n = path.substring(prefix.length());
            if (n.isNotEmpty() && n.length() < 9 && n.containsOnly("0123456789")) return n.getIntValue();
        }
    return -1;
}

OutputPlace refused(const juce::String& why)
{
    OutputPlace p;
    p.kind = OutputPlace::Refused;
    p.why = why;
    return p;
}

OutputPlace intoDescriptor(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return refused("names descriptor " + juce::String(fd) + ", which is not open");
    if ((flags & O_ACCMODE) == O_RDONLY)
        return refused("names descriptor " + juce::String(fd) + ", which is not open for writing");
    OutputPlace p;
    p.kind = OutputPlace::Stream;
    p.fd = fd;
    return p;
}
} // namespace

OutputPlace placeOutput(const juce::File& target, bool standardOutput)
{
    if (standardOutput) return intoDescriptor(STDOUT_FILENO);

    // Follow symbolic links one at a time, so that a link to one of our own descriptors is seen as such, and a link
    // whose target does not exist yet names the file to create.
    auto path = target.getFullPathName();
    for (int hop = 0;; ++hop)
    {
        if (const int fd = descriptorNamed(path); fd >= 0) return intoDescriptor(fd);
        struct stat st
        {
        };
        if (::lstat(path.toRawUTF8(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hop == 40) return refused("is a chain of too many symbolic links");
        char buffer[4096];
        const auto n = ::readlink(path.toRawUTF8(), buffer, sizeof(buffer) - 1);
        if (n <= 0) break;
        const auto link = juce::String::fromUTF8(buffer, static_cast<int>(n));
        path = juce::File(path).getParentDirectory().getChildFile(link).getFullPathName();
    }

    OutputPlace p;
    p.file = juce::File(path);
    struct stat st
    {
    };
    if (::stat(path.toRawUTF8(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return p;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
    {
        p.kind = OutputPlace::Stream;
        return p;
    }
    return refused(S_ISBLK(st.st_mode) ? "is a block device" : S_ISSOCK(st.st_mode) ? "is a socket" : "is no file");
}

PendingFile::PendingFile(const juce::File& target, bool allowUnnamedFile)
    : dest(target)
    , allowUnnamed(allowUnnamedFile)
{
    place.file = target;
}

PendingFile::PendingFile(const OutputPlace& where)
    : place(where)
    , dest(where.file)
    , allowUnnamed(true)
{
}

PendingFile::~PendingFile()
{
    discard();
}

juce::String PendingFile::hiddenName() const
{
    return "." + dest.getFileName() + ".qbcomp-" + juce::String(::getpid()) + "-" +
           juce::String::toHexString(juce::Random::getSystemRandom().nextInt()) + ".tmp";
}

std::unique_ptr<juce::OutputStream> PendingFile::open()
{
    discard();
    writeFailed = synced = false;
    if (isStream())
    {
        // The bytes wait in the temporary folder, in a file without a name (or one unlinked at once).
        const char* tmp = std::getenv("TMPDIR");
        const juce::String folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        fd = ::open(folder.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            auto pattern = (folder + "/.qbcomp-XXXXXX").toStdString();
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(pattern.c_str());
        }
        unnamed = fd >= 0;
        return fd >= 0 ? std::make_unique<Stream>(*this) : nullptr;
    }
    if (allowUnnamed)
    {
        fd = ::open(dest.getParentDirectory().getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed = fd >= 0;
        // These say the file system (or the kernel) has no unnamed files; anything else (no permission, a read-only
        // file system) would stop a named file too.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return nullptr;
    }
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        named = dest.getSiblingFile(hiddenName());
        fd = ::open(named.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
    {
        named = juce::File();
        return nullptr;
    }
    return std::make_unique<Stream>(*this);
}

bool PendingFile::sync()
{
    if (fd < 0 || writeFailed) return false;
    if (isStream()) return true;                               // nothing to keep on the disk: it is copied from here
    if (!synced) synced = ::fsync(fd) == 0 || errno == EINVAL; // (EINVAL: a file system that keeps nothing to sync)
    return synced;
}

bool PendingFile::commit()
{
    // On the disk before it has a name, so that a crash cannot leave the target replaced by an empty file.
    if (!sync()) return false;
    if (isStream())
    {
        const bool copied = copyIntoStream();
        discard();
        return copied;
    }
    if (unnamed)
    {
        // linkat cannot replace an existing name: link under a unique hidden name, then rename that over the target.
        const auto self = "/proc/self/fd/" + std::to_string(fd);
        bool linked = false;
        for (int attempt = 0; !linked && attempt < 100; ++attempt)
        {
            named = dest.getSiblingFile(hiddenName());
            const auto path = named.getFullPathName().toRawUTF8();
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
            // Without /proc, the descriptor itself (which needs the right to read any file: the superuser's).
            if (!linked && errno == ENOENT) linked = ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
            if (!linked && errno != EEXIST) break;
        }
        if (!linked)
        {
            named = juce::File();
            return false;
        }
    }
    if (std::rename(named.getFullPathName().toRawUTF8(), dest.getFullPathName().toRawUTF8()) != 0) return false;
    named = juce::File();
    discard();
    return true;
}

bool PendingFile::copyIntoStream()
{
    const int into =
        place.fd >= 0 ? place.fd : ::open(place.file.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (into < 0) return false;
    // A reader that went away is a failed write (EPIPE), not the end of the program.
    struct sigaction ignore
    {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    bool ok = true;
    char buffer[1 << 16];
    for (off_t at = 0; ok;)
    {
        const auto got = ::pread(fd, buffer, sizeof(buffer), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        at += got;
        for (ssize_t done = 0; ok && done < got;)
        {
            const auto n = ::write(into, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            done += n > 0 ? n : 0;
        }
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    if (place.fd < 0) ok = ::close(into) == 0 && ok;
    return ok;
}

void PendingFile::discard()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (named != juce::File()) ::unlink(named.getFullPathName().toRawUTF8());
    named = juce::File();
    unnamed = false;
}

juce::String whyNotReplaceable(const juce::File& target)
{
    const auto where = placeOutput(target);
    if (where.kind == OutputPlace::Refused) return where.why;
    if (where.kind == OutputPlace::Stream)
        return where.fd >= 0 || ::access(where.file.getFullPathName().toRawUTF8(), W_OK) == 0 ? juce::String()
                                                                                              : "cannot be written";
    const auto path = target.getFullPathName().toRawUTF8();
    struct stat st
    {
    };
    if (::stat(path, &st) != 0) return {}; // nothing there to replace
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0) return "is read-only";
    return {};
}
} // namespace qbcomp
