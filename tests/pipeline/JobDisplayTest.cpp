#include "JobDisplay.h"

#include "JobItems.h"
#include "OutputFormats.h"
#include "rip.h"

#include <gtest/gtest.h>

namespace {

class TShownView : public TRipView {
public:
    void DisplayChanged(const TRipDisplay& display) override { Shown = display; }
    void CloseJob() override {}
    TRipDisplay Shown;
};

// The job's items for a rip of tracks (their numbers on the disc) to formats (keys, the first the
// job's own): each track once per format, in that order, as the job lists them.
std::vector<TJobItem> RipItems(const std::vector<int>& tracks, const std::vector<const char*>& formats)
{
    std::vector<TJobItem> items;
    for (const int track : tracks)
        for (std::size_t f = 0; f < formats.size(); ++f) {
            TJobItem item;
            item.Track = track;
            item.Title = "Track " + std::to_string(track);
            if (f > 0) {
                item.Shares = static_cast<int>(items.size() - f);
                item.Format = FormatOfKey(formats[f])->Stored;
            }
            items.push_back(item);
        }
    return items;
}

// The line of the items at work names a rip's tracks by their numbers on the disc (not their
// places in the job), with each one's format when the job makes several, the tracks counted
// once; a conversion's files by their places. The window's label and sonvale-cli's progress line
// both show this line.
TEST(JobDisplayTest, LineOfTheItemsAtWork)
{
    struct Case {
        const char* what;
        std::vector<int> tracks;           // of the rip; empty: a conversion
        std::vector<const char*> formats;  // of the rip
        std::vector<int> busy;             // items at work, in any order
        const char* line;
    };
    const Case cases[] = {
        {"tracks 3 and 4 of a 4-track disc in two formats", {1, 2, 3, 4}, {"flac", "opus"}, {5, 6},
         "Encoding 2 tracks: 03 opus, 04 flac"},
        {"one track in both formats", {1, 2, 3, 4}, {"flac", "opus"}, {5, 4}, "Encoding 1 track: 03 flac, 03 opus"},
        {"three formats", {1, 2}, {"mp3", "ogg", "opus"}, {0, 1, 2, 3},
         "Encoding 2 tracks: 01 mp3, 01 ogg, 01 opus, 02 mp3"},
        {"the first item alone", {1, 2}, {"flac", "opus"}, {0}, "Encoding 1 track: 01 flac"},
        {"one format", {1, 2, 3, 4, 5, 6}, {"mp3"}, {5, 3, 4}, "Encoding 3 tracks: 04, 05, 06"},
        {"tracks chosen: 3, 5, 7", {3, 5, 7}, {"flac"}, {1, 2}, "Encoding 2 tracks: 05, 07"},
        {"tracks chosen, two formats", {9, 12}, {"opus", "mp3"}, {1, 2}, "Encoding 2 tracks: 09 mp3, 12 opus"},
        {"track 10 and after", {10, 11}, {"flac"}, {0, 1}, "Encoding 2 tracks: 10, 11"},
        {"the audio hidden before track 1", {0, 1, 2}, {"flac"}, {0, 1}, "Encoding 2 tracks: 00, 01"},
        {"hidden audio, two formats", {0, 1}, {"flac", "opus"}, {1, 2}, "Encoding 2 tracks: 00 opus, 01 flac"},
        {"nothing at work", {1, 2}, {"flac", "opus"}, {}, ""},
        {"files", {}, {}, {2, 0}, "Encoding 2 files: 01, 03"},
        {"one file", {}, {}, {11}, "Encoding 1 file: 12"},
    };
    for (const Case& c : cases) {
        const bool files = c.tracks.empty();
        const std::vector<TJobItem> items = files ? std::vector<TJobItem>(12) : RipItems(c.tracks, c.formats);
        TShownView view;
        TRipDisplay display;
        const int32_t format = files ? FormatOfKey("mp3")->Stored : FormatOfKey(c.formats.front())->Stored;
        TJobDisplay show(view, display, items, format);
        show.BeginItems(std::vector<double>(items.size(), 1.0));
        std::vector<TJobDisplay::TBusy> busy;
        for (const int item : c.busy)
            busy.push_back({item, items[static_cast<std::size_t>(item)].Title, false});
        show.ShowSideBySide(busy, "Encoding(", "Resampling(", "Encoding", files, true, static_cast<int>(items.size()));
        EXPECT_EQ(view.Shown.Encoding, c.line) << c.what;
    }
}

}  // namespace
