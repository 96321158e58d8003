// Sound files built byte by byte for qbcomp's tests: RIFF/RF64 and FORM containers from chunks whose stated sizes may
// lie, so that each case shows the header it lies with. Test code only.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace qbtest
{
using Bytes = std::vector<std::uint8_t>;

inline void putLE(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putBE(Bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putId(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// A chunk: its id, its body, and the size its header states (the body's own size unless given).
struct Chunk
{
    const char* id;
    Bytes body;
    std::optional<std::uint32_t> statedSize = {};
};

// "RIFF"/"RF64" (little-endian sizes) or "FORM" (big-endian) around the chunks, each padded to an even length. The
// container's stated size is the real one unless given.
inline Bytes container(const char* outer, const char* form, const std::vector<Chunk>& chunks,
                       std::optional<std::uint32_t> statedSize = {})
{
    const bool big = std::string(outer) == "FORM";
    Bytes inner;
    putId(inner, form);
    for (const auto& c : chunks)
    {
        putId(inner, c.id);
        const auto size = c.statedSize.value_or(static_cast<std::uint32_t>(c.body.size()));
        big ? putBE(inner, size, 4) : putLE(inner, size, 4);
        inner.insert(inner.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 != 0) inner.push_back(0);
    }
    Bytes b;
    putId(b, outer);
    const auto size = statedSize.value_or(static_cast<std::uint32_t>(inner.size()));
    big ? putBE(b, size, 4) : putLE(b, size, 4);
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

// A WAV "fmt " body: 16 bytes, or 40 for WAVE_FORMAT_EXTENSIBLE (tag 0xfffe) with the sub-format's tag.
inline Bytes fmtBody(int tag, int channels, int rate, int bits, int subTag = 1)
{
    Bytes b;
    const int frameBytes = channels * ((bits + 7) / 8);
    putLE(b, static_cast<std::uint64_t>(tag), 2);
    putLE(b, static_cast<std::uint64_t>(channels), 2);
    putLE(b, static_cast<std::uint64_t>(rate), 4);
    putLE(b, static_cast<std::uint64_t>(rate * frameBytes), 4);
    putLE(b, static_cast<std::uint64_t>(frameBytes), 2);
    putLE(b, static_cast<std::uint64_t>(bits), 2);
    if (tag == 0xfffe)
    {
        putLE(b, 22, 2);
        putLE(b, static_cast<std::uint64_t>(bits), 2);
        putLE(b, channels == 1 ? 4u : 3u, 4);
        putLE(b, static_cast<std::uint64_t>(subTag), 4);
        for (auto x : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71})
            b.push_back(static_cast<std::uint8_t>(x));
    }
    return b;
}

// The test signal: a quiet sine per channel.
inline double testSample(int channel, int i)
{
    return 0.5 * std::sin(0.05 * (i + 7 * channel));
}

// Interleaved 16-bit samples of the test signal, little- or big-endian.
inline Bytes pcm16(int channels, int frames, bool bigEndian = false)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto v =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(testSample(c, i) * 32767.0)));
            bigEndian ? putBE(b, v, 2) : putLE(b, v, 2);
        }
    return b;
}

// Interleaved 64-bit floats of the test signal, little- or big-endian.
inline Bytes float64(int channels, int frames, bool bigEndian = false)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double v = testSample(c, i);
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            bigEndian ? putBE(b, bits, 8) : putLE(b, bits, 8);
        }
    return b;
}

// A 16-bit PCM WAV of the test signal.
inline Bytes wav16(int channels, int rate, int frames)
{
    return container("RIFF", "WAVE", {{"fmt ", fmtBody(1, channels, rate, 16)}, {"data", pcm16(channels, frames)}});
}

// An AIFF "COMM" body; AIFF-C ones carry a compression type.
inline Bytes commBody(int channels, std::uint32_t frames, int bits, int rate, const char* compression = nullptr)
{
    Bytes b;
    putBE(b, static_cast<std::uint64_t>(channels), 2);
    putBE(b, frames, 4);
    putBE(b, static_cast<std::uint64_t>(bits), 2);
    // The rate as an 80-bit extended float: exponent, then the mantissa with its leading bit.
    int exponent = 0;
    auto mantissa = static_cast<std::uint64_t>(rate);
    while ((mantissa & (1ull << 63)) == 0)
    {
        mantissa <<= 1;
        ++exponent;
    }
    putBE(b, static_cast<std::uint64_t>(16383 + 63 - exponent), 2);
    putBE(b, mantissa, 8);
    if (compression != nullptr)
    {
        putId(b, compression);
        b.push_back(0); // an empty Pascal string for its name, padded
        b.push_back(0);
    }
    return b;
}

// An AIFF "SSND" body: offset and block size 0, then the sample bytes.
inline Bytes ssndBody(const Bytes& samples)
{
    Bytes b(8, 0);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// The first n bytes.
inline Bytes cut(Bytes b, size_t n)
{
    b.resize(std::min(n, b.size()));
    return b;
}

inline Bytes bytesOf(const juce::MemoryBlock& m)
{
    const auto* p = static_cast<const std::uint8_t*>(m.getData());
    return Bytes(p, p + m.getSize());
}

// A file written by one of JUCE's writers, as bytes: the test signal times gain at the given bit depth.
inline Bytes written(juce::AudioFormat&& format, int channels, double rate, int frames, int bits, double gain = 1.0)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) buffer.setSample(c, i, static_cast<float>(gain * testSample(c, i)));
    juce::MemoryBlock block;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream>(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
        if (writer == nullptr) return {};
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    } // the writer finishes the header and lets go of the stream, which trims the block to what was written
    return bytesOf(block);
}
} // namespace qbtest
