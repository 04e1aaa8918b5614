#include "Station.h"

#include <gtest/gtest.h>

namespace {

// A disc named later: its cue sheet names the moved files and the names found, line for line;
// what it says of the disc otherwise (indexes, flags, REM lines, a file not moved) stays.
TEST(StationNamingTest, ACueSheetNamesTheMovedFilesAndTheNewTitles)
{
    const std::string before = "REM COMMENT \"Sonvale 2.1\"\n"
                               "REM DISCID 9F0AE10B\n"
                               "PERFORMER \"Unknown Artist\"\n"
                               "TITLE \"6qQ_Wd\"\n"
                               "FILE \"00 Hidden track.flac\" WAVE\n"
                               "  TRACK 01 AUDIO\n"
                               "    TITLE \"Track 01\"\n"
                               "    PERFORMER \"Unknown Artist\"\n"
                               "    INDEX 00 00:00:00\n"
                               "FILE \"01 Track 01.flac\" WAVE\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    TITLE \"Track 02\"\n"
                               "    PERFORMER \"Unknown Artist\"\n"
                               "    FLAGS PRE\n"
                               "    INDEX 00 03:02:40\n"
                               "FILE \"02 Track 02.flac\" WAVE\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 03 AUDIO\n"
                               "    TITLE \"Track 03\"\n"
                               "FILE \"03 Track 03.flac\" WAVE\n"
                               "    INDEX 01 00:00:00\n";
    const std::string after = "REM COMMENT \"Sonvale 2.1\"\n"
                              "REM DISCID 9F0AE10B\n"
                              "PERFORMER \"Άννα & The 'Band'\"\n"
                              "TITLE \"Νύχτα\"\n"
                              "FILE \"00 Hidden track.flac\" WAVE\n"
                              "  TRACK 01 AUDIO\n"
                              "    TITLE \"Intro\"\n"
                              "    PERFORMER \"Άννα & The 'Band'\"\n"
                              "    INDEX 00 00:00:00\n"
                              "FILE \"01 Intro.flac\" WAVE\n"
                              "    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n"
                              "    TITLE \"Song\"\n"
                              "    PERFORMER \"Άννα & The 'Band'\"\n"
                              "    FLAGS PRE\n"
                              "    INDEX 00 03:02:40\n"
                              "FILE \"02 Song.flac\" WAVE\n"
                              "    INDEX 01 00:00:00\n"
                              "  TRACK 03 AUDIO\n"
                              "    TITLE \"Track 03\"\n"
                              "FILE \"03 Track 03.flac\" WAVE\n"
                              "    INDEX 01 00:00:00\n";
    const std::vector<std::pair<std::string, std::string>> files = {{"01 Track 01.flac", "01 Intro.flac"},
                                                                    {"02 Track 02.flac", "02 Song.flac"}};
    const std::vector<std::pair<int, std::string>> titles = {{1, "Intro"}, {2, "Song"}};
    EXPECT_EQ(RenamedCueSheet(before, files, "Άννα & The \"Band\"", "Νύχτα", titles), after);

    // Written with CRLF: kept so.
    std::string crlf = before, crlfAfter = after;
    for (std::string* text : {&crlf, &crlfAfter})
        for (std::size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 2))
            text->replace(at, 1, "\r\n");
    EXPECT_EQ(RenamedCueSheet(crlf, files, "Άννα & The \"Band\"", "Νύχτα", titles), crlfAfter);
}

}  // namespace
