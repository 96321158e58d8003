#include "AudioFile.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace qbcomp
{
namespace
{
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;

const char* const notReadable = "not a WAV, AIFF or FLAC file qbcomp can read";

// What every file must be for qbcomp to render it, whatever its container.
juce::String checkShape(int channels, double rate)
{
    if (channels < 1) return "it has no audio channel";
    if (channels > 2) return "it has " + juce::String(channels) + " channels; qbcomp renders mono or stereo files only";
    if (!(rate >= 8000.0 && rate <= 192000.0))
        return "its sample rate is " + juce::String(rate, 0, false) + " Hz; qbcomp renders 8 to 192 kHz";
    return {};
}

std::uint32_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p)
{
    return le16(p) | le16(p + 2) << 16;
}
UInt64 le64(const std::uint8_t* p)
{
    return le32(p) | static_cast<UInt64>(le32(p + 4)) << 32;
}
std::uint32_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}
std::uint32_t be32(const std::uint8_t* p)
{
    return be16(p) << 16 | be16(p + 2);
}
UInt64 be64(const std::uint8_t* p)
{
    return static_cast<UInt64>(be32(p)) << 32 | be32(p + 4);
}

// A chunk id as shown in messages: 'fmt ', with anything unprintable as '?'.
juce::String quoted(const std::uint8_t* id)
{
    juce::String s("'");
    for (int i = 0; i < 4; ++i) s << juce::String::charToString(id[i] >= 32 && id[i] < 127 ? id[i] : '?');
    return s + "'";
}

// Exactly n bytes from position pos; false when the stream holds fewer.
bool readAt(juce::InputStream& in, Int64 pos, void* dest, int n)
{
    return in.setPosition(pos) && in.read(dest, n) == n;
}

//==============================================================================
// WAV and AIFF: samples stored plainly, one frame after another.

// How the samples are stored.
struct Coding
{
    enum Kind
    {
        unsignedInt, // 8-bit WAV
        signedInt,
        ieeeFloat
    } kind = signedInt;
    int bytes = 2; // per sample: 1 to 4 for integers (left-justified in them), 4 or 8 for floats
    bool bigEndian = false;
};

// Where the samples are and what they are.
struct Layout
{
    juce::String format;
    Coding coding;
    int channels = 0;
    double rate = 0.0;
    Int64 dataStart = 0;
    Int64 frames = 0;
};

// One sample's bytes as an unsigned number, most significant byte first whatever the order in the file.
UInt64 assemble(const std::uint8_t* p, int bytes, bool bigEndian)
{
    UInt64 u = 0;
    for (int k = 0; k < bytes; ++k) u = u << 8 | p[bigEndian ? k : bytes - 1 - k];
    return u;
}

// One sample as JUCE's readers make it, so a file reads the same as it always has: an integer left-justified into 32
// bits and scaled by 2^-31 (exact up to 24 bits), a float as it is, a 64-bit float rounded to 32.
float decodeSample(const Coding& c, const std::uint8_t* p)
{
    const UInt64 u = assemble(p, c.bytes, c.bigEndian);
    if (c.kind == Coding::ieeeFloat)
    {
        if (c.bytes == 8)
        {
            double d;
            std::memcpy(&d, &u, sizeof d);
            return static_cast<float>(d);
        }
        const auto u32 = static_cast<std::uint32_t>(u);
        float f;
        std::memcpy(&f, &u32, sizeof f);
        return f;
    }
    auto justified = static_cast<std::uint32_t>(u << (8 * (4 - c.bytes)));
    if (c.kind == Coding::unsignedInt) justified ^= 0x80000000u; // offset binary: 128 is silence
    return static_cast<float>(static_cast<std::int32_t>(justified)) * 0x1p-31f;
}

class PcmSource final : public AudioFileSource
{
public:
    PcmSource(std::unique_ptr<juce::InputStream> s, Layout l)
        : input(std::move(s))
        , layout(std::move(l))
        , frameBytes(layout.channels * layout.coding.bytes)
    {
    }
    int channels() const override { return layout.channels; }
    double sampleRate() const override { return layout.rate; }
    std::int64_t length() const override { return layout.frames; }
    juce::String format() const override { return layout.format; }

    bool read(float* const* dest, std::int64_t start, int n) override
    {
        if (start < 0 || n < 0 || start + n > layout.frames)
        {
            why = "a read outside the file's " + juce::String(layout.frames) + " frames";
            return false;
        }
        scratch.resize(static_cast<size_t>(n) * static_cast<size_t>(frameBytes));
        if (!readAt(*input, layout.dataStart + start * frameBytes, scratch.data(), n * frameBytes))
        {
            why = "the file ended early while it was read (did it change since qbcomp opened it?)";
            return false;
        }
        const auto* p = scratch.data();
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < layout.channels; ++c, p += layout.coding.bytes)
                dest[c][i] = decodeSample(layout.coding, p);
        return true;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    Layout layout;
    int frameBytes;
    std::vector<std::uint8_t> scratch;
};

struct Chunk
{
    std::uint8_t id[4];
    Int64 body;  // where its body starts
    UInt64 size; // its body's size, checked to lie inside the file and the container
    bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
};

// The chunks of a RIFF, RF64 or FORM container from pos on, up to the end its header gives. Each must lie inside that
// end and inside the file; the container must not claim more than the file holds (a missing pad byte after an odd last
// chunk is forgiven). rf64DataSize stands for a 'data' chunk's size of 0xffffffff. Empty, or the reason.
juce::String walkChunks(juce::InputStream& in, Int64 fileSize, Int64 pos, UInt64 end, bool bigEndian,
                        const char* container, std::optional<UInt64> rf64DataSize, std::vector<Chunk>& chunks)
{
    const Int64 limit = static_cast<Int64>(std::min<UInt64>(end, static_cast<UInt64>(fileSize)));
    bool lastOdd = false;
    while (pos + 8 <= limit)
    {
        std::uint8_t h[8];
        if (!readAt(in, pos, h, 8)) return "the file could not be read";
        Chunk c{};
        std::memcpy(c.id, h, 4);
        c.body = pos + 8;
        const std::uint32_t stated = bigEndian ? be32(h + 4) : le32(h + 4);
        c.size = rf64DataSize && c.is("data") && stated == 0xffffffffu ? *rf64DataSize : stated;
        if (c.size > static_cast<UInt64>(fileSize - c.body))
            return "damaged or cut short: its " + quoted(c.id) + " chunk claims " + juce::String(c.size) +
                   " bytes but only " + juce::String(fileSize - c.body) + " follow";
        if (static_cast<UInt64>(c.body) + c.size > end)
            return "damaged: its " + quoted(c.id) + " chunk runs past the end of the " + container + " chunk";
        chunks.push_back(c);
        lastOdd = (c.size & 1) != 0;
        pos = c.body + static_cast<Int64>(c.size + (c.size & 1));
    }
    if (end > static_cast<UInt64>(fileSize) && !(lastOdd && end == static_cast<UInt64>(fileSize) + 1))
        return "cut short: its header claims " + juce::String(end) + " bytes but the file holds " +
               juce::String(fileSize);
    return {};
}

// The one chunk of a kind: null when there is none; a reason when there are several.
const Chunk* single(const std::vector<Chunk>& chunks, const char* name, juce::String& why)
{
    const Chunk* found = nullptr;
    for (const auto& c : chunks)
        if (c.is(name))
        {
            if (found != nullptr)
            {
                why = "damaged: it has two " + quoted(c.id) + " chunks";
                return nullptr;
            }
            found = &c;
        }
    return found;
}

juce::String missing(const char* name)
{
    return "damaged: it has no " + quoted(reinterpret_cast<const std::uint8_t*>(name)) + " chunk";
}

juce::String tooShort(const Chunk& c, const char* forWhat)
{
    return "damaged: its " + quoted(c.id) + " chunk is " + juce::String(c.size) + " bytes, too short for " + forWhat;
}

// The bytes per sample of an integer coding of the given bits, or a reason.
juce::String integerBytes(int bits, const char* chunk, int& bytes)
{
    if (bits < 1 || bits > 32)
        return "damaged: its " + juce::String(chunk) + " chunk gives " + juce::String(bits) + "-bit samples";
    bytes = (bits + 7) / 8;
    return {};
}

juce::String describe(const char* container, const Coding& c, int bits)
{
    return juce::String(container) + ", " +
           (c.kind == Coding::ieeeFloat ? juce::String(8 * c.bytes) + "-bit float"
                                        : juce::String(bits) + "-bit integer");
}

juce::String parseWav(juce::InputStream& in, Int64 fileSize, Layout& out)
{
    std::uint8_t h[12];
    if (!readAt(in, 0, h, 12)) return "cut short: it ends inside its header";
    const bool rf64 = std::memcmp(h, "RF64", 4) == 0;
    UInt64 end = 8 + static_cast<UInt64>(le32(h + 4));
    Int64 pos = 12;
    std::optional<UInt64> rf64DataSize;
    if (rf64)
    {
        // The sizes that do not fit 32 bits are in the 'ds64' chunk, which comes first.
        std::uint8_t d[8 + 28];
        if (!readAt(in, 12, d, sizeof d) || std::memcmp(d, "ds64", 4) != 0 || le32(d + 4) < 28)
            return "damaged: an RF64 file without its 'ds64' chunk";
        const UInt64 riffSize = le64(d + 8);
        end = riffSize > (UInt64(1) << 62) ? riffSize : riffSize + 8;
        rf64DataSize = le64(d + 16);
        const UInt64 ds64Size = le32(d + 4);
        if (ds64Size > static_cast<UInt64>(fileSize - 20))
            return "damaged or cut short: its 'ds64' chunk claims " + juce::String(ds64Size) + " bytes but only " +
                   juce::String(fileSize - 20) + " follow";
        pos = 20 + static_cast<Int64>(ds64Size + (ds64Size & 1));
    }

    std::vector<Chunk> chunks;
    if (auto why = walkChunks(in, fileSize, pos, end, false, rf64 ? "RF64" : "RIFF", rf64DataSize, chunks);
        why.isNotEmpty())
        return why;
    juce::String why;
    const Chunk* fmt = single(chunks, "fmt ", why);
    const Chunk* data = single(chunks, "data", why);
    if (why.isNotEmpty()) return why;
    if (fmt == nullptr) return missing("fmt ");
    if (data == nullptr) return missing("data");
    if (fmt->size < 16) return tooShort(*fmt, "a format");

    std::uint8_t f[40] = {};
    if (!readAt(in, fmt->body, f, static_cast<int>(std::min<UInt64>(fmt->size, sizeof f))))
        return "the file could not be read";
    int tag = static_cast<int>(le16(f));
    const int channels = static_cast<int>(le16(f + 2));
    const double rate = le32(f + 4);
    const int bits = static_cast<int>(le16(f + 14));
    if (tag == 0xfffe)
    {
        // WAVE_FORMAT_EXTENSIBLE: the real format is the sub-format's tag, in the base GUID
        // xxxxxxxx-0000-0010-8000-00aa00389b71.
        if (fmt->size < 40) return tooShort(*fmt, "WAVE_FORMAT_EXTENSIBLE");
        static const std::uint8_t base[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        tag = std::memcmp(f + 28, base, sizeof base) == 0 && le16(f + 26) == 0 ? static_cast<int>(le16(f + 24)) : -1;
    }

    Coding coding;
    if (tag == 1)
    {
        if (auto e = integerBytes(bits, "'fmt '", coding.bytes); e.isNotEmpty()) return e;
        coding.kind = coding.bytes == 1 ? Coding::unsignedInt : Coding::signedInt;
    }
    else if (tag == 3)
    {
        if (bits != 32 && bits != 64)
            return "a WAV file of " + juce::String(bits) +
                   "-bit float samples, which qbcomp cannot read (it reads 32- and 64-bit float)";
        coding.kind = Coding::ieeeFloat;
        coding.bytes = bits / 8;
    }
    else
    {
        return "a WAV file of format tag " +
               (tag < 0 ? juce::String("0xfffe with an unknown sub-format")
                        : "0x" + juce::String::toHexString(tag).paddedLeft('0', 4)) +
               ", which qbcomp cannot read (it reads PCM and float WAV)";
    }
    if (auto e = checkShape(channels, rate); e.isNotEmpty()) return e;

    out.format = describe(rf64 ? "RF64 WAV" : "WAV", coding, bits);
    out.coding = coding;
    out.channels = channels;
    out.rate = rate;
    out.dataStart = data->body;
    // A partial frame at the end of the data (some writers leave one) holds no sample of every channel: it is left out.
    out.frames = static_cast<Int64>(data->size / static_cast<UInt64>(channels * coding.bytes));
    return {};
}

// An 80-bit IEEE extended float (AIFF's sample rate), whole hertz.
double extendedRate(const std::uint8_t* p)
{
    const int exponent = static_cast<int>(be16(p) & 0x7fff);
    const UInt64 mantissa = be64(p + 2);
    if ((p[0] & 0x80) != 0 || mantissa == 0) return 0.0;
    return std::floor(std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63));
}

juce::String parseAiff(juce::InputStream& in, Int64 fileSize, Layout& out)
{
    std::uint8_t h[12];
    if (!readAt(in, 0, h, 12)) return "cut short: it ends inside its header";
    const bool aifc = std::memcmp(h + 8, "AIFC", 4) == 0;
    std::vector<Chunk> chunks;
    if (auto why = walkChunks(in, fileSize, 12, 8 + static_cast<UInt64>(be32(h + 4)), true, "FORM", {}, chunks);
        why.isNotEmpty())
        return why;
    juce::String why;
    const Chunk* comm = single(chunks, "COMM", why);
    const Chunk* ssnd = single(chunks, "SSND", why);
    if (why.isNotEmpty()) return why;
    if (comm == nullptr) return missing("COMM");
    if (comm->size < 18) return tooShort(*comm, "the sound's description");

    std::uint8_t c[22] = {};
    if (!readAt(in, comm->body, c, comm->size >= 22 ? 22 : 18)) return "the file could not be read";
    const int channels = static_cast<int>(be16(c));
    const Int64 frames = be32(c + 2);
    const int bits = static_cast<int>(be16(c + 6));
    const double rate = extendedRate(c + 8);

    // AIFF-C names its coding; plain AIFF (and an AIFF-C description too short to hold one) is big-endian integers.
    Coding coding;
    coding.bigEndian = true;
    const auto* type = c + 18;
    const auto isType = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
    if (!aifc || comm->size < 22 || isType("NONE") || isType("twos") || isType("sowt"))
    {
        if (auto e = integerBytes(bits, "'COMM'", coding.bytes); e.isNotEmpty()) return e;
        coding.bigEndian = !(aifc && comm->size >= 22 && isType("sowt"));
    }
    else if (isType("fl32") || isType("FL32") || isType("fl64") || isType("FL64"))
    {
        coding.kind = Coding::ieeeFloat;
        coding.bytes = type[2] == '3' ? 4 : 8;
    }
    else
    {
        return "an AIFF-C file compressed as " + quoted(type) +
               ", which qbcomp cannot read (it reads uncompressed and float AIFF)";
    }
    if (auto e = checkShape(channels, rate); e.isNotEmpty()) return e;

    const Int64 frameBytes = channels * coding.bytes;
    Int64 held = 0;
    if (ssnd != nullptr)
    {
        std::uint8_t s[8];
        if (ssnd->size < 8) return tooShort(*ssnd, "its offset and block size");
        if (!readAt(in, ssnd->body, s, 8)) return "the file could not be read";
        const UInt64 offset = be32(s);
        if (offset > ssnd->size - 8) return "damaged: its 'SSND' chunk's offset points past the chunk's end";
        out.dataStart = ssnd->body + 8 + static_cast<Int64>(offset);
        held = static_cast<Int64>((ssnd->size - 8 - offset) / static_cast<UInt64>(frameBytes));
    }
    if (frames > held)
        return "damaged or cut short: it claims " + juce::String(frames) + " frames but its sound data holds " +
               juce::String(held);

    out.format = describe(aifc ? "AIFF-C" : "AIFF", coding, bits);
    out.coding = coding;
    out.channels = channels;
    out.rate = rate;
    out.frames = frames;
    return {};
}

//==============================================================================
// FLAC, decoded by libFLAC. Opening makes sure the stream reaches the last sample its header claims (by seeking to it);
// reading checks every frame (its checksum, its place, its shape) and, at the end, the whole sound's MD5 signature.

class FlacSource final : public AudioFileSource
{
public:
    explicit FlacSource(std::unique_ptr<juce::InputStream> s)
        : input(std::move(s))
    {
    }
    ~FlacSource() override
    {
        if (decoder != nullptr) FLAC__stream_decoder_delete(decoder);
    }
    FlacSource(const FlacSource&) = delete;
    FlacSource& operator=(const FlacSource&) = delete;

    int channels() const override { return numChannels; }
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return total; }
    juce::String format() const override { return "FLAC, " + juce::String(bits) + "-bit"; }

    // Reads the stream's description and checks that the stream holds what it claims. Empty, or the reason.
    juce::String open()
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr) return "out of memory";
        FLAC__stream_decoder_set_md5_checking(decoder, true);
        if (FLAC__stream_decoder_init_stream(decoder, onRead, onSeek, onTell, onLength, onEof, onWrite, onMetadata,
                                             onError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return notReadable;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !haveInfo)
            return streamError.isNotEmpty() ? "damaged: " + streamError : juce::String(notReadable);
        if (streamError.isNotEmpty()) return "damaged: " + streamError;
        if (bits < 4 || bits > 32) return "damaged: its header gives " + juce::String(bits) + "-bit samples";
        if (auto e = checkShape(numChannels, rate); e.isNotEmpty()) return e;

        if (total == 0)
        {
            // The length is not in the header: count the samples by decoding the whole stream once.
            mode = Mode::counting;
            if (!FLAC__stream_decoder_process_until_end_of_stream(decoder) || streamError.isNotEmpty())
                return "damaged: " + (streamError.isNotEmpty() ? streamError : juce::String("it cannot be decoded"));
            total = counted;
        }
        else
        {
            mode = Mode::probing;
            if (!FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(total - 1)) || !reachedEnd)
                return "damaged or cut short: its header claims " + juce::String(total) +
                       " samples but the stream does not reach the last of them";
        }
        // Back to the start, with the MD5 check (which a seek turns off) on again.
        mode = Mode::reading;
        streamError.clear();
        if (!FLAC__stream_decoder_reset(decoder) || !FLAC__stream_decoder_process_until_end_of_metadata(decoder))
            return "the file could not be read";
        return {};
    }

    bool read(float* const* dest, std::int64_t start, int n) override
    {
        if (start < 0 || n < 0 || start + n > total || finished)
        {
            why = "a read outside the stream's " + juce::String(total) + " samples";
            return false;
        }
        if (start != delivered)
        {
            // Renders read in order; anything else seeks (which turns the MD5 check off).
            pending.clear();
            if (!FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(start)))
                return fail("damaged: it cannot seek to sample " + juce::String(start));
            delivered = decoded = start;
            md5Checked = false;
        }
        while (pendingFrames() < n)
        {
            if (streamError.isNotEmpty()) return fail("damaged: " + streamError);
            if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                return fail("damaged or cut short: the stream ends at sample " + juce::String(decoded) + " of the " +
                            juce::String(total) + " its header claims");
            if (!FLAC__stream_decoder_process_single(decoder))
                return fail("damaged: " +
                            (streamError.isNotEmpty() ? streamError : juce::String("it cannot be decoded")));
        }
        if (streamError.isNotEmpty()) return fail("damaged: " + streamError);
        for (int c = 0; c < numChannels; ++c)
        {
            auto& p = pending[static_cast<size_t>(c)];
            std::copy_n(p.begin(), n, dest[c]);
            p.erase(p.begin(), p.begin() + n);
        }
        delivered += n;
        if (delivered == total) return finish();
        return true;
    }

private:
    enum class Mode
    {
        counting, // the header has no length: frames are only counted
        probing,  // seeking to the last sample
        reading
    };

    int pendingFrames() const { return pending.empty() ? 0 : static_cast<int>(pending[0].size()); }

    bool fail(const juce::String& reason)
    {
        why = reason;
        return false;
    }

    // After the last sample: nothing more may follow, and the sound must match the MD5 signature in the header.
    bool finish()
    {
        finished = true;
        if (!FLAC__stream_decoder_process_until_end_of_stream(decoder) || streamError.isNotEmpty())
            return fail("damaged: " + (streamError.isNotEmpty() ? streamError : juce::String("it cannot be decoded")));
        if (!FLAC__stream_decoder_finish(decoder) && md5Checked)
            return fail("damaged: the decoded sound does not match the MD5 signature in its header");
        return true;
    }

    void error(const juce::String& what)
    {
        if (streamError.isEmpty()) streamError = what;
    }

    FLAC__StreamDecoderWriteStatus onFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto n = static_cast<Int64>(frame.header.blocksize);
        if (static_cast<int>(frame.header.channels) != numChannels ||
            static_cast<int>(frame.header.bits_per_sample) != bits)
        {
            error("a frame of " + juce::String(frame.header.channels) + " channels and " +
                  juce::String(frame.header.bits_per_sample) + " bits in a stream of " + juce::String(numChannels) +
                  " and " + juce::String(bits));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const Int64 first = frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                ? static_cast<Int64>(frame.header.number.sample_number)
                                : -1;
        switch (mode)
        {
            case Mode::counting:
                counted += n;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            case Mode::probing:
                if (first >= 0 && first + n >= total) reachedEnd = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            case Mode::reading:
                break;
        }
        if (first != decoded)
        {
            error("frames are missing after sample " + juce::String(decoded));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (decoded + n > total)
        {
            error("it holds more samples than the " + juce::String(total) + " its header claims");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // As JUCE's reader scales them, so a file reads the same as it always has: exact for up to 24 bits.
        const float scale = std::ldexp(1.0f, 1 - bits);
        pending.resize(static_cast<size_t>(numChannels));
        for (int c = 0; c < numChannels; ++c)
        {
            auto& p = pending[static_cast<size_t>(c)];
            for (Int64 i = 0; i < n; ++i) p.push_back(static_cast<float>(buffer[c][i]) * scale);
        }
        decoded += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                void* me)
    {
        auto& in = *static_cast<FlacSource*>(me)->input;
        const int n = *bytes == 0 ? 0 : in.read(buffer, static_cast<int>(std::min<size_t>(*bytes, 1 << 20)));
        *bytes = static_cast<size_t>(std::max(n, 0));
        return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* me)
    {
        auto& in = *static_cast<FlacSource*>(me)->input;
        return offset <= static_cast<FLAC__uint64>(in.getTotalLength()) && in.setPosition(static_cast<Int64>(offset))
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* me)
    {
        *offset = static_cast<FLAC__uint64>(static_cast<FlacSource*>(me)->input->getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus onLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* me)
    {
        *length = static_cast<FLAC__uint64>(static_cast<FlacSource*>(me)->input->getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool onEof(const FLAC__StreamDecoder*, void* me)
    {
        return static_cast<FlacSource*>(me)->input->isExhausted();
    }
    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* me)
    {
        return static_cast<FlacSource*>(me)->onFrame(*frame, buffer);
    }
    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* me)
    {
        auto& self = *static_cast<FlacSource*>(me);
        // (The same block comes again after each reset: the first, with a length that may have been counted since,
        // stays.)
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO || self.haveInfo) return;
        const auto& info = m->data.stream_info;
        self.haveInfo = true;
        self.numChannels = static_cast<int>(info.channels);
        self.rate = info.sample_rate;
        self.bits = static_cast<int>(info.bits_per_sample);
        self.total = static_cast<Int64>(info.total_samples);
        // A signature of zeros means the encoder computed none.
        self.md5Checked = std::any_of(std::begin(info.md5sum), std::end(info.md5sum), [](auto b) { return b != 0; });
    }
    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* me)
    {
        auto& self = *static_cast<FlacSource*>(me);
        // Once every sample has been read, what follows (a tag someone appended) does not matter.
        if (self.mode == Mode::probing || (self.mode == Mode::reading && self.decoded >= self.total)) return;
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
                self.error("bytes that are not FLAC frames after sample " + juce::String(self.decoded));
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
                self.error("a frame header is damaged after sample " + juce::String(self.decoded));
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
                self.error("a frame's checksum does not match after sample " + juce::String(self.decoded));
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
                self.error("a metadata block is damaged");
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            default:
                self.error("a frame cannot be decoded after sample " + juce::String(self.decoded));
                break;
        }
    }

    std::unique_ptr<juce::InputStream> input;
    FLAC__StreamDecoder* decoder = nullptr;
    Mode mode = Mode::reading;
    bool haveInfo = false, reachedEnd = false, md5Checked = false, finished = false;
    int numChannels = 0, bits = 0;
    double rate = 0.0;
    Int64 total = 0;     // samples per channel the header claims (or, without a claim, that were counted)
    Int64 counted = 0;   // while counting
    Int64 decoded = 0;   // samples per channel decoded so far
    Int64 delivered = 0; // samples per channel handed to read()
    std::vector<std::vector<float>> pending; // decoded, not yet delivered
    juce::String streamError;                // the first fault libFLAC or the frame checks found
};
} // namespace

std::unique_ptr<AudioFileSource> openAudioFile(std::unique_ptr<juce::InputStream> stream, juce::String& why)
{
    why.clear();
    const Int64 size = stream != nullptr ? stream->getTotalLength() : -1;
    if (size < 0)
    {
        why = "the file could not be read";
        return nullptr;
    }
    std::uint8_t magic[12] = {};
    const int got = stream->read(magic, sizeof magic);
    const auto starts = [&](const char* m, int at = 0)
    {
        const auto n = static_cast<int>(std::strlen(m));
        return got >= at + n && std::memcmp(magic + at, m, static_cast<size_t>(n)) == 0;
    };

    if (starts("fLaC") || starts("ID3")) // (libFLAC skips an ID3v2 tag before the stream)
    {
        stream->setPosition(0);
        auto flac = std::make_unique<FlacSource>(std::move(stream));
        why = flac->open();
        return why.isEmpty() ? std::move(flac) : nullptr;
    }

    Layout layout;
    const bool wav = (starts("RIFF") || starts("RF64")) && starts("WAVE", 8);
    const bool aiff = starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8));
    if (wav)
        why = parseWav(*stream, size, layout);
    else if (aiff)
        why = parseAiff(*stream, size, layout);
    else
        why = got < 12 && (starts("RIFF") || starts("RF64") || starts("FORM")) ? "cut short: it ends inside its header"
                                                                               : notReadable;
    if (why.isNotEmpty()) return nullptr;
    return std::make_unique<PcmSource>(std::move(stream), std::move(layout));
}

std::unique_ptr<AudioFileSource> openAudioFile(const juce::File& file, juce::String& why)
{
    return openAudioFile(file.createInputStream(), why);
}

namespace
{
juce::String readAll(std::unique_ptr<juce::InputStream> stream)
{
    juce::String why;
    auto source = openAudioFile(std::move(stream), why);
    if (source == nullptr) return why;
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer(source->channels(), block);
    for (Int64 pos = 0; pos < source->length(); pos += block)
    {
        const int n = static_cast<int>(std::min<Int64>(block, source->length() - pos));
        if (!source->read(buffer.getArrayOfWritePointers(), pos, n)) return source->problem();
    }
    return {};
}
} // namespace

juce::String readAudioFile(const void* data, std::size_t size)
{
    return readAll(std::make_unique<juce::MemoryInputStream>(data, size, false));
}

juce::String readAudioFile(const juce::File& file)
{
    return readAll(file.createInputStream());
}
} // namespace qbcomp
