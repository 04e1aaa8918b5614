#include "StationHistory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <filesystem>
#include <thread>

namespace {

class StationHistoryTest : public TempDirTest {
protected:
    static TStationDisc Disc(const std::string& mb, const std::string& result)
    {
        TStationDisc d;
        d.MusicBrainzId = mb;
        d.CtdbId = "ctdb-" + mb;
        d.AccurateRipId = "003-" + mb;
        d.Artist = "Band \"quoted\" ü";
        d.Album = "Album";
        d.Formats = {"flac", "opus"};
        d.Result = result;
        d.Start = "2026-12-11T10:00:00";
        d.Cover = "/music/Band/Album/cover.jpg";
        d.Tracks = {{1, "done", "accurately ripped (confidence 3, v2)", "accurately ripped (confidence 5)", {"/m/01 A.flac"}},
                    {2, "failed", "not checked (x)", "differs", {}}};
        return d;
    }
};

// Written and read back the same, IDs going on from the highest; a disc ripped before is found by
// any of its IDs (an empty ID matches nothing, a failed rip does not count); a file that is no
// history is kept aside and a new one begins.
TEST_F(StationHistoryTest, WrittenReadBackAndAskedAboutADisc)
{
    TStationHistory history(Path("data/sonvale/station.json"));
    std::string error;
    ASSERT_TRUE(history.Load(error));  // none yet
    EXPECT_TRUE(history.Discs().empty());
    history.Add(Disc("mbA", "ripped"));
    history.Add(Disc("mbB", "failed"));
    ASSERT_TRUE(history.Save(error)) << error;

    TStationHistory again(history.Path());
    ASSERT_TRUE(again.Load(error));
    EXPECT_EQ(again.Text(), history.Text());
    ASSERT_EQ(again.Discs().size(), 2u);
    EXPECT_EQ(again.Discs()[0].Id, "1");
    EXPECT_EQ(again.Discs()[0].Artist, "Band \"quoted\" ü");
    EXPECT_EQ(again.Discs()[0].Tracks[1].Ctdb, "differs");
    EXPECT_EQ(again.Discs()[1].Formats, (std::vector<std::string>{"flac", "opus"}));
    EXPECT_EQ(again.Discs()[again.Add(Disc("mbC", "ripped"))].Id, "3");

    EXPECT_NE(again.RippedBefore("mbA", "", ""), nullptr);
    EXPECT_NE(again.RippedBefore("", "ctdb-mbA", ""), nullptr);
    EXPECT_NE(again.RippedBefore("", "", "003-mbA"), nullptr);
    EXPECT_EQ(again.RippedBefore("", "", ""), nullptr);
    EXPECT_EQ(again.RippedBefore("mbB", "ctdb-mbB", "003-mbB"), nullptr) << "a failed rip is no rip";

    WriteFile("data/sonvale/station.json", "{\"discs\": [1, 2");
    TStationHistory broken(history.Path());
    EXPECT_FALSE(broken.Load(error));
    EXPECT_NE(error.find("kept as " + history.Path() + ".bad"), std::string::npos) << error;
    EXPECT_TRUE(broken.Discs().empty());
    EXPECT_EQ(ReadFile("data/sonvale/station.json.bad"), "{\"discs\": [1, 2");
}

// A station killed (kill -9) while it writes its history, again and again: the file is always a
// whole history, the one before the write or the one after.
TEST_F(StationHistoryTest, AKillBetweenWritesNeverLeavesHalfAFile)
{
    const std::string path = Path("station.json");
    for (int round = 0; round < 8; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TStationHistory history(path);
            std::string error;
            history.Load(error);
            for (int i = 0;; ++i) {  // a history that grows, written after each disc
                history.Add(Disc("mb" + std::to_string(i), "ripped"));
                history.Save(error);
            }
        }
        // Once it has written, let it go on a while (a different while each round): the kill
        // then falls anywhere in its work.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(std::filesystem::exists(path)) << round;
        EXPECT_TRUE(TStationHistory::Parse(ReadFile("station.json")).has_value()) << "round " << round;
    }
}

// A disc that failed before it was named goes by its CD-TEXT album, else its disc ID (MusicBrainz's,
// CTDB's, AccurateRip's, in that order), else its image's file name; with none of them, nothing.
TEST(StationHistoryNames, DiscFailedBeforeItWasNamed)
{
    struct Case {
        const char* text;
        const char* mb;
        const char* ctdb;
        const char* ar;
        const char* image;
        const char* name;
    };
    const Case cases[] = {
        {"Live Album", "mbid", "ctdbid", "003-ar", "/trays/t1/live.cue", "Live Album"},
        {"", "mbid", "ctdbid", "003-ar", "/trays/t1/live.cue", "mbid"},
        {"", "", "ctdbid", "003-ar", "/trays/t1/live.cue", "ctdbid"},
        {"", "", "", "003-ar", "/trays/t1/live.cue", "003-ar"},
        {"", "", "", "", "/trays/t1/live.cue", "live.cue"},
        {"", "", "", "", "live.toc", "live.toc"},
        {"", "", "", "", "", ""},
        {"Live Album", "", "", "", "", "Live Album"},
    };
    for (const Case& c : cases) {
        TStationDisc disc;
        disc.MusicBrainzId = c.mb;
        disc.CtdbId = c.ctdb;
        disc.AccurateRipId = c.ar;
        EXPECT_EQ(UnnamedDiscName(disc, c.text, c.image), c.name)
            << c.text << "|" << c.mb << "|" << c.ctdb << "|" << c.ar << "|" << c.image;
    }
}

// Two processes (two stations, or a station and --name-pending) adding records at once: each
// adds under the history's lock to the file as it is then, so none is lost and no ID is given
// twice. A change to a record keeps a record another process added since this one read the file.
TEST_F(StationHistoryTest, ProcessesAddingAtOnceLoseNoRecord)
{
    const std::string path = Path("data/station.json");
    constexpr int Each = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TStationHistory history(path);
            std::string error;
            history.Load(error);
            for (int i = 0; i < Each; ++i)
                history.Append(Disc("c" + std::to_string(c) + "-" + std::to_string(i), "ripped"), error);
            _exit(error.empty() ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TStationHistory history(path);
    std::string error;
    ASSERT_TRUE(history.Load(error));
    ASSERT_EQ(history.Discs().size(), 2u * Each);
    std::set<std::string> ids, discs;
    for (const TStationDisc& d : history.Discs()) {
        ids.insert(d.Id);
        discs.insert(d.MusicBrainzId);
    }
    EXPECT_EQ(ids.size(), 2u * Each) << "an ID given twice";
    EXPECT_EQ(discs.size(), 2u * Each);

    // This one read the file; another adds a record; this one changes record 1.
    TStationHistory other(path);
    ASSERT_TRUE(other.Load(error));
    other.Append(Disc("late", "ripped"), error);
    ASSERT_TRUE(history.Change("1", [](TStationDisc& d) { d.Naming = "named"; }, error)) << error;
    TStationHistory read(path);
    ASSERT_TRUE(read.Load(error));
    ASSERT_EQ(read.Discs().size(), 2u * Each + 1);
    EXPECT_EQ(read.Discs().front().Naming, "named");
    EXPECT_EQ(read.Discs().back().MusicBrainzId, "late");
    EXPECT_EQ(read.Discs().back().Id, std::to_string(2 * Each + 1));
    EXPECT_FALSE(history.Change("999", [](TStationDisc&) {}, error)) << "no such record";
}

// Which earlier rip of a disc counts: one ripped accurately skips it ("ripped", whatever came
// before or after); one ripped with errors has it ripped again (the latest such record); a
// failed, stopped or skipped one is no rip. Any of the three IDs finds the disc.
TEST_F(StationHistoryTest, WhichEarlierRipCounts)
{
    struct Row {
        std::vector<std::string> results;  // the disc's records, oldest first (IDs 1, 2, ...)
        std::string mb, ctdb, ar;          // asked with
        std::string skipped, again;        // the record RippedBefore / RippedWithErrors give ("": none)
    };
    const std::vector<Row> rows = {
        {{"ripped"}, "mbA", "", "", "1", ""},
        {{"ripped with errors"}, "mbA", "", "", "", "1"},
        {{"ripped with errors"}, "", "ctdb-mbA", "", "", "1"},
        {{"ripped with errors"}, "", "", "003-mbA", "", "1"},
        {{"ripped with errors"}, "mbB", "", "", "", ""},
        {{"ripped with errors", "ripped"}, "mbA", "", "", "2", ""},
        {{"ripped", "ripped with errors"}, "mbA", "", "", "1", ""},
        {{"ripped with errors", "ripped with errors"}, "mbA", "", "", "", "2"},
        {{"failed", "stopped", "skipped"}, "mbA", "ctdb-mbA", "003-mbA", "", ""},
        {{"ripped with errors", "failed"}, "mbA", "", "", "", "1"},
        {{"ripped with errors"}, "", "", "", "", ""},
    };
    for (const Row& row : rows) {
        TStationHistory history(Path("h.json"));
        for (const std::string& result : row.results)
            history.Add(Disc("mbA", result));
        const TStationDisc* skipped = history.RippedBefore(row.mb, row.ctdb, row.ar);
        const TStationDisc* again = history.RippedWithErrors(row.mb, row.ctdb, row.ar);
        const std::string what = ::testing::PrintToString(row.results) + " asked " + row.mb + row.ctdb + row.ar;
        EXPECT_EQ(skipped ? skipped->Id : "", row.skipped) << what;
        EXPECT_EQ(again ? again->Id : "", row.again) << what;
    }
}

// When a disc ripped with errors is ripped again: which of its tracks are kept (and checked by
// the rip) and which are read again, their files moved aside first.
TEST_F(StationHistoryTest, TracksKeptWhenADiscIsRippedAgain)
{
    struct Row {
        std::string result, accurateRip, ctdb;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"done", "accurately ripped (confidence 3, v2)", "accurately ripped (confidence 5)", true},
        {"done", "accurately ripped (confidence 1, v1)", "not in database", true},
        {"done", "not in database", "accurately ripped (confidence 2)", true},
        {"done", "not in database", "not in database", true},   // secure, and nobody says otherwise
        {"done", "not checked (no network)", "not checked (no network)", true},
        {"done", "", "", true},
        {"done", "not accurate", "not in database", false},
        {"done", "not in database", "differs", false},
        {"done", "not accurate", "differs", false},
        {"done", "not accurate", "accurately ripped (confidence 4)", true},  // one database confirms
        {"done", "accurately ripped (confidence 2, v2)", "differs", true},
        {"failed", "accurately ripped (confidence 3, v2)", "accurately ripped (confidence 5)", false},
        {"not done", "", "", false},
        {"skipped", "not in database", "not in database", false},
    };
    TStationDisc disc = Disc("mbA", "ripped with errors");
    disc.Tracks.clear();
    std::vector<std::string> again;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const int number = static_cast<int>(i) + 1;
        TStationTrack track{number, row.result, row.accurateRip, row.ctdb,
                            {"/m/flac/" + std::to_string(number) + ".flac", "/m/opus/" + std::to_string(number) + ".opus"}};
        EXPECT_EQ(TrackKeptOnRerip(track), row.kept) << row.result << " / " << row.accurateRip << " / " << row.ctdb;
        if (!row.kept)
            again.insert(again.end(), track.Files.begin(), track.Files.end());
        disc.Tracks.push_back(track);
    }
    EXPECT_EQ(FilesToReadAgain(disc), again);
}

}  // namespace
