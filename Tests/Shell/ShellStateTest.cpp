// The state block: its exact bytes, what a restore changes, and every refusal leaving everything as it was.
#include "QbShell/ShellProcessor.h"

#include "Shell/ProbeEngine.h"

#include <gtest/gtest.h>

#include <cstring>

using qbtest::Probe;
using qbtest::probeConfig;

namespace
{
// Stops the timer right after construction, so no timer callback runs between the steps of a state
// test.
struct Made
{
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::unique_ptr<qb::ShellProcessor> proc;
    Made()
    {
        proc = std::make_unique<qb::ShellProcessor>(probeConfig(probe));
        proc->stopTimer();
    }
};

juce::MemoryBlock save(qb::ShellProcessor& p)
{
    juce::MemoryBlock b;
    // Goes through the host's save entry point.
    p.getStateInformation(b);
    return b;
}

// Returns the XML text inside a saved block: skips the 4-byte magic and 4-byte length at the front
// and the single zero byte at the end, so 9 bytes are not text. Callers pass blocks taken from
// save, whose layout test asserts more than 9 bytes.
juce::String textOf(const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8(static_cast<const char*>(b.getData()) + 8, static_cast<int>(b.getSize()) - 9);
}

// A block in the shell's layout around any bytes.
juce::MemoryBlock blockOf(const std::string& xml)
{
    // Writes the layout the shell saves: magic, text length, text, then one zero byte not counted
    // in the length. writeInt writes little-endian, which matches the byte-by-byte magic check in
    // the layout test.
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(xml.size()));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

void restore(qb::ShellProcessor& p, const juce::MemoryBlock& b)
{
    // The host entry point returns nothing; tests that need the reason for a refusal call
    // restoreState instead.
    p.setStateInformation(b.getData(), static_cast<int>(b.getSize()));
}

juce::String uiTextOf(qb::ShellProcessor& p)
{
    // uiText is shared with other threads, so every read and write of it in these tests takes
    // uiLock.
    const juce::ScopedLock lock(p.uiLock);
    return p.uiText;
}

void setUiText(qb::ShellProcessor& p, const juce::String& text)
{
    const juce::ScopedLock lock(p.uiLock);
    p.uiText = text;
}
} // namespace

TEST(ShellState, AFreshSaveHasTheExactLayout)
{
    Made m;
    const auto b = save(*m.proc);
    const auto* bytes = static_cast<const unsigned char*>(b.getData());
    ASSERT_GT(b.getSize(), 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x43);
    EXPECT_EQ(bytes[2], 0x32);
    EXPECT_EQ(bytes[3], 0x21);
    // The length field equals the total size less the 8 header bytes and the final zero byte.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), b.getSize() - 9);
    EXPECT_EQ(bytes[b.getSize() - 1], 0);

    const auto text = textOf(b);
    // The declaration and root are joined by a single space, with no line breaks; ui and eng are
    // written even when empty, and the parameters appear in the order bypass, gain, mode.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QBPLUGIN ui=\"\" eng=\"\">"
                    "<PARAM id=\"bypass\" value=\"0.0\"/><PARAM id=\"gain\" value=\"0.0\"/>"
                    "<PARAM id=\"mode\" value=\"1.0\"/></QBPLUGIN>");
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    // ui and eng appear only in the written copy, never as properties of the tree.
    EXPECT_FALSE(m.proc->tree.state.hasProperty("ui")) << "saving changes nothing in the live tree";
    EXPECT_FALSE(m.proc->tree.state.hasProperty("eng"));
}

TEST(ShellState, TheZoomIsWrittenOnlyWhenSet)
{
    const struct
    {
        double scale;
        const char* expected; // null: no attribute
    } cases[] = {{1.25, "winScale=\"1.25\""}, {0.0, nullptr}, {-1.0, nullptr}, {std::nan(""), nullptr}};
    for (const auto& c : cases)
    {
        Made m;
        m.proc->winScale = c.scale;
        const auto text = textOf(save(*m.proc));
        if (c.expected != nullptr)
            EXPECT_TRUE(text.contains(c.expected)) << text;
        else
            EXPECT_FALSE(text.contains("winScale")) << c.scale;
    }
}

TEST(ShellState, ARoundTripKeepsValuesTextZoomAndEngineText)
{
    Made a;
    qbtest::automate(a.proc->tree, "gain", -7.5f);
    qbtest::automate(a.proc->tree, "mode", 2.0f);
    qbtest::automate(a.proc->tree, "bypass", 1.0f);
    // The page text holds quotes, angle brackets, an ampersand, a newline, a tab and non-ASCII
    // UTF-8, all of which must survive attribute escaping and come back unchanged.
    const juce::String page = juce::String::fromUTF8("{\"x\":\"a<b>&\\\"c\"}\nline two\ttab \xc3\xa9\xe2\x86\x92");
    setUiText(*a.proc, page);
    a.proc->winScale = 0.8;
    a.probe->stateText = "engine & <state>";
    const auto first = save(*a.proc);

    Made b;
    // An empty reason means the block was accepted.
    EXPECT_EQ(b.proc->restoreState(first.getData(), static_cast<int>(first.getSize())), "");
    EXPECT_EQ(b.proc->rawParams[0]->load(), -7.5f);
    EXPECT_EQ(b.proc->rawParams[1]->load(), 2.0f);
    EXPECT_EQ(b.proc->rawParams[2]->load(), 1.0f);
    EXPECT_EQ(uiTextOf(*b.proc), page);
    EXPECT_EQ(b.proc->winScale.load(), 0.8);
    EXPECT_EQ(b.probe->restored, "engine & <state>");
    // Each accepted restore raises uiVersion by one, from 0 on a fresh processor.
    EXPECT_EQ(b.proc->uiVersion.load(), 1);

    // The probe returns its restored text on the next save, so both saves must match byte for
    // byte.
    b.probe->stateText = b.probe->restored;
    const auto second = save(*b.proc);
    EXPECT_EQ(textOf(second), textOf(first));
    EXPECT_FALSE(textOf(first).containsAnyOf("\r\n")) << "the page text's line break is escaped";
}

TEST(ShellState, EveryRefusalLeavesEverythingAsItWas)
{
    Made source;
    qbtest::automate(source.proc->tree, "gain", 12.0f);
    const auto good = save(*source.proc);

    auto withMagic = good;
    // Changes only the first magic byte.
    static_cast<unsigned char*>(withMagic.getData())[0] = 0x57;
    auto zeroLength = good;
    // Zeroes the four length bytes, so the block claims no text.
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    auto firstByteZero = good;
    // Puts a zero byte where the text starts.
    static_cast<char*>(firstByteZero.getData())[8] = 0;

    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } cases[] = {
        {"empty", juce::MemoryBlock()},
        {"8 bytes", juce::MemoryBlock(good.getData(), 8)},
        {"another magic number", withMagic},
        {"zero length", zeroLength},
        {"text that starts with a zero byte", firstByteZero},
        {"XML that does not parse", blockOf("<QBPLUGIN ui=\"x\"")},
        {"not XML at all", blockOf("VC2! garbage")},
        {"another root", blockOf("<OTHER ui=\"x\"><PARAM id=\"gain\" value=\"3\"/></OTHER>")},
        {"cut in the middle", juce::MemoryBlock(good.getData(), good.getSize() / 2)},
        {"cut in a child", blockOf("<QBPLUGIN ui=\"x\"><PARAM id=\"gain\" value=\"3\"/><PAR")},
        {"root never closed", blockOf("<QBPLUGIN ui=\"x\"><PARAM id=\"gain\" value=\"3\"/>")},
        {"bytes that are not UTF-8", blockOf("<QBPLUGIN ui=\"\xff\xfe\"/>")},
        // Shapes the shell never writes, which the XML reader would read (into deeper recursion, or elements that
        // come from a declaration's entities).
        {"three levels deep", blockOf("<QBPLUGIN><PARAM id=\"gain\" value=\"3\"><X/></PARAM></QBPLUGIN>")},
        {"a document type whose entity is an element",
         blockOf("<!DOCTYPE QBPLUGIN [<!ENTITY e \"<PARAM id='gain' value='3'/>\">]><QBPLUGIN>&e;</QBPLUGIN>")},
        {"an attribute value without quotes", blockOf("<QBPLUGIN ui=x><PARAM id=\"gain\" value=\"3\"/></QBPLUGIN>")},
        {"a value given twice", blockOf("<QBPLUGIN><PARAM id=\"gain\" value=\"-19.0\" value=\"10.0\"/></QBPLUGIN>")},
        {"the page's text given twice", blockOf("<QBPLUGIN ui=\"a\" eng=\"\" ui=\"b\"/>")},
        {"more than 1 MB of text",
         blockOf("<QBPLUGIN ui=\"" + std::string(1 << 20, 'a') + "\"><PARAM id=\"gain\" value=\"3\"/></QBPLUGIN>")},
    };
    // Each row gets a fresh processor with gain, page text and zoom set away from their defaults,
    // so any change a refusal made would show.
    for (const auto& c : cases)
    {
        Made m;
        qbtest::automate(m.proc->tree, "gain", -3.0f);
        setUiText(*m.proc, "kept");
        m.proc->winScale = 1.5;
        // The reason is checked through restoreState, and the same block then goes through the
        // host path; the checks that follow cover both.
        EXPECT_TRUE(m.proc->restoreState(c.block.getData(), static_cast<int>(c.block.getSize())).isNotEmpty())
            << c.what << " is refused with a reason";
        restore(*m.proc, c.block);
        EXPECT_EQ(m.proc->rawParams[0]->load(), -3.0f) << c.what;
        EXPECT_EQ(uiTextOf(*m.proc), "kept") << c.what;
        EXPECT_EQ(m.proc->winScale.load(), 1.5) << c.what;
        // The engine is never handed state from a refused block, and uiVersion stays 0.
        EXPECT_EQ(m.probe->restores, 0) << c.what;
        EXPECT_EQ(m.proc->uiVersion.load(), 0) << c.what;
    }
}

TEST(ShellState, ALowerCaseRootIsAcceptedAndSavedUnderTheTreesOwnType)
{
    Made m;
    // The root is accepted in lower case, and the value and page text are read as usual.
    restore(*m.proc, blockOf("<?xml version=\"1.0\"?><qbplugin ui=\"hi\"><PARAM id=\"gain\" value=\"6\"/></qbplugin>"));
    EXPECT_EQ(m.proc->rawParams[0]->load(), 6.0f);
    EXPECT_EQ(uiTextOf(*m.proc), "hi");
    EXPECT_EQ(m.proc->uiVersion.load(), 1);
    // The next save writes the root under the upper-case type of the tree.
    EXPECT_TRUE(textOf(save(*m.proc)).contains("<QBPLUGIN ui=\"hi\""));
}

TEST(ShellState, MissingPartsFollowTheirRules)
{
    Made m;
    qbtest::automate(m.proc->tree, "gain", 5.0f);
    qbtest::automate(m.proc->tree, "mode", 0.0f);
    setUiText(*m.proc, "old text");
    m.proc->winScale = 1.75;
    // No "ui", "winScale" or "eng"; "gain" without a value; no element for "mode"; an unknown property.
    restore(*m.proc,
            blockOf("<QBPLUGIN extra=\"7\"><PARAM id=\"gain\"/><PARAM id=\"bypass\" value=\"1\"/></QBPLUGIN>"));
    EXPECT_EQ(uiTextOf(*m.proc), "") << "a block without ui empties the page text";
    EXPECT_EQ(m.proc->winScale.load(), 1.75) << "a block without winScale keeps the zoom";
    EXPECT_EQ(m.probe->restored, "") << "a block without eng gives the engine an empty text";
    EXPECT_EQ(m.proc->rawParams[0]->load(), 0.0f) << "a value-less element sets the default";
    // mode had been set to 0, while a fresh save shows its default as 1.0, so keeping 0 proves it
    // was not reset.
    EXPECT_EQ(m.proc->rawParams[1]->load(), 0.0f) << "a parameter without element keeps its value";
    EXPECT_EQ(m.proc->rawParams[2]->load(), 1.0f);

    const auto text = textOf(save(*m.proc));
    // The unknown property survives the restore and is written first, ahead of ui, winScale and
    // eng.
    EXPECT_TRUE(text.startsWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QBPLUGIN extra=\"7\" ui=\"\" winScale=\"1.75\" eng=\"\">"))
        << text;
    EXPECT_TRUE(text.contains("<PARAM id=\"mode\" value=\"0.0\"/>")) << "the missing parameter got its element";
}

TEST(ShellState, UnusableStoredNumbersAreCleaned)
{
    Made m;
    qbtest::automate(m.proc->tree, "mode", 2.0f);
    restore(*m.proc, blockOf("<QBPLUGIN winScale=\"big\"><PARAM id=\"gain\" value=\"nan\"/>"
                             "<PARAM id=\"mode\" value=\"inf\"/><PARAM id=\"bypass\" value=\"-inf\"/></QBPLUGIN>"));
    EXPECT_EQ(m.proc->winScale.load(), 0.0) << "a zoom that is not a number becomes 0";
    EXPECT_EQ(m.proc->rawParams[0]->load(), 0.0f) << "NaN gives the default";
    // mode's default is 1.0, as a fresh save shows; -inf gives bypass its default of 0.
    EXPECT_EQ(m.proc->rawParams[1]->load(), 1.0f) << "infinity gives the default";
    EXPECT_EQ(m.proc->rawParams[2]->load(), 0.0f);

    restore(*m.proc, blockOf("<QBPLUGIN winScale=\"nan\"><PARAM id=\"gain\" value=\"99\"/></QBPLUGIN>"));
    EXPECT_EQ(m.proc->winScale.load(), 0.0);
    // 99 lies above gain's range and is clamped to 24, its top.
    EXPECT_EQ(m.proc->rawParams[0]->load(), 24.0f) << "out of range is clamped";
}

TEST(ShellState, ThePageTextIsCutTo8000Characters)
{
    // 9000 characters of two, three and four bytes each.
    juce::String longText;
    // One character each of two, three and four bytes in UTF-8, so a cut made in bytes would not
    // match a cut made in characters.
    const juce::juce_wchar chars[] = {0xe9, 0x2192, 0x1f9ca};
    for (int i = 0; i < 9000; ++i) longText += juce::String::charToString(chars[i % 3]);
    ASSERT_EQ(longText.length(), 9000);

    Made a;
    setUiText(*a.proc, longText);
    Made b;
    restore(*b.proc, save(*a.proc));
    // The cut counts characters, so the kept text is exactly the first 8000 characters.
    EXPECT_EQ(uiTextOf(*b.proc), longText.substring(0, 8000));
    EXPECT_EQ(uiTextOf(*b.proc).length(), 8000);
}

TEST(ShellState, GarbageNeverCrashesOrBreaksTheParameters)
{
    Made m;
    const auto good = save(*m.proc);
    // A fixed seed makes every run damage the block the same way.
    juce::Random random(1234);
    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock b = good;
        auto* bytes = static_cast<unsigned char*>(b.getData());
        // Overwrites 1 to 8 random bytes with random values.
        const int flips = 1 + random.nextInt(8);
        for (int k = 0; k < flips; ++k)
            bytes[random.nextInt(static_cast<int>(b.getSize()))] = static_cast<unsigned char>(random.nextInt(256));
        // Every third round also truncates the block to a random length from 0 to its full size.
        if (round % 3 == 0) b.setSize(static_cast<size_t>(random.nextInt(static_cast<int>(b.getSize()) + 1)));
        restore(*m.proc, b);
        // Whatever is accepted or refused, every raw parameter must stay finite.
        for (auto* raw : m.proc->rawParams) ASSERT_TRUE(std::isfinite(raw->load())) << "round " << round;
    }
    // Lengths far beyond the block.
    auto huge = good;
    // Sets all four length bytes to 0xff; the restore must return without reading past the block.
    std::memset(static_cast<char*>(huge.getData()) + 4, 0xff, 4);
    restore(*m.proc, huge);
    // uiVersion counts accepted restores over the whole run, fuzzed rounds included.
    EXPECT_GE(m.proc->uiVersion.load(), 1);
}

TEST(ShellState, PlainXmlWrittenByHandIsStillRead)
{
    // Comments, processing instructions, single quotes, spaces around '=', entities of every kind and line breaks:
    // all read as before.
    Made m;
    // The comment's elements add no depth, and the entities in ui decode to the expected text
    // below, including the upper-case &LT;.
    const auto block = blockOf("<?xml version=\"1.0\"?>\n<!-- by hand <X><X><X> -->\n<?note x?>"
                               "<QBPLUGIN ui='a &amp; b &#x41;&#66;&LT;&quot;&apos;&gt;' >\n"
                               "  <PARAM id = \"gain\" value=\"6\"/>\n"
                               "  <PARAM id=\"mode\" value=\"2\"></PARAM>\n</QBPLUGIN>\n");
    EXPECT_EQ(m.proc->restoreState(block.getData(), static_cast<int>(block.getSize())), "");
    EXPECT_EQ(m.proc->rawParams[0]->load(), 6.0f);
    EXPECT_EQ(m.proc->rawParams[1]->load(), 2.0f);
    EXPECT_EQ(uiTextOf(*m.proc), "a & b AB<\"'>");
}

// A host may restore on a thread with a small stack. A block nested thousands of levels deep is refused there without
// being read: nothing changes and nothing overflows.
TEST(ShellState, ADeeplyNestedBlockIsRefusedOnASmallStack)
{
    std::string xml = "<QBPLUGIN ui=\"deep\">";
    for (int i = 0; i < 5000; ++i) xml += "<PARAM id=\"gain\" value=\"3\">";
    for (int i = 0; i < 5000; ++i) xml += "</PARAM>";
    xml += "</QBPLUGIN>";
    const auto block = blockOf(xml);

    Made m;
    qbtest::automate(m.proc->tree, "gain", -3.0f);
    // Runs restoreState on a thread with a 128 KB stack and keeps the reason it returns; block is
    // a reference, which holds because the test waits for the thread before block goes out of
    // scope.
    struct Restorer : juce::Thread
    {
        Restorer(qb::ShellProcessor& p, const juce::MemoryBlock& b)
            : juce::Thread("restore", 128 * 1024)
            , proc(p)
            , block(b)
        {
        }
        void run() override { why = proc.restoreState(block.getData(), static_cast<int>(block.getSize())); }
        qb::ShellProcessor& proc;
        const juce::MemoryBlock& block;
        juce::String why;
    } restorer(*m.proc, block);
    restorer.startThread();
    ASSERT_TRUE(restorer.waitForThreadToExit(20000));
    // The reason comes from the depth check, so the nesting is refused before any recursive
    // reading begins.
    EXPECT_TRUE(restorer.why.contains("nested")) << restorer.why;
    EXPECT_EQ(m.proc->rawParams[0]->load(), -3.0f);
    EXPECT_EQ(m.proc->uiVersion.load(), 0);
    EXPECT_EQ(m.probe->restores, 0);
}

// What a restore refused or mended (a zoom that is not a usable number, a value that is not a number or lies out of
// range, a missing value) is not written back: the next save holds each parameter's value as it is now, and a zoom
// only when it is one.
TEST(ShellState, TheSaveAfterARestoreHoldsOnlyUsableValues)
{
    const struct
    {
        const char* winScale;
        const char* gain; // null: no value attribute
        float gainBefore;
        float gainAfter;
    } cases[] = {
        {"inf", "nan", 5.0f, 0.0f},
        {"-1", nullptr, 0.0f, 0.0f},
        {"nan", "99", 24.0f, 24.0f},
        {"big", "-1e999", 3.0f, 0.0f},
        {"0", "abc", 0.0f, 0.0f},
        {"1.5", "nan", 0.0f, 0.0f},
        // Text after the number, or no number at all, is not a value either.
        {"1", "-19.0att", 5.0f, 0.0f},
        {"1", "3 4", 5.0f, 0.0f},
        {"1", "", 5.0f, 0.0f},
        {"1", "1e", 5.0f, 0.0f},
        {"1", ".", 5.0f, 0.0f},
        {"1e1111111111", "1e1111111111", 5.0f, 0.0f},
        {"1", " -1.5e1 ", 5.0f, -15.0f},
    };
    for (const auto& c : cases)
    {
        Made m;
        qbtest::automate(m.proc->tree, "gain", c.gainBefore);
        // A null gain leaves out the value attribute.
        const juce::String gain = c.gain != nullptr ? " value=\"" + juce::String(c.gain) + "\"" : juce::String();
        restore(*m.proc, blockOf(("<QBPLUGIN winScale=\"" + juce::String(c.winScale) + "\"><PARAM id=\"gain\"" + gain +
                                  "/></QBPLUGIN>")
                                     .toStdString()));
        const auto what = juce::String("winScale ") + c.winScale + ", gain " + (c.gain != nullptr ? c.gain : "(none)");
        EXPECT_EQ(m.proc->rawParams[0]->load(), c.gainAfter) << what;

        const auto text = textOf(save(*m.proc));
        const auto xml = juce::parseXML(text);
        ASSERT_NE(xml, nullptr) << text;
        const double scale = m.proc->winScale.load();
        // The zoom is written only when it is positive; otherwise no attribute may appear.
        if (scale > 0.0)
            EXPECT_EQ(xml->getDoubleAttribute("winScale"), scale) << what;
        else
            EXPECT_FALSE(xml->hasAttribute("winScale")) << what << ": " << text;
        int params = 0;
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
        {
            ++params;
            const auto id = param->getStringAttribute("id");
            const auto value = param->getStringAttribute("value");
            // Only plain digits, minus, point and e may appear in a written value, never nan or
            // inf text.
            EXPECT_TRUE(param->hasAttribute("value") && value.containsOnly("-0123456789.e")) << what << ": " << text;
            EXPECT_EQ((float)value.getDoubleValue(), m.proc->tree.getRawParameterValue(id)->load())
                << what << ": " << id;
        }
        // Exactly three PARAM elements, one for each parameter, even though the restored block
        // named only gain.
        EXPECT_EQ(params, 3) << text;
    }
}
