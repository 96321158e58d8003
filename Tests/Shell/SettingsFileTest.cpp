// The reading that decides whether JUCE's standalone wrapper may be given the app's settings file: in each of the forms
// JUCE reads (binary, compressed binary, XML), a file JUCE would crash, hang or swell on is refused, and what JUCE itself
// writes is let through.
#include "QbShell/Standalone/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace
{
namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

std::string nested(int depth)
{
    std::string text;
    // Each level adds one opening tag before and one closing tag after, so depth 2 gives
    // "<DEVICESETUP><DEVICESETUP></DEVICESETUP></DEVICESETUP>". The result is well-formed XML
    // whose nesting equals depth, which lets the depth check be tested apart from parse errors.
    for (int i = 0; i < depth; ++i) text += "<DEVICESETUP>";
    for (int i = 0; i < depth; ++i) text += "</DEVICESETUP>";
    return text;
}

// Builds the body that follows the tag: a 4-byte count, then each key and value as a
// nul-terminated string.
std::string binaryBody(const Values& values)
{
    std::string body(4, '\0');
    const auto count = std::uint32_t(values.size());
    // The count is written little-endian, one byte per shift of 0, 8, 16 and 24 bits. For three
    // values the body starts 03 00 00 00.
    for (int i = 0; i < 4; ++i) body[std::size_t(i)] = char(count >> (8 * i));
    for (const auto& [key, value] : values) body += key + '\0' + value + '\0';
    return body;
}

std::string deflated(const std::string& data)
{
    // compressBound is zlib's guaranteed upper size for one compress call, so compress2 cannot run
    // out of room.
    std::string out(compressBound(uLong(data.size())), '\0');
    auto size = uLongf(out.size());
    // Level 1 is enough; any valid zlib stream must be accepted. EXPECT_EQ is used here because a
    // helper that returns a value cannot use ASSERT.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        uLong(data.size()), 1),
              Z_OK);
    // compress2 writes the real compressed length back through size, so the buffer is trimmed to
    // it.
    out.resize(size);
    return out;
}

// The binary and compressed forms differ only in their 4-character tag and in whether the body is
// deflated.
std::string prop(const Values& values) { return "PROP" + binaryBody(values); }
std::string cprp(const Values& values) { return "CPRP" + deflated(binaryBody(values)); }

// As JUCE writes it: a value is an attribute, or a child element when it is XML.
std::string xml(const std::string& valueElements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + valueElements + "</PROPERTIES>\n";
}

const std::string soundSetup = "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>";
// 8 bytes as JUCE encodes them: the count, a dot, ceil(8 * 8 / 6) = 11 characters.
const std::string soundState = "8.w6h8qMuwgTu";

struct Scratch
{
    // The directory name carries the process id, so test processes running side by side do not
    // share files.
    fs::path dir = fs::temp_directory_path() / ("qb-settings-" + std::to_string(getpid()));
    Scratch()
    {
        // Leftovers from an earlier crashed run are cleared before the directory is made.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
};
} // namespace

TEST(SettingsFile, RefusesInEveryFormWhatJuceWouldCrashOnAndLetsThroughWhatItWrites)
{
    const std::string tooDeep = "its elements are nested deeper than 32 levels";
    const std::string badState = "its plugin state is damaged";
    const Values sound = {{"audioSetup", soundSetup}, {"filterState", soundState}, {"shouldMuteInput", "0"}};
    const auto deepSetup = nested(200000);
    std::string escapedDeep;
    // Each pass wraps the text in one more escaped element, giving 40 levels. The nesting only
    // shows once the attribute is unescaped, so this case checks that the depth is measured on the
    // unescaped value.
    for (int i = 0; i < 40; ++i) escapedDeep = "&lt;A&gt;" + escapedDeep + "&lt;/A&gt;";
    const struct
    {
        const char* what;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"XML as JUCE writes it",
         xml("  <VALUE name=\"audioSetup\">\n    " + soundSetup + "\n  </VALUE>\n  <VALUE name=\"filterState\" val=\"" +
             soundState + "\"/>\n"),
         ""},
        {"binary as JUCE writes it", prop(sound), ""},
        {"compressed as JUCE writes it", cprp(sound), ""},
        {"empty", "", ""},
        {"binary cut short before the end of its first value", prop(sound).substr(0, 4 + 4 + 11 + soundSetup.size()), ""},
        {"binary with a negative count", "PROP\xff\xff\xff\xff", ""},
        {"binary audio setup 200,000 levels deep", prop({{"audioSetup", deepSetup}}), tooDeep},
        {"compressed audio setup 200,000 levels deep", cprp({{"audioSetup", deepSetup}}), tooDeep},
        {"binary audio setup deep, its key in other case", prop({{"AUDIOSETUP", deepSetup}}), tooDeep},
        {"XML audio setup 40 levels deep, escaped in an attribute", xml("<VALUE name=\"audioSetup\" val=\"" + escapedDeep + "\"/>"),
         tooDeep},
        {"XML state sized -1", xml("<VALUE name=\"filterState\" val=\"-1.AAAA\"/>"), badState},
        {"XML state sized 4294967295", xml("<VALUE name=\"filterState\" val=\"4294967295.AAAA\"/>"), badState},
        {"XML state sized -1 through an entity", xml("<VALUE name='filterState' val='&#45;1.AAAA'/>"), badState},
        {"XML state larger than its text", xml("<VALUE name=\"filterState\" val=\"9.w6h8qMuwgTu\"/>"), badState},
        {"binary state sized -1", prop({{"filterState", "-1.AAAA"}}), badState},
        {"compressed state sized 4294967295", cprp({{"filterState", "4294967295.AAAA"}}), badState},
        {"a state without a dot (JUCE ignores it)", prop({{"filterState", "AAAA"}}), ""},
        {"compressed data that is not zlib", "CPRP not compressed at all", "its compressed data is damaged"},
        {"compressed data cut short", cprp(sound).substr(0, 12), "its compressed data is damaged"},
        {"compressed data that expands to 16 MB", "CPRP" + deflated(std::string(16 << 20, ' ')),
         "it expands to more than 8 MB"},
    };
    const Scratch scratch;
    for (const auto& c : cases)
        EXPECT_EQ(qb::settingsFileProblem(scratch.write("settings", c.bytes)), c.problem) << c.what;

    // A missing file gives no problem, since a first launch has no settings yet.
    EXPECT_EQ(qb::settingsFileProblem(scratch.dir / "none"), "") << "no file yet";
    // The second argument lowers the size limit to 1000, so a 1001-byte file crosses it by one.
    EXPECT_EQ(qb::settingsFileProblem(scratch.write("big", std::string(1001, ' ')), 1000),
              "it is larger than 1000 bytes");
}

TEST(SettingsFile, ReadsOnlyARegularFileWhereverALinkLeads)
{
    const Scratch scratch;
    const auto sound = scratch.write("sound", prop({{"audioSetup", soundSetup}}));
    // ASSERT, not EXPECT, because the fifo check below needs the fifo. Reading a fifo with no
    // writer would block.
    ASSERT_EQ(mkfifo((scratch.dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(scratch.dir / "folder");
    fs::create_symlink("/dev/zero", scratch.dir / "to-device");
    fs::create_symlink(sound, scratch.dir / "to-sound");
    // A fifo, a directory and a link to a device are all refused. /dev/zero never ends, so reading
    // it would not stop.
    for (const auto* name : {"fifo", "folder", "to-device"})
        EXPECT_EQ(qb::settingsFileProblem(scratch.dir / name), "it is not a regular file") << name;
    // A link is followed, and a link to a regular file that passes is accepted.
    EXPECT_EQ(qb::settingsFileProblem(scratch.dir / "to-sound"), "");
}
