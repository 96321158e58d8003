// The embedded page table (QbWeb) and the editor's resource provider.
#include "QbShell/PageResources.h"

#include "QbWeb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Builds a config wired to the embedded QbWeb table, with the count fixed at 15 to match the size
// that the first test asserts.
qb::Config pageConfig()
{
    qb::Config c;
    c.resourceNames = QbWeb::namedResourceList;
    c.resourceCount = 15;
    c.namedResource = QbWeb::getNamedResource;
    c.resourceFilename = QbWeb::getNamedResourceOriginalFilename;
    return c;
}

// Finds a page file in Source/ by going up three levels from this test file (Editor, then Tests,
// then the project root), so it depends on __FILE__ holding this file's real path at build time.
juce::File sourceFile(const char* name)
{
    return juce::File(__FILE__)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile("Source")
        .getChildFile(name);
}
} // namespace

// Pins each row's resource name and original filename in this exact order, and checks that every
// embedded body matches the file in Source/ byte for byte.
TEST(QbWeb, holdsTheFifteenPageFilesInAscendingOrderOfTheirNames)
{
    const char* expected[][2] = {{"Italianan400_woff2", "Italiana-n400.woff2"},
                                 {"Montserratn400_woff2", "Montserrat-n400.woff2"},
                                 {"Montserratn500_woff2", "Montserrat-n500.woff2"},
                                 {"Montserratn600_woff2", "Montserrat-n600.woff2"},
                                 {"compdsp_js", "comp-dsp.js"},
                                 {"complite_css", "comp-lite.css"},
                                 {"complite_js", "comp-lite.js"},
                                 {"index_html", "index.html"},
                                 {"qbhost_js", "qb-host.js"},
                                 {"qblite_css", "qb-lite.css"},
                                 {"qblite_js", "qb-lite.js"},
                                 {"qbwindow_js", "qb-window.js"},
                                 {"quillbraeaudio_js", "quillbrae-audio.js"},
                                 {"quillbraeworklet_js", "quillbrae-worklet.js"},
                                 {"quillbrae_js", "quillbrae.js"}};
    // The assert stops the test before the loop reads rows past the end of a shorter table.
    ASSERT_EQ(QbWeb::namedResourceListSize, 15) << "the page is incomplete: a page file is missing from Source/";
    for (int i = 0; i < 15; ++i)
    {
        EXPECT_STREQ(QbWeb::namedResourceList[i], expected[i][0]) << "row " << i;
        EXPECT_STREQ(QbWeb::originalFilenames[i], expected[i][1]) << "row " << i;
        // Starting at -1 shows whether the lookup really wrote a size.
        int size = -1;
        const char* bytes = QbWeb::getNamedResource(expected[i][0], size);
        ASSERT_NE(bytes, nullptr) << expected[i][0];
        juce::MemoryBlock onDisk;
        ASSERT_TRUE(sourceFile(expected[i][1]).loadFileAsData(onDisk)) << expected[i][1];
        EXPECT_EQ((size_t)size, onDisk.getSize()) << expected[i][1] << " is embedded with its whole length";
        // The byte comparison runs over the on-disk length, so it is only meaningful together with
        // the size check above.
        EXPECT_EQ(std::memcmp(bytes, onDisk.getData(), onDisk.getSize()), 0) << expected[i][1];
    }
}

// Bytes are found only by the exact resource name, not by its original filename.
TEST(QbWeb, looksUpBytesByResourceNameOnlyAndFileNamesByExactName)
{
    int size = -1;
    const char* page = QbWeb::getNamedResource("index_html", size);
    ASSERT_NE(page, nullptr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(std::strncmp(page, "<!", 2), 0) << "index_html is the HTML page";

    // A filename, an empty name and a name that differs only in case all fail, and each failure
    // also resets the size to 0.
    for (const char* wrong : {"index.html", "", "Index_html"})
    {
        size = -1;
        EXPECT_EQ(QbWeb::getNamedResource(wrong, size), nullptr) << '"' << wrong << '"';
        EXPECT_EQ(size, 0) << '"' << wrong << '"';
    }
    size = -1;
    // A null name is treated like an unknown name: it returns null and sets the size to 0.
    EXPECT_EQ(QbWeb::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);

    EXPECT_STREQ(QbWeb::getNamedResourceOriginalFilename("qbhost_js"), "qb-host.js");
    // The filename lookup only goes one way, from resource name to filename, so passing a filename
    // back in finds nothing.
    EXPECT_EQ(QbWeb::getNamedResourceOriginalFilename("qb-host.js"), nullptr);
}

// Only the text after the last '/' is used, and anything from '?' on is dropped. An empty
// remainder, as with "", "a/b/" or "?x=1", serves index.html.
TEST(PageResources, servesTheLastPathSegmentWithoutItsQueryAndTheRightType)
{
    const auto config = pageConfig();
    struct Case
    {
        const char* path;
        const char* file; // nullptr: not found
        const char* mime;
    };
    // The failing cases show that filename matching is case-sensitive, does no percent-decoding,
    // and does not accept resource names such as "qbhost_js".
    const Case cases[] = {
        {"", "index.html", "text/html"},
        {"juce://juce.backend/", "index.html", "text/html"},
        {"a/b/", "index.html", "text/html"},
        {"?x=1", "index.html", "text/html"},
        {"qb-host.js?v=2", "qb-host.js", "text/javascript"},
        {"a/b/qb-lite.css", "qb-lite.css", "text/css"},
        {"comp-lite.css", "comp-lite.css", "text/css"},
        {"fonts/Montserrat-n500.woff2", "Montserrat-n500.woff2", "font/woff2"},
        {"Index.html", nullptr, nullptr},
        {"qb-host.JS", nullptr, nullptr},
        {"qb%2Dhost.js", nullptr, nullptr},
        {"missing.js", nullptr, nullptr},
        {"qbhost_js", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        const auto resource = qb::pageResource(config, c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE(resource.has_value()) << c.path << " must not be found";
            continue;
        }
        ASSERT_TRUE(resource.has_value()) << c.path;
        EXPECT_EQ(resource->mimeType, c.mime) << c.path;
        juce::MemoryBlock onDisk;
        ASSERT_TRUE(sourceFile(c.file).loadFileAsData(onDisk));
        // This is an assert and not an expect, so memcmp never reads beyond the served data when
        // the sizes differ.
        ASSERT_EQ(resource->data.size(), onDisk.getSize()) << c.path;
        EXPECT_EQ(std::memcmp(resource->data.data(), onDisk.getData(), onDisk.getSize()), 0) << c.path;
    }

    // The two different names must give the same bytes. The test also shows that the "fonts/"
    // prefix is ignored.
    const auto n400 = qb::pageResource(config, "Montserrat-n400.woff2");
    const auto n500 = qb::pageResource(config, "fonts/Montserrat-n500.woff2");
    ASSERT_TRUE(n400 && n500);
    EXPECT_EQ(n400->data, n500->data) << "the three Montserrat weights are one variable font";
}

// The extension is matched case-insensitively. Any extension not in the list, including ".woff",
// and a name with no extension both fall back to application/octet-stream.
TEST(PageResources, choosesMimeTypesByExtensionIgnoringCase)
{
    const std::pair<const char*, const char*> cases[] = {{"a.html", "text/html"},
                                                         {"A.HTML", "text/html"},
                                                         {"a.css", "text/css"},
                                                         {"a.js", "text/javascript"},
                                                         {"a.woff2", "font/woff2"},
                                                         {"a.png", "image/png"},
                                                         {"a.svg", "image/svg+xml"},
                                                         {"a.jpg", "image/jpeg"},
                                                         {"a.json", "application/json"},
                                                         {"a.woff", "application/octet-stream"},
                                                         {"README", "application/octet-stream"}};
    for (const auto& [name, type] : cases) EXPECT_EQ(qb::mimeTypeFor(name), type) << name;
}

// A default-constructed Config finds nothing. So does a real table whose count is 0, even though
// its name and lookup pointers are still set.
TEST(PageResources, findsNothingWithoutATable)
{
    qb::Config empty;
    EXPECT_FALSE(qb::pageResource(empty, "index.html").has_value());
    auto config = pageConfig();
    config.resourceCount = 0;
    EXPECT_FALSE(qb::pageResource(config, "index.html").has_value());
}
