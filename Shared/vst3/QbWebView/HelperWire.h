// HelperWire: the stream between an editor (QbWebView/HelperChannel) and the web view helper (Helper/), as both ends
// read and write it. Plain C++ without JUCE or GTK, so that each end, and the fuzzer that plays the editor, includes
// the same definition.
//
// A frame, both ways: a JSON header (an object with "op") and a body of bytes, each preceded by its length as a 32-bit
// little-endian integer. A length beyond the limits below makes the stream malformed: the reading end stops reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qb::wire
{

// The pages' only origin: the helper serves and lets views navigate to addresses under pageRoot only.
constexpr const char* pageScheme = "juce";
constexpr const char* pageRoot = "juce://juce.backend/";

constexpr uint32_t maxHeaderBytes = 1u << 20;
constexpr uint32_t maxBodyBytes = 64u << 20;

inline bool withinPageRoot(const char* uri)
{
    return uri != nullptr && std::strncmp(uri, pageRoot, std::strlen(pageRoot)) == 0;
}

inline void putLength(char* at, uint32_t n)
{
    for (int i = 0; i < 4; ++i) at[i] = (char)((n >> (8 * i)) & 0xffu);
}

inline uint32_t getLength(const char* at)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= (uint32_t)(unsigned char)at[i] << (8 * i);
    return n;
}

// The bytes of one frame.
constexpr size_t frameBytes(size_t headerBytes, size_t bodyBytes)
{
    return 8 + headerBytes + bodyBytes;
}

// Writes one frame into out, which holds frameBytes(headerBytes, bodyBytes). Lengths within the limits are the
// caller's to keep: a frame beyond them is refused by the other end.
inline void writeFrame(char* out, const char* header, size_t headerBytes, const void* body, size_t bodyBytes)
{
    putLength(out, (uint32_t)headerBytes);
    if (headerBytes > 0) std::memcpy(out + 4, header, headerBytes);
    putLength(out + 4 + headerBytes, (uint32_t)bodyBytes);
    if (bodyBytes > 0) std::memcpy(out + 8 + headerBytes, body, bodyBytes);
}

// One frame found in a buffer; pointers into that buffer.
struct FrameView
{
    const char* header = nullptr;
    size_t headerBytes = 0;
    const char* body = nullptr;
    size_t bodyBytes = 0;
    size_t totalBytes = 0; // what the frame takes of the buffer
};

enum class Cut
{
    frame,    // a whole frame is at the front
    more,     // the front is the beginning of a frame: more bytes are needed
    malformed // a length beyond the limits: the stream is not the other end's
};

// Looks at the front of size bytes of data.
inline Cut cutFrame(const char* data, size_t size, FrameView& frame)
{
    if (size < 4) return Cut::more;
    const uint32_t headerBytes = getLength(data);
    if (headerBytes > maxHeaderBytes) return Cut::malformed;
    if (size < 8 + (size_t)headerBytes) return Cut::more;
    const uint32_t bodyBytes = getLength(data + 4 + headerBytes);
    if (bodyBytes > maxBodyBytes) return Cut::malformed;
    const size_t total = frameBytes(headerBytes, bodyBytes);
    if (size < total) return Cut::more;
    frame.header = data + 4;
    frame.headerBytes = headerBytes;
    frame.body = data + 8 + headerBytes;
    frame.bodyBytes = bodyBytes;
    frame.totalBytes = total;
    return Cut::frame;
}

} // namespace qb::wire
