#include "DriveOffsetList.h"
#include "DriveOffsets.h"
#include "OffsetSearch.h"

#include "TestHttpServer.h"
#include "TestSupport.h"

#include <filesystem>

namespace {

// One record of DriveOffsets.bin as the list lays it out.
std::string Record(int offset, const std::string& name, int submissions)
{
    std::string r(DriveOffsetRecordSize, '\0');
    const auto bits = static_cast<uint16_t>(static_cast<int16_t>(offset));
    r[0] = static_cast<char>(bits & 0xFF);
    r[1] = static_cast<char>(bits >> 8);
    r.replace(2, std::min<std::size_t>(name.size(), 32), name.substr(0, 32));
    r[34] = '\x7F';  // unused bytes hold anything
    r[35] = static_cast<char>(submissions);
    return r;
}

// A few models, one twice, one without a vendor, negative and large offsets, and a last record
// cut short.
std::string Fixture()
{
    return Record(667, "PLEXTOR - DVDR   PX-716A", 200) + Record(6, "HL-DT-ST - DVDRAM GH24NSD1", 90) +
           Record(48, "hl-dt-st - dvdram gh24nsd1", 3) + Record(-1164, "- CDRW4012", 7) +
           Record(102, "ASUS - DRW-24D5MT", 255) + Record(30, "TSSTcorp - CDDVDW SH-224DB", 1).substr(0, 40);
}

TEST(DriveOffsetsTest, TheListIsReadAsLaidOut)
{
    std::string why;
    const auto list = ParseDriveOffsets(Fixture(), why);
    ASSERT_TRUE(list) << why;
    ASSERT_EQ(list->size(), 5u) << "the record cut short is left out";
    EXPECT_EQ((*list)[0].Offset, 667);
    EXPECT_EQ((*list)[0].Vendor, "PLEXTOR");
    EXPECT_EQ((*list)[0].Model, "DVDR   PX-716A");
    EXPECT_EQ((*list)[0].Submissions, 200);
    EXPECT_EQ((*list)[3].Offset, -1164);
    EXPECT_EQ((*list)[3].Vendor, "");
    EXPECT_EQ((*list)[3].Name(), "- CDRW4012");
    EXPECT_EQ((*list)[4].Submissions, 255) << "the count is unsigned";

    // Matched without regard to case and outer spaces; of two entries, the most submissions first.
    const auto lg = EntriesForDrive(*list, "HL-DT-ST ", "  DVDRAM GH24NSD1");
    ASSERT_EQ(lg.size(), 2u);
    EXPECT_EQ(lg[0].Offset, 6);
    EXPECT_EQ(lg[1].Offset, 48);
    EXPECT_EQ(EntriesForDrive(*list, "", "CDRW4012").front().Offset, -1164);
    EXPECT_TRUE(EntriesForDrive(*list, "PLEXTOR", "DVDR PX-716A").empty()) << "inner spaces are the model's";
    EXPECT_TRUE(EntriesForDrive(*list, "PLEXTOR", "DVDR   PX-716").empty());

    // Files that are no list; records a list cannot mean.
    for (const std::string& bad : {std::string(), std::string(68, 'x'), std::string(69 * 3, '\0'),
                                   Record(5881, "A - B", 1), Record(-5881, "A - B", 1), Record(6, "A - ", 1),
                                   Record(6, "no separator", 1), Record(6, "A - B\n[x]", 1)}) {
        why.clear();
        EXPECT_FALSE(ParseDriveOffsets(bad, why)) << bad.size();
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(ParseDriveOffsets(Record(5880, "A - B", 1) + Record(-5880, "A - C", 1), why));
}

// The list's offsets are kept up to ten sectors either way, +-5880 samples (MaxReadOffset, as
// --offset and [DriveOffsets] take them), and no further: each record alone, and all in one list
// (only those within, in order).
TEST(DriveOffsetsTest, TheListsOffsetsGoToTenSectorsEitherWay)
{
    const struct {
        int offset;
        bool kept;
    } cases[] = {{5880, true}, {-5880, true}, {5881, false}, {-5881, false}, {5879, true}, {-5879, true},
                 {32767, false}, {-32768, false}};
    std::string all;
    std::vector<std::pair<int, std::string>> want;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::string name = "A - M" + std::to_string(c.offset);
        all += Record(c.offset, name, 2);
        if (c.kept)
            want.emplace_back(c.offset, name);
        std::string why;
        const auto alone = ParseDriveOffsets(Record(c.offset, name, 2), why);
        ASSERT_EQ(alone.has_value(), c.kept) << why;
        if (c.kept) {
            ASSERT_EQ(alone->size(), 1u);
            EXPECT_EQ((*alone)[0].Offset, c.offset);
            EXPECT_EQ((*alone)[0].Name(), name);
        }
        // A stored offset takes the same range.
        const std::string stored = SignedSamples(c.offset) + " found";
        const auto parsed = ParseStoredOffset(stored);
        EXPECT_EQ(parsed.has_value(), c.kept) << stored;
        if (parsed && c.kept) {
            EXPECT_EQ(parsed->Samples, c.offset) << stored;
        }
    }
    std::string why;
    const auto list = ParseDriveOffsets(all, why);
    ASSERT_TRUE(list) << why;
    std::vector<std::pair<int, std::string>> got;
    for (const TDriveOffsetEntry& e : *list)
        got.emplace_back(e.Offset, e.Name());
    EXPECT_EQ(got, want);
}

TEST(DriveOffsetsTest, TheOffsetARipUsesAndWhereItComesFrom)
{
    const std::vector<TDriveOffsetEntry> listed = {{667, "PLEXTOR", "PX-716A", 200}};
    const std::map<std::string, std::string> stored = {{"plextor - px-716a", "+30 found"}, {"ASUS - X", "-6 manual"},
                                                       {"LITEON - Y", "bogus"}};
    const struct {
        std::optional<int> commandLine;
        std::string key;
        int setting;
        std::vector<TDriveOffsetEntry> list;
        std::string text;
    } cases[] = {
        {12, "PLEXTOR - PX-716A", 48, listed, "+12 (given with --offset)"},
        {0, "PLEXTOR - PX-716A", 48, listed, "0 (given with --offset)"},
        {{}, "PLEXTOR - PX-716A", 48, listed, "+30 (found on this drive)"},
        {{}, "ASUS - X", 48, listed, "-6 (set by hand)"},
        {{}, "LITEON - Y", 48, listed, "+48 (set by hand)"},
        {{}, "LITEON - Y", 0, listed, "+667 (from the AccurateRip drive list)"},
        {{}, "LITEON - Y", 0, {}, "0 (none known: 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChooseReadOffset(c.commandLine, stored, c.key, c.setting, c.list).Text(), c.text);
    }
    for (const char* value : {"+667 found", "30 list", "-6 manual", " +6   MANUAL "}) {
        const auto parsed = ParseStoredOffset(value);
        ASSERT_TRUE(parsed) << value;
        EXPECT_EQ(ParseStoredOffset(StoredOffsetText(*parsed))->Samples, parsed->Samples);
    }
    for (const char* value : {"", "+667", "found", "+5881 found", "6x found", "+ found", "--6 manual", "+6 guessed"})
        EXPECT_FALSE(ParseStoredOffset(value)) << value;
    EXPECT_EQ(StoredOffsetText({667, TOffsetSource::Found}), "+667 found");
    EXPECT_EQ(StoredOffsetText({-30, TOffsetSource::Listed}), "-30 list");
    EXPECT_EQ(DriveModelKey(" PLEXTOR ", "PX-716A  "), "PLEXTOR - PX-716A");
    EXPECT_EQ(DriveModelKey("", "CDRW4012"), "- CDRW4012");
}

class DriveOffsetListTest : public TempDirTest {};

// Fetched once and kept; a copy under ten days old is read without the network; an older copy is
// fetched again, and used when the server fails; without a copy and a server, no list, said.
TEST_F(DriveOffsetListTest, FetchedKeptAndRefreshed)
{
    std::string body = Fixture();
    TTestHttpServer server([&](const std::string&) { return body; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string folder = Path("cache/");

    TDriveOffsetList list = LoadDriveOffsetList(url, folder, true);
    EXPECT_EQ(list.Entries.size(), 5u);
    EXPECT_EQ(list.Note, "");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /accuraterip/DriveOffsets.bin HTTP/1.1"});
    EXPECT_EQ(ReadFile("cache/DriveOffsets.bin"), Fixture());

    body = Record(1, "NEW - ONE", 1);
    EXPECT_EQ(LoadDriveOffsetList(url, folder, true).Entries.size(), 5u) << "a fresh copy is not fetched again";
    EXPECT_EQ(server.Requests().size(), 1u);

    namespace fs = std::filesystem;
    const auto age = [&](std::chrono::hours h) {
        fs::last_write_time(Path("cache/DriveOffsets.bin"), fs::file_time_type::clock::now() - h);
    };
    age(DriveListMaxAge - std::chrono::hours(1));
    EXPECT_EQ(LoadDriveOffsetList(url, folder, true).Entries.size(), 5u);
    EXPECT_EQ(server.Requests().size(), 1u);
    age(DriveListMaxAge + std::chrono::hours(1));
    EXPECT_EQ(LoadDriveOffsetList(url, folder, false).Entries.size(), 5u) << "the window's rips do not fetch";
    list = LoadDriveOffsetList(url, folder, true);
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0].Name(), "NEW - ONE");
    EXPECT_EQ(server.Requests().size(), 2u);

    // Stale, and the server fails (an error, hostile bytes): the old copy, said.
    age(std::chrono::hours(24 * 12));
    server.Status = 500;
    list = LoadDriveOffsetList(url, folder, true);
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Note, "The AccurateRip drive list could not be fetched again (" + url +
                             "/accuraterip/DriveOffsets.bin answered HTTP 500): the copy kept 12 days ago is used.");
    server.Status = 200;
    body = std::string(200, '\xFF');
    list = LoadDriveOffsetList(url, folder, true);
    EXPECT_EQ(list.Entries.size(), 1u);
    EXPECT_NE(list.Note.find("is not a drive list"), std::string::npos) << list.Note;
    EXPECT_EQ(ReadFile("cache/DriveOffsets.bin"), Record(1, "NEW - ONE", 1)) << "hostile bytes are not kept";

    // No copy, no server.
    list = LoadDriveOffsetList("http://127.0.0.1:1", Path("other/"), true);
    EXPECT_TRUE(list.Entries.empty());
    EXPECT_EQ(list.Note.rfind("No AccurateRip drive list: no connection to http://127.0.0.1:1 (", 0), 0u) << list.Note;
    EXPECT_EQ(LoadDriveOffsetList(url, Path("none/"), false).Note,
              "No AccurateRip drive list: it has not been fetched yet.");
}

}  // namespace

namespace {

// The sliding v1 agrees with the rip's own checksums (TTrackChecksums over the samples a rip at
// that offset writes) at the ends of the range and across it, for a track in the middle, the
// disc's first and its last; v2 at one offset too.
TEST(OffsetSearchTest, EveryOffsetsV1IsTheRipsOwn)
{
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& [first, last] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::to_string(first) + std::to_string(last));
        TTrackRead read;
        read.Length = 9000;
        read.Margin = 2940;
        read.First = first;
        read.Last = last;
        for (int64_t i = 0; i < read.Length + 2 * read.Margin; ++i)
            read.Samples.push_back(next());
        const std::vector<uint32_t> all = V1AtEveryOffset(read);
        ASSERT_EQ(all.size(), 5881u);
        for (const int n : {-2940, -2939, -1164, -1, 0, 1, 6, 667, 2939, 2940}) {
            SCOPED_TRACE(n);
            TTrackChecksums sums(read.Length, first, last);
            sums.Add(reinterpret_cast<const uint8_t*>(read.Samples.data() + read.Margin + n),
                     static_cast<std::size_t>(read.Length) * 4);
            EXPECT_EQ(all[static_cast<std::size_t>(n + 2940)], sums.V1());
            uint32_t v1 = 0, v2 = 0;
            ChecksumsAtOffset(read, n, v1, v2);
            EXPECT_EQ(v1, sums.V1());
            EXPECT_EQ(v2, sums.V2());
        }
    }
}

// The frame-450 sum written from its definition, apart from the production code: the track's
// samples 264600 ... 265187 (sector 450, from 0) at offset N weighted 1 ... 588, modulo 2^32.
// y(j): the track's sample j as the disc holds it.
template <class Y>
uint32_t DirectFrame450(const Y& y, int64_t n)
{
    uint32_t f = 0;
    for (int64_t i = 0; i < 588; ++i)
        f += static_cast<uint32_t>(i + 1) * y(450 * 588 + i + n);
    return f;
}

// One sample of 1 where the definition puts weights: the first of sector 450 weighs 1 at offset
// 0, 2 at offset -1 (the window starts a sample earlier), nothing at +1; its last weighs 588.
// Then the sliding sum against the direct one at every offset from -5880 to +5880, from samples
// that cover the whole range and from samples that cover part of it (no sum where the window
// is not covered, to the sample).
TEST(OffsetSearchTest, TheFrame450SumSlidesToEveryOffset)
{
    const auto oneAt = [](int64_t j, int64_t n) {
        std::vector<uint32_t> y(451 * 588 + 2, 0);
        y[static_cast<std::size_t>(j)] = 1;
        return Frame450AtOffsets(y.data(), static_cast<int64_t>(y.size()), 0, 2)[static_cast<std::size_t>(n + 2)];
    };
    const struct {
        int64_t j, n;
        uint32_t f;
    } ones[] = {{264600, 0, 1}, {264600, -1, 2}, {264600, 1, 0}, {265187, 0, 588}, {265187, 1, 587},
                {265188, 0, 0}, {265188, 1, 588}, {264599, 0, 0}, {264599, -1, 1}};
    for (const auto& o : ones)
        EXPECT_EQ(oneAt(o.j, o.n), o.f) << "sample " << o.j << " at offset " << o.n;

    uint32_t seed = 4242;
    constexpr int64_t first = 450 * 588 - 5880, count = 588 + 2 * 5880;
    std::vector<uint32_t> samples(static_cast<std::size_t>(count));
    for (auto& v : samples)
        v = seed = seed * 1664525u + 1013904223u;
    const auto y = [&](int64_t j) { return samples[static_cast<std::size_t>(j - first)]; };
    const std::vector<std::optional<uint32_t>> all = Frame450AtOffsets(samples.data(), count, first, 5880);
    ASSERT_EQ(all.size(), 11761u);
    for (int n = -5880; n <= 5880; ++n) {
        ASSERT_TRUE(all[static_cast<std::size_t>(n + 5880)]) << n;
        ASSERT_EQ(*all[static_cast<std::size_t>(n + 5880)], DirectFrame450(y, n)) << n;
    }
    // The samples without their first 100 and last 7: offsets from -5780 to +5873 only.
    const auto part = Frame450AtOffsets(samples.data() + 100, count - 107, first + 100, 5880);
    for (int n = -5880; n <= 5880; ++n) {
        const auto& f = part[static_cast<std::size_t>(n + 5880)];
        ASSERT_EQ(f.has_value(), n >= -5780 && n <= 5873) << n;
        if (f) {
            ASSERT_EQ(*f, DirectFrame450(y, n)) << n;
        }
    }
}

// What a rip keeps around sector 450 gives the same sums as the track read at each offset, as far
// as the track's own samples reach: for a track long enough for every offset and one that ends 10
// samples short of the latest, written in pieces that cut samples.
TEST(OffsetSearchTest, ARipKeepsSector450ForEveryOffset)
{
    for (const int64_t length : {int64_t{470 * 588}, int64_t{450 * 588 + 588 + 5870}}) {
        SCOPED_TRACE(length);
        std::vector<uint32_t> track(static_cast<std::size_t>(length));
        uint32_t seed = static_cast<uint32_t>(length);
        for (auto& v : track)
            v = seed = seed * 1103515245u + 12345u;
        TTrackChecksums sums(length, false, false);
        const auto* bytes = reinterpret_cast<const uint8_t*>(track.data());
        for (std::size_t at = 0; at < std::size_t(length) * 4; at += 9999)
            sums.Add(bytes + at, std::min<std::size_t>(9999, std::size_t(length) * 4 - at));
        const TTrackEdges edges = sums.Edges();
        const auto f = Frame450AtOffsets(edges.Around450.data(), static_cast<int64_t>(edges.Around450.size()),
                                         TTrackEdges::Around450From, 5880);
        const auto y = [&](int64_t j) { return track[static_cast<std::size_t>(j)]; };
        for (int n = -5880; n <= 5880; ++n) {
            const bool inTrack = 450 * 588 + 587 + n < length;
            ASSERT_EQ(f[static_cast<std::size_t>(n + 5880)].has_value(), inTrack) << n;
            if (inTrack) {
                ASSERT_EQ(*f[static_cast<std::size_t>(n + 5880)], DirectFrame450(y, n)) << n;
            }
        }
    }
}

// A read of a track at offset 0 (470 sectors with ten beyond each end) matched against entries:
// each pressing found at the offset whose audio it holds, by its frame-450 sum whatever form its
// CRC takes (v2 alone included), or by v1 where it gives no frame-450 sum; a frame-450 sum whose
// CRC the track does not have there is no match; the range's ends; confidences of pressings at
// one offset added.
TEST(OffsetSearchTest, TheOffsetsThatMatchTheEntry)
{
    TTrackRead read;
    read.Length = 470 * 588;
    read.Margin = 5880;
    for (int64_t i = 0; i < read.Length + 2 * read.Margin; ++i)
        read.Samples.push_back(static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(i >> 7));
    // The sums of the track as a rip at offset n writes it: what the entry of a drive at n holds.
    struct TSums {
        uint32_t v1, v2, f450;
    };
    const auto at = [&](int n) {
        TSums s{};
        ChecksumsAtOffset(read, n, s.v1, s.v2);
        s.f450 = DirectFrame450([&](int64_t j) { return read.Samples[static_cast<std::size_t>(j + read.Margin)]; }, n);
        return s;
    };
    TAccurateRipDiscId id;
    id.AudioTracks = 3;
    id.Id1 = 1;
    id.Id2 = 2;
    const auto pressing = [&](uint32_t crc, uint32_t crc450, int confidence) {
        TAccurateRipPressing p;
        p.Tracks = 3;
        p.Id1 = 1;
        p.Id2 = 2;
        p.Checksums = {{}, {confidence, crc, crc450}, {}};
        return p;
    };
    const TSums at667 = at(667), atMinus1164 = at(-1164), atMax = at(5880), atMin = at(-5880), at6 = at(6);
    const struct {
        const char* what;
        std::vector<TAccurateRipPressing> entry;
        std::vector<TOffsetMatch> want;
    } cases[] = {
        {"v2 alone, found by the frame-450 sum", {pressing(at667.v2, at667.f450, 9)}, {{667, 9, true}}},
        {"v1 with its frame-450 sum", {pressing(atMinus1164.v1, atMinus1164.f450, 4)}, {{-1164, 4, false}}},
        {"v1 without a frame-450 sum", {pressing(at667.v1, 0, 4)}, {{667, 4, false}}},
        {"v2 without a frame-450 sum cannot be found", {pressing(at667.v2, 0, 4)}, {}},
        {"sector 450 alike, the rest not", {pressing(at667.v2 + 1, at667.f450, 5)}, {}},
        {"the range's ends", {pressing(atMax.v2, atMax.f450, 2), pressing(atMin.v2, atMin.f450, 3)},
         {{-5880, 3, true}, {5880, 2, true}}},
        {"two pressings at one offset, two at another",
         {pressing(at667.v1, at667.f450, 4), pressing(at6.v2, at6.f450, 7), pressing(at667.v2, at667.f450, 2)},
         {{6, 7, true}, {667, 6, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TOffsetMatch> found = MatchingOffsets(read, c.entry, id, 2);
        ASSERT_EQ(found.size(), c.want.size());
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].Offset, c.want[k].Offset);
            EXPECT_EQ(found[k].Confidence, c.want[k].Confidence);
            EXPECT_EQ(found[k].V2, c.want[k].V2);
        }
    }
    const std::vector<TAccurateRipPressing> pressings = {pressing(at667.v2, at667.f450, 9)};
    EXPECT_TRUE(MatchingOffsets(read, pressings, id, 1).empty()) << "track 1 has no sums";
    id.Id1 = 7;
    EXPECT_TRUE(MatchingOffsets(read, pressings, id, 2).empty()) << "another disc's pressings";
}

}  // namespace

namespace {

// A rip's tracks, contiguous on the disc, give v1 at other offsets from their edges alone: the
// same sums as reading the tracks again at those offsets, up to where no track kept samples.
TEST(OffsetSearchTest, ARipsEdgesGiveV1AtOtherOffsets)
{
    const std::vector<int64_t> lengths = {15000, 12500, 14000};
    std::vector<uint32_t> disc;
    uint32_t seed = 99;
    for (int64_t i = 0; i < 15000 + 12500 + 14000; ++i)
        disc.push_back(seed = seed * 1103515245u + 12345u);
    std::vector<TTrackEdges> edges;
    std::vector<int64_t> starts;
    int64_t start = 0;
    for (std::size_t t = 0; t < 3; ++t) {
        TTrackChecksums sums(lengths[t], t == 0, t == 2);
        // In pieces that end inside samples, as the rip writes them.
        const auto* bytes = reinterpret_cast<const uint8_t*>(disc.data() + start);
        for (std::size_t at = 0; at < std::size_t(lengths[t]) * 4; at += 9999)
            sums.Add(bytes + at, std::min<std::size_t>(9999, std::size_t(lengths[t]) * 4 - at));
        edges.push_back(sums.Edges());
        starts.push_back(start);
        start += lengths[t];
    }
    for (std::size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const auto v1 = V1AtShifts(edges[t], t > 0 ? &edges[t - 1] : nullptr, t < 2 ? &edges[t + 1] : nullptr, 2940);
        for (const int s : {-2940, -2939, -667, -1, 1, 6, 667, 2939, 2940}) {
            SCOPED_TRACE(s);
            const int64_t from = starts[t] + s;
            if (from < 0 || from + lengths[t] > start) {
                // Beyond the disc's audio: the first track's earlier shifts need samples before
                // it only when they reach its counted range, the last track's later ones too.
                continue;
            }
            TTrackChecksums direct(lengths[t], t == 0, t == 2);
            direct.Add(reinterpret_cast<const uint8_t*>(disc.data() + from), std::size_t(lengths[t]) * 4);
            ASSERT_TRUE(v1[std::size_t(s + 2940)]);
            EXPECT_EQ(*v1[std::size_t(s + 2940)], direct.V1());
        }
    }
    // Without its neighbours a middle track has no later or earlier shift beyond its own samples.
    const auto alone = V1AtShifts(edges[1], nullptr, nullptr, 2940);
    EXPECT_FALSE(alone[2941]);
    EXPECT_FALSE(alone[2939]);
    EXPECT_EQ(*alone[2940], edges[1].V1);
}

}  // namespace

namespace {

// Tracks 2 to 4 of a five-track disc, each long enough for every offset around sector 450
// (462 sectors), ripped at readOffset from a drive whose offset is `drive`, against entries of v2
// sums (the CRC and the frame-450 sum of each track as the disc holds it); a track's sums made
// from elsewhere on the disc match no shift. The hint: the shift at which the most tracks match,
// two at least, within MaxReadOffset of offset 0, the nearest to 0 of shifts alike.
TEST(OffsetSearchTest, TheKeyDiscHintFromWhatARipKept)
{
    constexpr int64_t length = 462 * 588, pad = 12000;
    std::vector<uint32_t> disc(static_cast<std::size_t>(3 * length + 2 * pad));
    uint32_t seed = 2024;
    for (auto& v : disc)
        v = seed = seed * 1664525u + 1013904223u;
    const auto startOf = [&](int t) { return pad + t * length; };  // t: 0..2 for tracks 2..4
    // The entry's sums of track t as the disc holds it from `from` (a track's own start, or another
    // place: a pressing of other audio).
    const auto sumsOf = [&](int64_t from) {
        TTrackChecksums sums(length, false, false);
        sums.Add(reinterpret_cast<const uint8_t*>(disc.data() + from), std::size_t(length) * 4);
        const uint32_t f450 = DirectFrame450([&](int64_t j) { return disc[static_cast<std::size_t>(from + j)]; }, 0);
        return TAccurateRipTrack{5, sums.V2(), f450};
    };
    TAccurateRipDiscId id;
    id.AudioTracks = 5;
    id.Id1 = 0x111;
    id.Id2 = 0x222;
    // One pressing; its tracks 2..4 from the disc at its own start moved by `moved` samples, or
    // from elsewhere where `other` says.
    const auto pressing = [&](int moved, std::vector<bool> other) {
        TAccurateRipPressing p;
        p.Tracks = 5;
        p.Id1 = id.Id1;
        p.Id2 = id.Id2;
        p.Checksums.resize(5);
        for (int t = 0; t < 3; ++t)
            p.Checksums[static_cast<std::size_t>(t + 1)] = sumsOf(other[static_cast<std::size_t>(t)] ? startOf(t) - 10000 - 7 * t
                                                                                                       : startOf(t) + moved);
        return p;
    };
    const std::vector<bool> none = {false, false, false};
    const struct {
        const char* what;
        int drive, readOffset;
        std::vector<TAccurateRipPressing> entry;
        std::vector<bool> ripped;  // of tracks 2..4
        std::optional<TOffsetHint> want;
    } cases[] = {
        {"v2 sums, drive +48", 48, 0, {pressing(0, none)}, {true, true, true}, TOffsetHint{48, 3}},
        {"v2 sums, drive -1164", -1164, 0, {pressing(0, none)}, {true, true, true}, TOffsetHint{-1164, 3}},
        {"the edges' reach", 5880, 0, {pressing(0, none)}, {true, true, true}, TOffsetHint{5880, 3}},
        {"the edges' reach, earlier", -5880, 0, {pressing(0, none)}, {true, true, true}, TOffsetHint{-5880, 3}},
        {"ripped at +100 on a +5880 drive", 5880, 100, {pressing(0, none)}, {true, true, true}, TOffsetHint{5780, 3}},
        {"ripped at +200, the offset beyond +5880", 5900, 200, {pressing(0, none)}, {true, true, true}, {}},
        {"ripped at the drive's offset", 667, 667, {pressing(0, none)}, {true, true, true}, {}},
        {"one track of three matches", 48, 0, {pressing(0, {true, false, true})}, {true, true, true}, {}},
        {"two tracks of three match", 48, 0, {pressing(0, {false, true, false})}, {true, true, true}, TOffsetHint{48, 2}},
        {"one track ripped", 48, 0, {pressing(0, none)}, {false, true, false}, {}},
        {"two tracks ripped, apart on the disc", 48, 0, {pressing(0, none)}, {true, false, true}, TOffsetHint{48, 2}},
        {"two pressings as many tracks: the nearer", 30, 0, {pressing(-730, none), pressing(0, none)}, {true, true, true},
         TOffsetHint{30, 3}},
        {"more tracks win over nearer", 30, 0, {pressing(-730, none), pressing(0, {true, false, false})},
         {true, true, true}, TOffsetHint{-700, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rip: each track from the drive, which delivers every sample `drive` early, read
        // readOffset later.
        std::vector<TTrackEdges> kept(3);
        std::vector<const TTrackEdges*> edges;
        for (int t = 0; t < 3; ++t) {
            TTrackChecksums sums(length, false, false);
            sums.Add(reinterpret_cast<const uint8_t*>(disc.data() + startOf(t) - c.drive + c.readOffset),
                     std::size_t(length) * 4);
            kept[static_cast<std::size_t>(t)] = sums.Edges();
            edges.push_back(c.ripped[static_cast<std::size_t>(t)] ? &kept[static_cast<std::size_t>(t)] : nullptr);
        }
        const std::optional<TOffsetHint> hint = OffsetHint({2, 3, 4}, edges, c.entry, id, c.readOffset);
        ASSERT_EQ(hint.has_value(), c.want.has_value()) << (hint ? hint->Shift : 0);
        if (hint) {
            EXPECT_EQ(hint->Shift, c.want->Shift);
            EXPECT_EQ(hint->Tracks, c.want->Tracks);
        }
    }
}

}  // namespace
