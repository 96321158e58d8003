// Fuzzes qbcomp's reading of sound files: any bytes opened as qbcomp opens its input (WAV, AIFF, FLAC through JUCE's
// readers, with its checks of channels and rate), then read in host blocks as a render reads them. Rules: nothing
// crashes or trips a sanitizer, and a file that is opened reads without error as far as it says it goes (reads are cut
// at a bound, so a file claiming hours costs a fuzzing run no more than seconds).
#include "FuzzSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace
{
constexpr int block = 512;
constexpr juce::int64 longestRead = 1 << 18;

juce::AudioFormatManager* formats = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qbfuzz::initialiseJuce();
    formats = new juce::AudioFormatManager();
    formats->registerBasicFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats->createReaderFor(std::make_unique<juce::MemoryInputStream>(data, size, false)));
    if (reader == nullptr) return 0;
    if (reader->numChannels < 1 || reader->numChannels > 2) return 0;
    if (!(reader->sampleRate >= 8000.0 && reader->sampleRate <= 192000.0)) return 0;

    const int channels = static_cast<int>(reader->numChannels);
    const auto length = juce::jmin(juce::jmax<juce::int64>(0, reader->lengthInSamples), longestRead);
    juce::AudioBuffer<float> buffer(channels, block);
    for (juce::int64 pos = 0; pos < length; pos += block)
    {
        const int n = static_cast<int>(juce::jmin<juce::int64>(block, length - pos));
        buffer.clear();
        reader->read(&buffer, 0, n, pos, true, channels > 1);
    }
    return 0;
}
