#include "FileSystem.h"

#include <gtest/gtest.h>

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
