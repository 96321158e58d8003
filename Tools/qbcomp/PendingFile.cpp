#include "PendingFile.h"

#include <cerrno>
#include <cstdio>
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

PendingFile::PendingFile(const juce::File& target, bool allowUnnamedFile)
    : dest(target)
    , allowUnnamed(allowUnnamedFile)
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
    if (!synced) synced = ::fsync(fd) == 0 || errno == EINVAL; // (EINVAL: a file system that keeps nothing to sync)
    return synced;
}

bool PendingFile::commit()
{
    // On the disk before it has a name, so that a crash cannot leave the target replaced by an empty file.
    if (!sync()) return false;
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
    const auto path = target.getFullPathName().toRawUTF8();
    struct stat st
    {
    };
    if (::stat(path, &st) != 0) return {}; // nothing there to replace
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0) return "is read-only";
    return {};
}
} // namespace qbcomp
