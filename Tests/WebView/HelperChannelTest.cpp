// The frames between the editor and its web view helper.
#include "QbWebView/HelperChannel.h"

#include <gtest/gtest.h>

TEST(HelperChannel, framesCutFromAStreamInAnyChunksComeOutWhole)
{
    juce::MemoryBlock stream;
    // The body carries a zero byte in the middle, checked below, so it must travel as a counted
    // run of bytes and not as a C string.
    const char body[] = {'a', 0, 'b'};
    // Copies 25 bytes of the first frame: 8 bytes ahead of the 14-character header, then the
    // 3-byte body.
    stream.append(qb::HelperChannel::encodeFrame(R"({"op":"event"})", body, sizeof body).getData(), 8 + 14 + 3);
    const auto second = qb::HelperChannel::encodeFrame(R"({"op":"loaded","url":"x"})", nullptr, 0);
    stream.append(second.getData(), second.getSize());

    // A chunk of 1 splits every field across appends; 1000 is longer than the whole stream, so
    // both frames arrive in one append.
    for (size_t chunk : {1u, 3u, 7u, 1000u})
    {
        juce::MemoryBlock buffer;
        std::vector<qb::HelperChannel::Frame> frames;
        for (size_t at = 0; at < stream.getSize(); at += chunk)
        {
            buffer.append(static_cast<const char*>(stream.getData()) + at, std::min(chunk, stream.getSize() - at));
            // Called after each append, decodeFrames must leave a partial frame in the buffer and
            // still return true; whole frames are moved out, so the buffer ends empty.
            ASSERT_TRUE(qb::HelperChannel::decodeFrames(buffer, frames));
        }
        ASSERT_EQ(frames.size(), 2u) << "chunks of " << chunk;
        EXPECT_EQ(frames[0].header.getProperty("op", {}).toString(), "event");
        EXPECT_EQ(frames[0].body.getSize(), 3u);
        EXPECT_EQ(frames[0].body[1], 0);
        EXPECT_EQ(frames[1].header.getProperty("url", {}).toString(), "x");
        EXPECT_EQ(buffer.getSize(), 0u);
    }
}

TEST(HelperChannel, anOversizedLengthIsAMalformedStream)
{
    juce::MemoryBlock buffer;
    const unsigned char huge[] = {0xff, 0xff, 0xff, 0x7f, '{', '}'};
    buffer.append(huge, sizeof huge);
    std::vector<qb::HelperChannel::Frame> frames;
    // The length in the leading bytes is refused before any frame is built, so the call fails and
    // adds nothing to frames.
    EXPECT_FALSE(qb::HelperChannel::decodeFrames(buffer, frames));
    EXPECT_TRUE(frames.empty());
}

TEST(HelperChannel, aMissingHelperProgramDoesNotStart)
{
    struct Quiet : qb::HelperChannel::Listener
    {
        void helperFrame(const qb::HelperChannel::Frame&) override {}
        void helperEnded() override {}
    } listener;
    qb::HelperChannel channel(listener);
    EXPECT_FALSE(channel.start(juce::File("/nonexistent/qb-webview-helper"), {}));
    EXPECT_FALSE(channel.isRunning());
    channel.send(juce::var("ignored")); // dropped, no crash
}
