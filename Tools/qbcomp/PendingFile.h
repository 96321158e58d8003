// An output written out of sight and put in place whole. The bytes go into an unnamed file in the target's folder
// (Linux's O_TMPFILE), which commit() links under a unique hidden name and at once renames over the target: a run that
// fails, is interrupted or is killed leaves nothing behind, and an existing file is only ever replaced by a complete
// one. Where the file system has no unnamed files, a hidden named file beside the target is used instead (removed on
// failure, but left behind if the process is killed). An output that is a stream (standard output, a character device
// such as /dev/null, a FIFO, an open descriptor such as /dev/stderr) is written into, never replaced: its bytes wait in
// an unnamed file in the temporary folder and are copied into it on commit. Main thread.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qbcomp
{
// Where an output goes, decided from its name before anything is written.
struct OutputPlace
{
    enum Kind
    {
        Replace, // a regular file (or a new name), replaced whole; through a symbolic link, the link's final target
        Stream,  // written into as it is: a descriptor this process holds, or a character device or FIFO by name
        Refused  // why says why (a block device, a socket, a descriptor that is not open for writing)
    };
    Kind kind = Replace;
    juce::File file; // Replace: the file put in place; Stream: the node opened for writing (empty for a descriptor)
    int fd = -1;     // Stream: the descriptor written into, or -1 to open file
    juce::String why;
};

// The place of an output named target, or of standard output. /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N
// name this process's descriptors and are written into as the shell's redirections are; a symbolic link to a regular
// file has its target replaced in the target's folder, the link kept.
OutputPlace placeOutput(const juce::File& target, bool standardOutput = false);

class PendingFile
{
public:
    // allowUnnamed false: always the hidden named file (for tests of that way).
    explicit PendingFile(const juce::File& target, bool allowUnnamed = true);
    // An output in its place (Replace or Stream).
    explicit PendingFile(const OutputPlace& place);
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
    // put in place; the target is then unchanged. A stream gets the bytes now; when it fails part way (the reader of
    // a pipe went away) it may hold part of them.
    bool commit();

    // Drops the temporary file.
    void discard();

    // Whether it writes an unnamed file (after open()).
    bool isUnnamed() const { return unnamed; }

    // Whether the output is a stream, written into on commit.
    bool isStream() const { return place.kind == OutputPlace::Stream; }

private:
    class Stream;
    juce::String hiddenName() const;
    bool copyIntoStream();

    OutputPlace place;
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
