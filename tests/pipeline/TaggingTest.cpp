#include "Tagging.h"

#include "id3.h"

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace {

class TaggingTest : public TempDirTest {
protected:
    // Half a second of a tone, encoded by lame, untagged.
    bool MakeMp3(const std::string& name) const
    {
        return std::system(("sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.5 sine 440 | lame --quiet - '" + Path(name) + "'")
                               .c_str()) == 0;
    }
};

// The cover a rip embeds: the first picture among the names, by its bytes (not its name); a file
// of one of the names that is no picture is passed over and said.
TEST_F(TaggingTest, TheCoverIsTheFirstPictureAmongItsNames)
{
    const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg", png = "\x89PNG\r\n\x1A\npng";
    const struct {
        std::vector<std::pair<const char*, std::string>> files;
        const char* chosen;  // null: none
        const char* mime;
        bool problem;
    } cases[] = {
        {{}, nullptr, "", false},
        {{{"front.jpg", jpeg}, {"folder.jpg", jpeg}}, "folder.jpg", "image/jpeg", false},
        {{{"cover.png", png}, {"front.jpg", jpeg}}, "front.jpg", "image/jpeg", false},
        {{{"cover.png", png}}, "cover.png", "image/png", false},
        {{{"cover.jpg", "<html>not a picture</html>"}, {"folder.png", png}}, "folder.png", "image/png", true},
        {{{"cover.jpg", ""}}, nullptr, "", true},
        {{{"Cover.JPG", jpeg}}, nullptr, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string dir = "case" + std::to_string(n++);
        std::filesystem::create_directory(Path(dir));
        for (const auto& [name, bytes] : c.files)
            WriteFile(dir + "/" + name, bytes);
        std::string problem;
        const std::optional<TCoverArt> cover = FindCoverArt(Path(dir), &problem);
        ASSERT_EQ(cover.has_value(), c.chosen != nullptr);
        if (cover) {
            EXPECT_EQ(cover->Path, Path(dir + "/" + c.chosen));
            EXPECT_EQ(cover->Mime, c.mime);
        }
        EXPECT_EQ(!problem.empty(), c.problem) << problem;
    }
}

// The ID3 tag editor writes the ID3v1 block only: an ID3v2 tag in front of the audio stays byte
// for byte, and the other reader still finds it.
TEST_F(TaggingTest, SavingTheId3v1BlockLeavesTheId3v2TagInFront)
{
    ASSERT_TRUE(MakeMp3("a.mp3"));
    TTrackTags tags;
    tags.Title = "Μια μέρα 一日";
    ASSERT_EQ(WriteTags(Path("a.mp3"), TTagFamily::Id3v2, tags), "");
    const std::string before = ReadFile("a.mp3");
    ASSERT_EQ(before.substr(0, 3), "ID3");
    EXPECT_TRUE(IsMp3File(Path("a.mp3")));
    Tid3tag v1;
    v1.ReadFromFile(Path("a.mp3"));
    v1.SetTitle("Edited");
    ASSERT_EQ(v1.SaveToFile(Path("a.mp3")), id3Success);
    const std::string after = ReadFile("a.mp3");
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
    EXPECT_EQ(after.substr(after.size() - 128, 9), "TAGEdited");
    const std::string read = CommandOutput("/usr/bin/python3 " TEST_DATA "/read_tags.py '" + Path("a.mp3") + "'");
    EXPECT_EQ(read.substr(0, read.find('\n')), "Μια μέρα 一日");
}

// An edit of the ID3v1 fields reaches the ID3v2 tag players read: the fields named, whole (not cut
// to ID3v1's 30 characters); the others, the cover and the ReplayGain frames stay; the track
// keeps its total. A file without an ID3v2 tag gets none.
TEST_F(TaggingTest, AnEditChangesTheSameFieldsOfTheId3v2Tag)
{
    ASSERT_TRUE(MakeMp3("a.mp3"));
    ASSERT_EQ(std::system(("cp '" + Path("a.mp3") + "' '" + Path("plain.mp3") + "'").c_str()), 0);
    TCoverArt cover{"", "image/jpeg", {'\xFF', '\xD8', '\xFF', '\xE0', 'j'}};
    TTrackTags tags;
    tags.Title = "Old title";
    tags.Artist = "The Band";
    tags.Album = "Album";
    tags.Genre = "Rock";
    tags.Track = 3;
    tags.TrackTotal = 12;
    tags.Cover = &cover;
    tags.TrackGain = "-6.52 dB";
    ASSERT_EQ(WriteTags(Path("a.mp3"), TTagFamily::Id3v2, tags), "");
    TId3Edit edit;
    edit.Title = "A corrected title longer than thirty characters, ü";
    edit.Genre = "";
    edit.Track = 4;
    ASSERT_EQ(EditId3v2(Path("a.mp3"), edit), "");
    const std::string read = CommandOutput("/usr/bin/python3 " TEST_DATA "/read_tags.py '" + Path("a.mp3") + "'");
    std::vector<std::string> lines;
    std::istringstream in(read);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 10u) << read;
    EXPECT_EQ(lines[0], "A corrected title longer than thirty characters, ü");
    EXPECT_EQ(lines[1], "The Band");
    EXPECT_EQ(lines[2], "Album");
    EXPECT_EQ(lines[4], "") << "the genre removed";
    EXPECT_EQ(lines[5], "4");
    EXPECT_EQ(lines[6], "12");
    EXPECT_NE(lines[8], "-") << "the cover stays";
    EXPECT_NE(read.find("-6.52 dB"), std::string::npos) << read;

    const std::string plain = ReadFile("plain.mp3");
    ASSERT_EQ(EditId3v2(Path("plain.mp3"), edit), "");
    EXPECT_EQ(ReadFile("plain.mp3"), plain);
}

// A converted file's numbers in its format's form: ID3v2 holds "3/12" in one frame, Vorbis
// comments the number and its total apart; a total is never written twice nor lost.
TEST_F(TaggingTest, CarriedNumbersTakeTheFormOfTheFormat)
{
    ASSERT_TRUE(MakeMp3("a.mp3"));
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.1 sine 440 | flac -s -o '" + Path("a.flac") +
                           "' - 2>/dev/null").c_str()), 0);
    using TFields = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const struct {
        TFields fields;
        const char* track;
        const char* trackTotal;  // "-": none
        const char* disc;
    } toMp3[] = {
        {{{"TRACKNUMBER", {"3"}}, {"TRACKTOTAL", {"12"}}, {"DISCNUMBER", {"1"}}, {"DISCTOTAL", {"2"}}}, "3/12", "-", "1/2"},
        {{{"TRACKNUMBER", {"3"}}, {"TOTALTRACKS", {"12"}}, {"DISCNUMBER", {"1"}}, {"TOTALDISCS", {"2"}}}, "3/12", "-", "1/2"},
        {{{"TRACKNUMBER", {"3/12"}}, {"TRACKTOTAL", {"12"}}, {"DISCNUMBER", {"1"}}}, "3/12", "-", "1"},
        {{{"TRACKNUMBER", {"3"}}, {"DISCNUMBER", {"1"}}}, "3", "-", "1"},
    }, toFlac[] = {
        {{{"TRACKNUMBER", {"3/12"}}, {"DISCNUMBER", {"1/2"}}}, "3", "12", "1"},
        {{{"TRACKNUMBER", {"3/12"}}, {"TRACKTOTAL", {"12"}}, {"DISCNUMBER", {"1"}}}, "3", "12", "1"},
        {{{"TRACKNUMBER", {"3"}}, {"TRACKTOTAL", {"12"}}, {"DISCNUMBER", {"1"}}}, "3", "12", "1"},
        {{{"TRACKNUMBER", {"3/"}}, {"DISCNUMBER", {"1"}}}, "3", "-", "1"},
    };
    for (const auto& [cases, file, family] : {std::tuple{&toMp3, "a.mp3", TTagFamily::Id3v2},
                                              std::tuple{&toFlac, "a.flac", TTagFamily::FlacXiph}}) {
        for (const auto& c : *cases) {
            TSourceTags tags;
            tags.Fields = c.fields;
            ASSERT_EQ(WriteSourceTags(Path(file), family, tags), "");
            EXPECT_EQ(ReadTagField(Path(file), "TRACKNUMBER").value_or("-"), c.track) << file << " " << c.track;
            EXPECT_EQ(ReadTagField(Path(file), "TRACKTOTAL").value_or("-"), c.trackTotal) << file << " " << c.track;
            EXPECT_EQ(ReadTagField(Path(file), "DISCNUMBER").value_or("-"), c.disc) << file << " " << c.track;
            EXPECT_FALSE(ReadTagField(Path(file), "TOTALTRACKS")) << file;
        }
    }
}

// --max-cover: a larger cover brought down to fit, its proportions and its kind kept; one that
// fits (edge included), no limit, or no picture at all: nothing to do.
TEST_F(TaggingTest, ACoverIsScaledDownToFit)
{
    const auto picture = [&](const std::string& name, const std::string& size) {
        EXPECT_EQ(std::system(("convert -size " + size + " xc:teal '" + Path(name) + "'").c_str()), 0);
        const std::string bytes = ReadFile(name);
        return TCoverArt{Path(name), name.substr(name.size() - 3) == "png" ? "image/png" : "image/jpeg",
                         std::vector<char>(bytes.begin(), bytes.end())};
    };
    // A PNG's size from its header: width and height, big-endian, at bytes 16 and 20.
    const auto pngSize = [](const std::vector<char>& b) {
        const auto be = [&](std::size_t at) {
            return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
                   (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
        };
        return std::pair<int, int>(be(16), be(20));
    };
    const TCoverArt wide = picture("wide.png", "600x400");
    const std::optional<TCoverArt> scaled = ScaledCover(wide, 300);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->Mime, "image/png");
    EXPECT_EQ(pngSize(scaled->Bytes), (std::pair<int, int>(300, 200)));
    EXPECT_EQ(pngSize(ScaledCover(picture("tall.png", "150x600"), 300)->Bytes), (std::pair<int, int>(75, 300)));
    const std::optional<TCoverArt> jpeg = ScaledCover(picture("big.jpg", "1000x1000"), 500);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->Mime, "image/jpeg");
    EXPECT_EQ(std::string(jpeg->Bytes.begin(), jpeg->Bytes.begin() + 2), "\xFF\xD8");
    EXPECT_FALSE(ScaledCover(picture("edge.png", "300x300"), 300));
    EXPECT_TRUE(ScaledCover(picture("over.png", "300x301"), 300));
    EXPECT_FALSE(ScaledCover(wide, 0));
    EXPECT_FALSE(ScaledCover(TCoverArt{"", "image/jpeg", {'n', 'o'}}, 300));
}

}  // namespace
