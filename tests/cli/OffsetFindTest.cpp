#include "Cli.h"

#include "AccurateRip.h"
#include "DiscScan.h"
#include "akrip32Drives.h"

#include "DriveTestSupport.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <mutex>

namespace {

std::string Le32(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

class OffsetFindTest : public TempDirTest {
protected:
    void TearDown() override
    {
        AkripUseDrives({});
        TempDirTest::TearDown();
    }

    // sonvale-cli with these arguments in this process: its exit status and standard output.
    int Run(const std::vector<std::string>& args, std::string& output)
    {
        std::fflush(stdout);
        const int saved = dup(1);
        const int file = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 1);
        close(file);
        const int status = RunCli(*QCoreApplication::instance(), args);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        output = ReadFile("stdout");
        return status;
    }

    // mkdisc's disc of these track lengths (sectors) as disc.cue.
    void MakeDisc(const std::vector<int32_t>& lengths)
    {
        std::string command = std::string(MKDISC) + " " + Path("disc.cue");
        for (const int32_t n : lengths)
            command += " " + std::to_string(n / 75.0);
        ASSERT_EQ(std::system((command + " > /dev/null").c_str()), 0);
    }

    // The database's entry for the image: one pressing of v2 sums with each track's frame-450 sum
    // (its sector 450's samples weighted 1 ... 588), as most entries now are. A track in `elsewhere`
    // gets the sums of audio 20000 samples into the disc instead of its own.
    std::string V2Entry(const std::vector<int32_t>& lengths, const std::vector<int>& elsewhere = {})
    {
        const TTOC toc = MsfTocOf(OpenImageDrive(Path("disc.cue")));
        const TAccurateRipDiscId id = AccurateRipDiscId(toc);
        const std::string bin = ReadFile("disc.bin");
        std::string entry = std::string(1, static_cast<char>(lengths.size())) + Le32(id.Id1) + Le32(id.Id2) + Le32(id.CddbId);
        int64_t start = 0;
        for (std::size_t t = 0; t < lengths.size(); ++t) {
            const bool other = std::find(elsewhere.begin(), elsewhere.end(), int(t) + 1) != elsewhere.end();
            const int64_t from = other ? 20000 : start * 588;  // samples
            const int64_t samples = int64_t{lengths[t]} * 588;
            TTrackChecksums sums(samples, t == 0, t + 1 == lengths.size());
            sums.Add(reinterpret_cast<const uint8_t*>(bin.data()) + from * 4, std::size_t(samples) * 4);
            uint32_t f450 = 0;
            for (int64_t i = 0; i < 588 && samples > 451 * 588; ++i) {
                uint32_t sample;
                std::memcpy(&sample, bin.data() + (from + 450 * 588 + i) * 4, 4);
                f450 += static_cast<uint32_t>(i + 1) * sample;
            }
            entry += std::string(1, '\5') + Le32(sums.V2()) + Le32(f450);
            start += lengths[t];
        }
        return entry;
    }

    // The database's entry for the image: a pressing of v1 sums and one of v2 sums of the audio as
    // it is on the disc.
    std::string Entry(const std::vector<int32_t>& lengths)
    {
        const TTOC toc = MsfTocOf(OpenImageDrive(Path("disc.cue")));
        const TAccurateRipDiscId id = AccurateRipDiscId(toc);
        const std::string bin = ReadFile("disc.bin");
        std::string v1s, v2s;
        int32_t start = 0;
        for (std::size_t t = 0; t < lengths.size(); ++t) {
            TTrackChecksums sums(int64_t{lengths[t]} * 588, t == 0, t + 1 == lengths.size());
            sums.Add(reinterpret_cast<const uint8_t*>(bin.data()) + std::size_t(start) * 2352, std::size_t(lengths[t]) * 2352);
            v1s += std::string(1, '\3') + Le32(sums.V1()) + Le32(0);
            v2s += std::string(1, '\7') + Le32(sums.V2()) + Le32(0);
            start += lengths[t];
        }
        const std::string head = std::string(1, static_cast<char>(lengths.size())) + Le32(id.Id1) + Le32(id.Id2) + Le32(id.CddbId);
        return head + v1s + head + v2s;
    }
};

// For drives whose offsets are +6, +667, -1164 and +1164: one read of each of the two longest
// tracks after the first (and ten sectors beyond each end) finds the offset, confirmed on both;
// --apply stores it for the drive as found, and a secure rip then reads the disc's own bytes with
// it (four digits read back as stored). A disc the database does not know: exit 1, said why.
TEST_F(OffsetFindTest, OneReadOfTwoTracksFindsTheOffset)
{
    const std::vector<int32_t> lengths = {300, 600, 450, 375};
    MakeDisc(lengths);
    const std::string entry = Entry(lengths);
    int status = 200;
    TTestHttpServer server([&](const std::string&) { return status == 200 ? entry : std::string(); });
    server.StatusFor = [&](const std::string&) { return status; };
    // (CTDB is not asked: the rips below talk to no host but this one.)
    WriteFile("options.ini", "[SecureOptions]\nAccurateRipServer=http://127.0.0.1:" + std::to_string(server.Port()) +
                                 "\n[CTDB]\nUse=0\n");

    for (const int offset : {0, 6, 667, -1164, 1164}) {
        SCOPED_TRACE(offset);
        const auto drive = std::make_shared<TOffsetDrive>(OpenImageDrive(Path("disc.cue")), offset);
        AkripUseDrives({drive});
        std::string out;
        ASSERT_EQ(Run({"offset", "find", "--json", "--apply"}, out), cliOk) << out;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
        EXPECT_EQ(doc["offset"].toInt(-99999), offset) << out;
        EXPECT_EQ(doc["confirmed_on"].toArray(), (QJsonArray{2, 3})) << out;
        // Each track once, with its margins: no read per candidate.
        EXPECT_LE(drive->SectorsRead(), 600 + 450 + 4 * 10 + 26 * 2) << "sectors read";
        EXPECT_NE(ReadFile("options.ini").find("[DriveOffsets]\nSonvale - Image disc.cue=" +
                                               std::string(offset > 0 ? "+" : "") + std::to_string(offset) + " found\n"),
                  std::string::npos)
            << ReadFile("options.ini");
        if (offset == -1164 || offset == 1164) {
            // Track 3 ripped securely with the offset stored: the image's bytes of it, exactly.
            const std::string folder = "rip" + std::to_string(offset);
            ASSERT_EQ(Run({"rip", "--secure", "--format", "wav", "--tracks", "3", "--output", Path(folder), "--json"}, out),
                      cliOk)
                << out;
            EXPECT_NE(out.find("accurately ripped"), std::string::npos) << out;
            std::string wav;
            for (const auto& e : std::filesystem::directory_iterator(Path(folder)))
                if (e.path().extension() == ".wav")
                    wav = ReadFile(folder + "/" + e.path().filename().string());
            ASSERT_EQ(wav.size(), 44u + 450 * 2352) << out;
            EXPECT_TRUE(wav.substr(44) == ReadFile("disc.bin").substr(900 * 2352, 450 * 2352)) << "shifted by other than " << offset;
        }
    }

    // Asked for one track; a disc the database does not know; no track matches.
    AkripUseDrives({std::make_shared<TOffsetDrive>(OpenImageDrive(Path("disc.cue")), 48)});
    std::string out;
    EXPECT_EQ(Run({"offset", "find", "--tracks", "4", "--json"}, out), cliOk);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(out)).object()["confirmed_on"].toArray(), QJsonArray{4});
    status = 404;
    EXPECT_EQ(Run({"offset", "find", "--json"}, out), cliFailed);
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(out)).object()["offset"].isNull()) << out;
    EXPECT_NE(out.find("does not know this disc"), std::string::npos) << out;
    status = 200;
    AkripUseDrives({std::make_shared<TOffsetDrive>(OpenImageDrive(Path("disc.cue")), 5881)});
    EXPECT_EQ(Run({"offset", "find"}, out), cliFailed);
    EXPECT_EQ(Run({"offset", "find", "--tracks", "9"}, out), cliUsage);
}

// An entry of v2 sums alone, as most are: every offset is tested by the tracks' frame-450 sums
// and confirmed by their v2 sums, from -5880 to +5880 and no further. An offset that matches one
// of the two tracks read (the other's sums are of other audio) is no drive's offset.
TEST_F(OffsetFindTest, AnEntryOfV2SumsAloneGivesTheOffset)
{
    const std::vector<int32_t> lengths = {300, 600, 500, 375};
    MakeDisc(lengths);
    std::string entry = V2Entry(lengths);
    TTestHttpServer server([&](const std::string&) { return entry; });
    WriteFile("options.ini", "[SecureOptions]\nAccurateRipServer=http://127.0.0.1:" + std::to_string(server.Port()) + "\n");
    const struct {
        int drive;
        std::vector<int> elsewhere;  // tracks whose sums are of other audio
        std::optional<int> found;
    } cases[] = {
        // Offsets no list of common ones holds, and the range's ends.
        {52, {}, 52}, {-1234, {}, -1234}, {5880, {}, 5880}, {-5880, {}, -5880}, {5881, {}, {}}, {-5881, {}, {}},
        {48, {3}, {}}, {48, {2}, {}}, {48, {1, 4}, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.drive) + " elsewhere " + std::to_string(c.elsewhere.size()));
        entry = V2Entry(lengths, c.elsewhere);
        AkripUseDrives({std::make_shared<TOffsetDrive>(OpenImageDrive(Path("disc.cue")), c.drive)});
        std::string out;
        ASSERT_EQ(Run({"offset", "find", "--json"}, out), c.found ? cliOk : cliFailed) << out;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
        if (c.found) {
            EXPECT_EQ(doc["offset"].toInt(-99999), *c.found) << out;
            EXPECT_EQ(doc["confirmed_on"].toArray(), (QJsonArray{2, 3})) << out;
        } else {
            EXPECT_TRUE(doc["offset"].isNull()) << out;
        }
    }
}

// offset search without a drive list (none kept, none to be had) says there is no list and why,
// not that no drive is named so.
TEST_F(OffsetFindTest, ASearchWithoutAListSaysSo)
{
    TTestHttpServer server([&](const std::string&) { return std::string(100, '\xFF'); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
    const struct {
        std::string server;
        int status;
        std::string said;
    } cases[] = {
        {"http://127.0.0.1:1", 200, "No AccurateRip drive list: no connection to http://127.0.0.1:1 ("},
        {url, 404, "No AccurateRip drive list: " + url + "/accuraterip/DriveOffsets.bin answered HTTP 404."},
        {url, 200, "No AccurateRip drive list: " + url + "/accuraterip/DriveOffsets.bin is not a drive list: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        server.Status = c.status;
        WriteFile("options.ini", "[SecureOptions]\nAccurateRipServer=" + c.server + "\n");
        std::string out;
        ASSERT_EQ(Run({"offset", "search", "px-716", "--json"}, out), cliFailed) << out;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
        EXPECT_FALSE(doc.contains("entries")) << out;
        ASSERT_EQ(doc["messages"].toArray().size(), 1) << out;
        EXPECT_EQ(doc["messages"].toArray()[0].toString().toStdString().rfind(c.said, 0), 0u) << out;
    }
}

}  // namespace
