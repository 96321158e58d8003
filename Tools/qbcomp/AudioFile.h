// qbcomp's reading of sound files: WAV (RIFF and RF64), AIFF (and AIFF-C) and FLAC. What a header claims is checked
// against what the file holds before a sample is used, so a file that is cut short or contradicts itself is refused
// with the reason, never rendered at the length it claims or padded with silence. Whoever opens a file reads it, on one
// thread (qbcomp's main thread; the tests' and the fuzzer's own).
#pragma once

#include "Render.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace qbcomp
{
// A sound file open for reading. read() fails, with its reason in problem(), where the file turns out to be damaged
// further in than opening could see (a FLAC frame whose checksum does not match, a stream that stops early), or where
// the file changed while it was read.
class AudioFileSource : public Source
{
public:
    // What the file holds, in words ("WAV, 24-bit integer", "AIFF-C, 64-bit float", "FLAC, 16-bit").
    virtual juce::String format() const = 0;
    juce::String problem() const override { return why; }

protected:
    juce::String why;
};

// Opens the sound file a stream holds (a file's or a memory block's; its length must be known), checking its header
// against its length and that qbcomp renders it (mono or stereo, 8 to 192 kHz). Returns the source, or null with a
// one-line reason in why ("not a WAV, AIFF or FLAC file qbcomp can read", "damaged or cut short: its 'data' chunk
// claims 2147483648 bytes but only 19200 follow", "it has 3 channels; ...").
std::unique_ptr<AudioFileSource> openAudioFile(std::unique_ptr<juce::InputStream> stream, juce::String& why);
std::unique_ptr<AudioFileSource> openAudioFile(const juce::File& file, juce::String& why);

// Opens a sound file and reads all of it, as a render does: empty when qbcomp renders it, otherwise the one-line reason
// it is refused. Never reads outside the bytes given, and takes time and memory in proportion to them (not to what the
// header claims). For the tests and the fuzzer.
juce::String readAudioFile(const void* data, std::size_t size);
juce::String readAudioFile(const juce::File& file);
} // namespace qbcomp
