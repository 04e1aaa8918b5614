#include "FileSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Inside a folder at any depth; never the folder itself, a sibling whose name begins the same, or a
// folder given with its trailing "/".
TEST(FileSystemTest, BelowAFolder)
{
    const struct {
        const char* path;
        const char* folder;
        bool below;
    } cases[] = {
        {"/lib/a.flac", "/lib", true},       {"/lib/a/b/c.flac", "/lib", true}, {"/lib/a/b.flac", "/lib/a", true},
        {"/lib", "/lib", false},             {"/lib/", "/lib", false},          {"/library/x.flac", "/lib", false},
        {"/li/x.flac", "/lib", false},       {"/other/lib/x", "/lib", false},   {"/lib/x.flac", "/lib/", false},
        {"relative/x.flac", "relative", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

// A file written whole: its bytes under its name, an earlier file replaced, and no hidden name of
// ours left beside it, also for a name of 255 bytes; a folder that is not there is a failure whose
// errno says why, with nothing left.
TEST(FileSystemTest, WriteFileWholeLeavesNoHiddenName)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sonvale-whole-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto entries = [&dir] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string longName(255, 'x');
    for (const std::string& name : {std::string("a.log"), longName}) {
        SCOPED_TRACE(name.size());
        ASSERT_TRUE(WriteFileWhole((dir / name).string(), "first"));
        ASSERT_TRUE(WriteFileWhole((dir / name).string(), "second, longer"));
        EXPECT_EQ(read(dir / name), "second, longer");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.log", longName}));
    errno = 0;
    EXPECT_FALSE(WriteFileWhole((dir / "missing" / "b.log").string(), "x"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(entries().size(), 2u);
    fs::remove_all(dir);
}

// Names that are no UTF-8 are shown with each stray byte as \xNN, never lost or replaced; every
// character of UTF-8 at the edges of its ranges is kept as it is, and the forms UTF-8 forbids
// (overlong, surrogate, past U+10FFFF, cut short) are bytes.
TEST(FileSystemTest, NamesShownWithTheirBytes)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"bad\xff\xfename.wav", "bad\\xff\\xfename.wav"},
        {"Caf\xe9.flac", "Caf\\xe9.flac"},
        {"Καλημέρα \x7f/x", "Καλημέρα \x7f/x"},
        {"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        {"\xc1\xbf", "\\xc1\\xbf"},                 // overlong "?"
        {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},        // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xf5\x80", "\\xf5\\x80"},
        {"x\xe2\x82", "x\\xe2\\x82"},              // cut short at the end
        {"\xe2\x82x", "\\xe2\\x82x"},
        {"a\\xffb", "a\\xffb"},                    // a backslash as typed
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownName(c.name), c.shown) << c.shown;
        EXPECT_EQ(IsUtf8Text(c.name), c.name == c.shown) << c.shown;
    }
}
