#include "PendingFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
struct QbcompPendingFile : ::testing::Test
{
    juce::File dir = juce::File::createTempFile("qbcomp-pending");
    juce::File target = dir.getChildFile("out.wav");

    void SetUp() override
    {
        ASSERT_TRUE(dir.createDirectory());
        ASSERT_TRUE(target.replaceWithText("old"));
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::StringArray names() const
    {
        juce::StringArray all;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            all.add(f.getFileName());
        return all;
    }
};
} // namespace

// Both ways (the unnamed file, and the hidden named file where the file system has none) replace the target only on
// commit, after the stream (which may seek back, as a WAV writer does) is gone, and leave nothing else.
TEST_F(QbcompPendingFile, ReplacesTheTargetOnlyOnCommitAndLeavesNothingElse)
{
    for (bool unnamed : {true, false})
    {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        {
            qbcomp::PendingFile dropped(target, unnamed);
            auto s = dropped.open();
            ASSERT_NE(s, nullptr);
            s->writeText("dropped", false, false, nullptr);
        }
        EXPECT_EQ(target.loadFileAsString(), "old");
        EXPECT_EQ(names(), juce::StringArray("out.wav"));

        qbcomp::PendingFile file(target, unnamed);
        auto s = file.open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(file.isUnnamed(), unnamed) << "this file system has unnamed files";
        s->writeRepeatedByte('x', 100000); // more than the stream's buffer
        s->writeText("end", false, false, nullptr);
        ASSERT_TRUE(s->setPosition(0));
        s->writeText("new", false, false, nullptr);
        s.reset();
        EXPECT_EQ(target.loadFileAsString(), "old");
        ASSERT_TRUE(file.commit());
        const auto now = target.loadFileAsString();
        EXPECT_EQ(now.length(), 100003);
        EXPECT_TRUE(now.startsWith("newxxx") && now.endsWith("xxxend"));
        EXPECT_EQ(names(), juce::StringArray("out.wav"));
        ASSERT_TRUE(target.replaceWithText("old"));
    }
}

TEST_F(QbcompPendingFile, AReadOnlyTargetIsNotReplaceable)
{
    EXPECT_EQ(qbcomp::whyNotReplaceable(target), "");
    EXPECT_EQ(qbcomp::whyNotReplaceable(dir.getChildFile("new.wav")), "") << "a new name replaces nothing";
    ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0444), 0);
    EXPECT_EQ(qbcomp::whyNotReplaceable(target), "is read-only");
}
