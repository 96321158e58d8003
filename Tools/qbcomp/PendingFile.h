// An output file written out of sight and put in place whole. The bytes go into an unnamed file in the target's folder
// (Linux's O_TMPFILE), which commit() links under a unique hidden name and at once renames over the target: a run that
// fails, is interrupted or is killed leaves nothing behind, and an existing file is only ever replaced by a complete
// one. Where the file system has no unnamed files, a hidden named file beside the target is used instead (removed on
// failure, but left behind if the process is killed). Main thread.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qbcomp
{
class PendingFile
{
public:
    // allowUnnamed false: always the hidden named file (for tests of that way).
    explicit PendingFile(const juce::File& target, bool allowUnnamed = true);
    ~PendingFile(); // discards what was not committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file and returns a stream that writes into it (buffered; it may seek, as a WAV writer does
    // to finish its header). Null when it cannot be created. The stream must be gone before commit().
    std::unique_ptr<juce::OutputStream> open();

    // Flushes what was written to the disk. False when any write failed (a full disk). commit() does it too; a caller
    // with several files syncs them all first, so that none is put in place when another failed.
    bool sync();

    // Puts the written file in place of the target, after sync(). False when anything written failed or it cannot be
    // put in place; the target is then unchanged.
    bool commit();

    // Drops the temporary file.
    void discard();

    // Whether it writes an unnamed file (after open()).
    bool isUnnamed() const { return unnamed; }

private:
    class Stream;
    juce::String hiddenName() const;

    juce::File dest;
    bool allowUnnamed;
    int fd = -1;
    bool unnamed = false;
    bool writeFailed = false;
    bool synced = false;
    juce::File named; // the hidden named file, when there is one
};

// Why the target cannot be replaced: empty, or a reason such as "is read-only". A file without any write permission is
// read-only even for the superuser, whom the system would let replace it.
juce::String whyNotReplaceable(const juce::File& target);
} // namespace qbcomp
