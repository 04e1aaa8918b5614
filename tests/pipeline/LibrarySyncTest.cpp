#include "LibrarySync.h"

#include "Tagging.h"

#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class LibrarySyncTest : public TempDirTest {
protected:
    // A tenth of a second of FLAC under name (folders made), untagged.
    std::string MakeFlac(const std::string& name) const
    {
        fs::create_directories(fs::path(Path(name)).parent_path());
        const std::string command = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.1 sine 440 | flac -s -f -o '" +
                                    Path(name) + "' - 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return Path(name);
    }
    // output made from source as it is now.
    void Stamp(const std::string& output, const std::string& source) const
    {
        const std::optional<TSourceStamp> stamp = StampOf(source);
        ASSERT_TRUE(stamp);
        ASSERT_EQ(SetTagFields(output, TTagFamily::FlacXiph, {{SourceStampKey, stamp->Text()}}), "");
    }
    static void Touch(const std::string& path, fs::file_time_type when) { fs::last_write_time(path, when); }
};

TEST(SourceStampTest, TextAndBack)
{
    const TSourceStamp stamp{31457280, 1765534951123, "/music/Άλμπουμ/01 Intro .flac"};
    EXPECT_EQ(stamp.Text(), "31457280 1765534951123 /music/Άλμπουμ/01 Intro .flac");
    EXPECT_EQ(TSourceStamp::Parse(stamp.Text()), stamp);
    // What another program wrote into a field of that name is no stamp.
    for (const char* text : {"", "abc", "12 34", "12 34 ", "12 34 relative/x.flac", "-1 34 /x", "12 x4 /x",
                             "12  34 /x", "1.5 34 /x", "12 34 %", "12 34 %rel%FF", "12 34 %/x%F", "12 34 %/x%GG",
                             "12 34 %/x%+F"})
        EXPECT_FALSE(TSourceStamp::Parse(text)) << text;
    // A path that is no UTF-8 (a tag holds text) is percent-encoded behind a "%", "%" itself too,
    // and read back byte for byte; a path of UTF-8 keeps its plain form, "%" and all.
    const TSourceStamp bytes{5, 6, "/m/bad\xff\xfename 100%.wav"};
    EXPECT_EQ(bytes.Text(), "5 6 %/m/bad%FF%FEname 100%25.wav");
    EXPECT_EQ(TSourceStamp::Parse(bytes.Text()), bytes);
    const TSourceStamp mixed{5, 6, "/Άλμπουμ/\xe9t\xe9.flac"};
    EXPECT_EQ(mixed.Text(), "5 6 %/%CE%86%CE%BB%CE%BC%CF%80%CE%BF%CF%85%CE%BC/%E9t%E9.flac");
    EXPECT_EQ(TSourceStamp::Parse(mixed.Text()), mixed);
    const TSourceStamp percent{5, 6, "/m/100%.flac"};
    EXPECT_EQ(percent.Text(), "5 6 /m/100%.flac");
    EXPECT_EQ(TSourceStamp::Parse(percent.Text()), percent);
}

// An output is up to date when its stamp is the source as it is now and it is not older than the
// source; any difference (size, time, path) makes it changed; a file without a stamp is not ours.
TEST_F(LibrarySyncTest, TheStateOfAnOutput)
{
    const std::string source = MakeFlac("lib/a.flac"), other = MakeFlac("lib/b.flac");
    const std::string output = Path("out/a.flac");
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::Missing);
    MakeFlac("out/a.flac");
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::NotOurs);

    const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    Touch(source, then);
    Stamp(output, source);
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::UpToDate);
    Touch(output, then);  // as old as its source: still made from it
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::UpToDate);
    Touch(output, then - std::chrono::seconds(1));
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::Changed);

    Stamp(output, source);
    Touch(source, then + std::chrono::milliseconds(1));  // edited, same size
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::Changed);
    Stamp(output, source);
    EXPECT_EQ(OutputStatusOf(output, other), TOutputStatus::Changed);  // made from another file
    std::ofstream(source, std::ios::app) << "x";
    Touch(source, then + std::chrono::milliseconds(1));  // grew, same time
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::Changed);
    fs::remove(source);
    EXPECT_EQ(OutputStatusOf(output, source), TOutputStatus::Changed);
}

// Stale: stamped, its source below one of the roots given, and gone. Never a file without a stamp,
// a source outside the roots (another library converted into the same folder), nor one whose
// root only begins like a given one.
TEST_F(LibrarySyncTest, StaleOutputsAreOnlyOursFromTheRootsGiven)
{
    const std::string root = Path("lib");
    const std::string kept = MakeFlac("lib/kept.flac"), gone = MakeFlac("lib/deep/gone.flac");
    const std::string elsewhere = MakeFlac("library/x.flac");
    Stamp(MakeFlac("out/kept.flac"), kept);
    Stamp(MakeFlac("out/deep/gone.flac"), gone);
    Stamp(MakeFlac("out/x.flac"), elsewhere);
    MakeFlac("out/mine.flac");
    WriteFile("out/notes.txt", "SONVALE_SOURCE");
    fs::remove(gone);
    fs::remove(elsewhere);
    EXPECT_EQ(StaleOutputs(Path("out"), {root}), std::vector<std::string>{Path("out/deep/gone.flac")});
    EXPECT_EQ(StaleOutputs(Path("out"), {}), std::vector<std::string>{});
    EXPECT_EQ(StaleOutputs(Path("out"), {Path("library")}), std::vector<std::string>{Path("out/x.flac")});
}

}  // namespace
