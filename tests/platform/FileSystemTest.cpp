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
