#include "AudioFile.h"

#include "Qbcomp/SoundFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using qbtest::Bytes;

std::unique_ptr<juce::InputStream> streamOf(const Bytes& b)
{
    return std::make_unique<juce::MemoryInputStream>(b.data(), b.size(), false);
}

// JUCE's reader of the same bytes: the reference, wherever it reads the format.
std::unique_ptr<juce::AudioFormatReader> juceReader(const Bytes& b)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(streamOf(b)));
}

// All of a source, read in blocks of the given size.
juce::AudioBuffer<float> readAll(qbcomp::Source& source, int block)
{
    const auto length = static_cast<int>(source.length());
    juce::AudioBuffer<float> all(source.channels(), length);
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min(block, length - pos);
        std::vector<float*> at;
        for (int c = 0; c < source.channels(); ++c) at.push_back(all.getWritePointer(c, pos));
        EXPECT_TRUE(source.read(at.data(), pos, n)) << source.problem();
    }
    return all;
}

Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// A RF64 file: the sizes in its 'ds64' chunk, 0xffffffff in their 32-bit places.
Bytes rf64(const Bytes& fmt, const Bytes& data)
{
    Bytes ds64;
    qbtest::putLE(ds64, 4 + 8 + 28 + 8 + fmt.size() + 8 + data.size(), 8); // the RIFF size
    qbtest::putLE(ds64, data.size(), 8);
    qbtest::putLE(ds64, 0, 8); // sample count (unused)
    qbtest::putLE(ds64, 0, 4); // no table
    return qbtest::container("RF64", "WAVE", {{"ds64", ds64}, {"fmt ", fmt}, {"data", data, 0xffffffffu}}, 0xffffffffu);
}
} // namespace

// Every coding JUCE's readers read comes out of qbcomp's reader sample for sample (bit for bit, NaNs and all, from
// random sample bytes), with the same channels, rate and length: a file renders as it always has.
TEST(QbcompAudioFile, ReadsWhatJucesReadersReadBitForBit)
{
    using namespace qbtest;
    const auto aiff = [](int channels, int bits, const char* compression, int bytesPerSample, unsigned seed)
    {
        return container(
            "FORM", compression != nullptr ? "AIFC" : "AIFF",
            {{"COMM", commBody(channels, 1001, bits, 44100, compression)},
             {"SSND", ssndBody(randomBytes(static_cast<size_t>(1001 * channels * bytesPerSample), seed))}});
    };
    const auto wav = [](const Bytes& fmt, int frameBytes, unsigned seed)
    {
        return container("RIFF", "WAVE",
                         {{"fmt ", fmt}, {"data", randomBytes(static_cast<size_t>(1001 * frameBytes), seed)}});
    };
    const struct
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"WAV 16-bit from JUCE's writer", written(juce::WavAudioFormat(), 2, 44100.0, 3001, 16)},
        {"WAV 24-bit from JUCE's writer", written(juce::WavAudioFormat(), 1, 96000.0, 3001, 24)},
        {"WAV 32-bit float from JUCE's writer", written(juce::WavAudioFormat(), 2, 48000.0, 3001, 32)},
        {"AIFF 16-bit from JUCE's writer", written(juce::AiffAudioFormat(), 2, 44100.0, 3001, 16)},
        {"AIFF 24-bit from JUCE's writer", written(juce::AiffAudioFormat(), 1, 48000.0, 3001, 24)},
        {"FLAC 16-bit from JUCE's writer", written(juce::FlacAudioFormat(), 2, 44100.0, 9001, 16)},
        {"FLAC 24-bit from JUCE's writer", written(juce::FlacAudioFormat(), 1, 192000.0, 9001, 24)},
        {"WAV 8-bit", wav(fmtBody(1, 2, 22050, 8), 2, 1)},
        {"WAV 16-bit", wav(fmtBody(1, 1, 8000, 16), 2, 2)},
        {"WAV 24-bit", wav(fmtBody(1, 2, 48000, 24), 6, 3)},
        {"WAV 32-bit integer", wav(fmtBody(1, 2, 48000, 32), 8, 4)},
        {"WAV 32-bit float", wav(fmtBody(3, 2, 48000, 32), 8, 5)},
        {"WAV extensible 24-bit", wav(fmtBody(0xfffe, 2, 88200, 24, 1), 6, 6)},
        {"WAV extensible 32-bit float", wav(fmtBody(0xfffe, 1, 48000, 32, 3), 4, 7)},
        {"RF64 16-bit", rf64(fmtBody(1, 2, 48000, 16), randomBytes(4004, 8))},
        {"AIFF 8-bit", aiff(2, 8, nullptr, 1, 9)},
        {"AIFF 32-bit", aiff(1, 32, nullptr, 4, 10)},
        {"AIFF-C NONE 24-bit", aiff(2, 24, "NONE", 3, 11)},
        {"AIFF-C sowt 16-bit", aiff(2, 16, "sowt", 2, 12)},
        {"AIFF-C fl32", aiff(2, 32, "fl32", 4, 13)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        const auto reference = juceReader(c.bytes);
        ASSERT_NE(reference, nullptr);
        juce::String why;
        const auto source = qbcomp::openAudioFile(streamOf(c.bytes), why);
        ASSERT_NE(source, nullptr) << why;
        ASSERT_EQ(source->channels(), static_cast<int>(reference->numChannels));
        ASSERT_EQ(source->sampleRate(), reference->sampleRate);
        ASSERT_EQ(source->length(), reference->lengthInSamples);

        const auto ours = readAll(*source, 1000);
        juce::AudioBuffer<float> theirs(source->channels(), static_cast<int>(source->length()));
        ASSERT_TRUE(reference->read(&theirs, 0, theirs.getNumSamples(), 0, true, true));
        for (int ch = 0; ch < ours.getNumChannels(); ++ch)
            ASSERT_EQ(std::memcmp(ours.getReadPointer(ch), theirs.getReadPointer(ch),
                                  sizeof(float) * static_cast<size_t>(ours.getNumSamples())),
                      0)
                << "channel " << ch;
        EXPECT_TRUE(source->problem().isEmpty());
    }
}

// What JUCE's readers lack: 64-bit floats (WAV little-endian, AIFF-C big-endian), rounded to 32 bits; and a FLAC
// stream that does not state its length (it is counted).
TEST(QbcompAudioFile, ReadsSixtyFourBitFloatsAndAFlacOfUnstatedLength)
{
    using namespace qbtest;
    for (const auto& bytes :
         {container("RIFF", "WAVE", {{"fmt ", fmtBody(3, 2, 48000, 64)}, {"data", float64(2, 1001)}}),
          container("RIFF", "WAVE", {{"fmt ", fmtBody(0xfffe, 2, 48000, 64, 3)}, {"data", float64(2, 1001)}}),
          container("FORM", "AIFC",
                    {{"COMM", commBody(2, 1001, 64, 48000, "fl64")}, {"SSND", ssndBody(float64(2, 1001, true))}})})
    {
        juce::String why;
        const auto source = qbcomp::openAudioFile(streamOf(bytes), why);
        ASSERT_NE(source, nullptr) << why;
        EXPECT_TRUE(source->format().contains("64-bit float")) << source->format();
        ASSERT_EQ(source->length(), 1001);
        const auto all = readAll(*source, 300);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1001; ++i)
                ASSERT_EQ(all.getSample(c, i), static_cast<float>(testSample(c, i))) << source->format();
    }

    // A FLAC stream's length of 0 means "not stated" (as in a stream written to a pipe): its 36 bits end at byte 25.
    auto flac = written(juce::FlacAudioFormat(), 2, 44100.0, 9001, 16);
    const auto reference = juceReader(flac);
    ASSERT_NE(reference, nullptr);
    flac[21] &= 0xf0;
    std::fill(flac.begin() + 22, flac.begin() + 26, 0);
    juce::String why;
    const auto source = qbcomp::openAudioFile(streamOf(flac), why);
    ASSERT_NE(source, nullptr) << why;
    ASSERT_EQ(source->length(), 9001);
    juce::AudioBuffer<float> theirs(2, 9001);
    ASSERT_TRUE(reference->read(&theirs, 0, 9001, 0, true, true));
    const auto ours = readAll(*source, 4096);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9001; ++i) ASSERT_EQ(ours.getSample(c, i), theirs.getSample(c, i));
}

// A file cut anywhere is refused, whatever the format: every prefix of a file fails to read (opening or, for FLAC,
// further in), and the whole file reads.
TEST(QbcompAudioFile, AFileCutAnywhereIsRefused)
{
    using namespace qbtest;
    for (const auto& bytes :
         {written(juce::WavAudioFormat(), 2, 48000.0, 3000, 24), written(juce::AiffAudioFormat(), 1, 44100.0, 3000, 16),
          written(juce::FlacAudioFormat(), 2, 48000.0, 20000, 16)})
    {
        ASSERT_EQ(qbcomp::readAudioFile(bytes.data(), bytes.size()), "");
        for (size_t n = 0; n < bytes.size(); n += n < 100 ? 1 : 37)
            ASSERT_NE(qbcomp::readAudioFile(bytes.data(), n), "") << "cut to " << n << " of " << bytes.size();
        for (size_t n = bytes.size() - 20; n < bytes.size(); ++n)
            ASSERT_NE(qbcomp::readAudioFile(bytes.data(), n), "") << "cut to " << n << " of " << bytes.size();
    }
}

// Damage inside a FLAC stream that opening cannot see is found while reading: the read fails and says why.
TEST(QbcompAudioFile, DamageInsideAFlacStreamFailsTheRead)
{
    auto flac = qbtest::written(juce::FlacAudioFormat(), 2, 48000.0, 20000, 16);
    flac[flac.size() / 2] ^= 0x10;
    juce::String why;
    const auto source = qbcomp::openAudioFile(streamOf(flac), why);
    ASSERT_NE(source, nullptr) << why;
    juce::AudioBuffer<float> buffer(2, 20000);
    EXPECT_FALSE(source->read(buffer.getArrayOfWritePointers(), 0, 20000));
    EXPECT_TRUE(source->problem().startsWith("damaged")) << source->problem();
}
