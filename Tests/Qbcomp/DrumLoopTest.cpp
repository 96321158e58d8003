/*
 * Checks that qbcomp::drumLoop produces a stereo buffer eight beats long at 104 BPM, with the same
 * samples on every call and a peak of exactly 0.7. When the source directory is known and Node is
 * installed, it also runs the page's JavaScript version of the loop at 48 kHz and compares the two
 * sample by sample.
 */
#include "DrumLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST(QbcompDrumLoop, IsTwoBarsAt104BpmTheSameOnEveryRunAndPeaksAt0_7)
{
    for (double rate : {44100.0, 48000.0})
    {
        const auto a = qbcomp::drumLoop(rate);
        const auto b = qbcomp::drumLoop(rate);
        ASSERT_EQ(a.getNumChannels(), 2);
        // Eight beats at 104 BPM last 480/104 s, so 44.1 kHz gives lround(203538.46) = 203538
        // samples and 48 kHz gives 221538.
        EXPECT_EQ(a.getNumSamples(), static_cast<int>(std::lround(8.0 * 60.0 / 104.0 * rate)));
        float peak = 0;
        for (int c = 0; c < 2; ++c)
        {
            // getMagnitude is the largest absolute sample in the range, so peak ends up as the
            // loudest sample of either channel.
            peak = std::max(peak, a.getMagnitude(c, 0, a.getNumSamples()));
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "rate " << rate << ", sample " << i;
        }
        // The comparison is exact, so the loudest sample must come out as 0.7f itself and not
        // merely near it.
        EXPECT_EQ(peak, 0.7f) << "rate " << rate;
    }
}

#if defined(QB_SOURCE_DIR)
// The page's preview plays the same loop: its script, run in Node, gives the same samples to within the last bits of
// the sine and exponential functions.
TEST(QbcompDrumLoop, MatchesThePagesDrumLoop)
{
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Node is not installed";
    const auto raw = juce::File::createTempFile(".f32");
    const juce::String script =
        "const fs=require('fs');globalThis.Quillbrae={};require('" QB_SOURCE_DIR "/Shared/web/quillbrae-audio.js');"
        "const b=Quillbrae.sounds.drumLoop({sampleRate:48000,createBuffer:(n,len,sr)=>{const d=[new Float32Array(len),"
        "new Float32Array(len)];return{length:len,getChannelData:(c)=>d[c]};}});"
        "const l=b.getChannelData(0),r=b.getChannelData(1),o=new Float32Array(2*l.length);o.set(l);o.set(r,l.length);"
        "fs.writeFileSync(process.argv[1],Buffer.from(o.buffer));";
    // With node -e, the quoted temporary path becomes process.argv[1]. The script writes the whole
    // left channel and then the whole right channel as raw 32-bit floats.
    const auto command = "node -e \"" + script + "\" " + raw.getFullPathName().quoted('\'');
    ASSERT_EQ(std::system(command.toRawUTF8()), 0) << command;

    juce::MemoryBlock data;
    ASSERT_TRUE(raw.loadFileAsData(data));
    raw.deleteFile();
    const auto loop = qbcomp::drumLoop(48000.0);
    const int n = loop.getNumSamples();
    // The page's file holds two planar channels of n floats each, so its length must match the C++
    // loop before comparing.
    ASSERT_EQ(data.getSize(), static_cast<size_t>(2 * n) * sizeof(float));
    const auto* page = static_cast<const float*>(data.getData());
    double worst = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(static_cast<double>(page[c * n + i]) - loop.getSample(c, i)));
    // An absolute difference of 1e-6 allows for each runtime's own sine and exponential.
    EXPECT_LT(worst, 1.0e-6);
}
#endif
