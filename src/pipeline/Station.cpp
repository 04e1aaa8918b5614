#include "Station.h"

#include "DesktopNotice.h"
#include "JobItems.h"
#include "RipVerify.h"

#include "AccurateRip.h"
#include "Ctdb.h"
#include "DiscScan.h"
#include "FileSystem.h"
#include "Global.h"
#include "MediaMonitor.h"
#include "MusicBrainz.h"
#include "OutputFormats.h"
#include "QueryCddb.h"
#include "akrip32Drives.h"
#include "rip.h"
#include "BackgroundFetch.h"
#include "EncoderPool.h"
#include "Tagging.h"
#include "JobItems.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <optional>
#include <filesystem>

namespace {

std::string Now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
}

// A command line's words as a POSIX shell splits them (blanks between words; '...' as it stands;
// "..." with \" \\ \$ \` escaped; a backslash outside quotes takes the next character), nothing
// else of a shell: the words are run as they are, so a disc's names put into them are never
// commands themselves.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, (end == std::string::npos ? line.size() : end) - i - 1);
            i = end == std::string::npos ? line.size() : end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && std::string("\"\\$`").find(line[i + 1]) != std::string::npos)
                    ++i;
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// "Artist – Album", or for a disc that failed before it was named (no audio, unreadable) "A disc
// in <drive>".
std::string TitleOf(const TStationDisc& disc)
{
    if (disc.Artist.empty())
        return "A disc in " + disc.Drive;
    return disc.Artist + " – " + disc.Album;
}

// A desktop notification of a disc done (org.freedesktop.Notifications), when a session bus is
// there; sent without waiting for an answer, so a desktop without a notification service costs
// nothing.
void NotifyDesktop(const TStationDisc& disc)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString summary = QString::fromStdString(TitleOf(disc) + ": " + disc.Result);
    notify << QStringLiteral("Sonvale") << 0u << QStringLiteral("media-optical-audio") << summary
           << QString::fromStdString(NotificationBody(disc.Note, disc.Folder)) << QStringList() << QVariantMap() << -1;
    notify.setAutoStartService(false);
    bus.send(notify);
}

// The table of contents as text (hex of its head and entries, the lead-out included), to look
// the disc up again once it is gone; and back (false for text that is no table).
std::string TocText(const TTOC& toc)
{
    const int entries = toc.LastTrack - toc.FirstTrack + 2;
    if (entries < 2 || entries > MaxTocEntries)
        return {};
    const std::size_t size = offsetof(TTOC, Tracks) + static_cast<std::size_t>(entries) * sizeof(TTOCTrack);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&toc);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool TocOfText(const std::string& text, TTOC& toc)
{
    toc = TTOC{};
    if (text.size() % 2 != 0 || text.size() / 2 > sizeof(TTOC) || text.size() / 2 < offsetof(TTOC, Tracks))
        return false;
    auto* bytes = reinterpret_cast<unsigned char*>(&toc);
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const std::string pair = text.substr(2 * i, 2);
        char* end = nullptr;
        bytes[i] = static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16));
        if (end != pair.c_str() + 2)
            return false;
    }
    const int entries = toc.LastTrack - toc.FirstTrack + 2;
    return entries >= 2 && text.size() / 2 == offsetof(TTOC, Tracks) + static_cast<std::size_t>(entries) * sizeof(TTOCTrack);
}

// Of several releases: the one whose barcode is the disc's catalogue number; else the one of
// fewest media (the album itself rather than a box set that holds it), the first of those. sure:
// whether there was nothing to choose without the user (one release, or the barcode's).
const TMbRelease& ChosenRelease(const std::vector<TMbRelease>& releases, const std::string& catalog, bool& sure)
{
    const auto digits = [](const std::string& s) {
        std::string d;
        for (const char c : s)
            if (c >= '0' && c <= '9')
                d += c;
        return d.empty() ? d : d.substr(d.find_first_not_of('0') == std::string::npos ? d.size() - 1 : d.find_first_not_of('0'));
    };
    const TMbRelease* chosen = &releases.front();
    for (const TMbRelease& r : releases)
        if (r.MediumCount > 0 && (chosen->MediumCount == 0 || r.MediumCount < chosen->MediumCount))
            chosen = &r;
    sure = releases.size() == 1;
    for (const TMbRelease& r : releases)
        if (!sure && !catalog.empty() && !r.Barcode.empty() && digits(r.Barcode) == digits(catalog)) {
            chosen = &r;
            sure = true;
        }
    return *chosen;
}

// Whether another disc of the history has these names (the discs of a set, discs of the same
// CD-TEXT): this one then gets its disc ID after the album, so that two discs never share a
// folder or a file.
bool NamesTaken(const std::vector<TStationDisc>& discs, const std::string& artist, const std::string& album,
                const std::string& accurateRipId)
{
    return std::any_of(discs.begin(), discs.end(), [&](const TStationDisc& d) {
        return d.Artist == artist && d.Album == album && d.AccurateRipId != accurateRipId && d.Result != "failed" &&
               d.Result != "skipped";
    });
}

// Whether folder holds the files of an earlier rip of this very disc that left no record (the
// station killed mid-rip): its first track's file, lossless, holds exactly as many samples as
// the disc's first track (two discs of the same names almost never agree to the sample). The rip
// then goes on in that folder, keeping and checking what was made.
bool HoldsThisDisc(const std::string& folder, const TTOC& toc, const std::vector<std::string>& titles,
                   const TCDInfo& info, const TJobSettings& settings, const std::string& tmpl)
{
    if (!TocIsUsable(toc) || TrackSectors(toc, 1).Data)
        return false;
    const TOutputFormat& first = FormatOfStored(settings.Common.OutputFormat);
    const std::string title = !titles.empty() && !titles[0].empty() ? titles[0] : "Track 01";
    const std::vector<TJobItem> named =
        NameJobItems(jkRipTracks, {TrackItemText(1, title)}, IncludeBackslash(settings.Common.OutputFolder), first,
                     TNaming{tmpl, info.Artist, info.Album, info.Year, settings.Naming.PortableNames, std::string(first.Key)});
    if (named.empty() || FolderOf(named.front().Output) != folder || IsLossyFile(named.front().Output))
        return false;
    if (std::error_code ec; !std::filesystem::is_regular_file(named.front().Output, ec))
        return false;
    std::string why;
    const int64_t samples = int64_t{TrackSectors(toc, 1).Length} * 588;
    return TrackResultOfFile(named.front().Output, samples, true, false, samples, why).has_value();
}

}  // namespace

// One drive of the station: its handle while a disc is worked on, the disc last seen, its job.
struct TStation::TDrive : public TRipView {
    TStation* Station = nullptr;
    int Position = 0;
    TCDRec Rec{};
    std::string Name;
    HCDROM Handle = 0;
    std::string LastKey;                 // the disc seen there last; "" an empty tray
    // Since when its disc's table cannot be read (none: it can, or no disc).
    std::optional<std::chrono::steady_clock::time_point> UnreadableSince;
    std::unique_ptr<TMp3EncodeProcess> Mp3;
    std::unique_ptr<TWMAEncodeProcess> Wma;
    std::unique_ptr<TRipJob> Job;
    // The disc being looked up in MusicBrainz, its table and CD-TEXT until then.
    std::unique_ptr<TBackgroundFetch<TMusicBrainzResult>> Lookup;
    TMusicBrainzResult Found;            // its answer
    // Then, when MusicBrainz names no release, CDDB: what it found, or why nothing.
    std::unique_ptr<TCddbLookup> Cddb;
    std::optional<TCddbFields> CddbFound;
    std::string CddbReason;
    TTOC Toc{};
    TDiscText Text;
    TStationDisc Disc;                   // the record of the disc being ripped
    TRipDisplay Shown;                   // what its job shows
    TDriveLock Lock;                     // held while the station watches the drive
    bool SaidInUse = false;              // that another process holds it, said once
    // A disc ripped again after an earlier rip with errors: that record; and the files of its
    // tracks not kept, moved aside (each with its name aside) so that the job reads them again.
    std::optional<TStationDisc> Earlier;
    std::vector<std::pair<std::string, std::string>> Aside;

    void DisplayChanged(const TRipDisplay& display) override { Shown = display; }
    void CloseJob() override
    {
        // Not from inside the job's own call: it is destroyed there.
        QTimer::singleShot(0, [station = Station, this] { station->Finished(*this); });
    }
    void Notice(const std::string& text) override { Station->m_say(Name + ": " + text); }
};

TStation::TStation(TStationOptions options, TJobSettings settings, Dialogs& dialogs,
                   std::function<void(const std::string&)> say)
    : m_options(std::move(options))
    , m_settings(std::move(settings))
    , m_dialogs(dialogs)
    , m_say(std::move(say))
    , m_history(m_options.HistoryPath.empty() ? DefaultStationHistoryPath() : m_options.HistoryPath)
    , m_encoders(std::make_shared<TEncoderPool>(m_options.Jobs))
    , m_started(Now())
{
    m_poll.setInterval(2000);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Look(); });
    m_answers.setInterval(50);
    QObject::connect(&m_answers, &QTimer::timeout, [this] {
        bool waiting = false;
        for (const std::unique_ptr<TDrive>& drive : m_drives) {
            if (drive->Lookup && drive->Lookup->TryGet())
                Looked(*drive);
            waiting = waiting || drive->Lookup;
        }
        if (m_naming && m_naming->TryGet()) {
            // The pass changed the file: the history here (the page's) is read again.
            m_naming.reset();
            std::string error;
            if (!m_history.Load(error))
                m_say(error);
        }
        waiting = waiting || m_naming;
        if (!waiting)
            m_answers.stop();
    });
}

TStation::~TStation()
{
    m_naming.reset();  // (its thread ends on its own)
    for (const std::unique_ptr<TDrive>& drive : m_drives) {
        drive->Job.reset();
        drive->Cddb.reset();
        if (drive->Handle != 0)
            CloseCDHandle(drive->Handle);
    }
}

bool TStation::Start(TMediaMonitor* monitor)
{
    std::string error;
    if (!m_history.Load(error))
        m_say(error);
    if (!m_history.Save(error)) {
        m_say(error);
        return false;
    }
    // What a station or rip killed before its end left anywhere in the output folder goes.
    if (const std::string removed = StalePartFilesText(RemoveStalePartFiles(m_settings.Common.OutputFolder, true));
        !removed.empty())
        m_say(removed);
    const TCDList list = DriveList();
    for (int p = 0; p < list.Num; ++p) {
        if (!m_options.Drives.empty() &&
            std::find(m_options.Drives.begin(), m_options.Drives.end(), p) == m_options.Drives.end())
            continue;
        auto drive = std::make_unique<TDrive>();
        drive->Station = this;
        drive->Position = p;
        drive->Rec = list.Cd[p];
        drive->Name = DriveDisplayName(list.Cd[p]);
        drive->Mp3 = std::make_unique<TMp3EncodeProcess>(m_dialogs);
        drive->Wma = std::make_unique<TWMAEncodeProcess>(m_dialogs);
        Hold(*drive);
        m_drives.push_back(std::move(drive));
    }
    if (m_drives.empty()) {
        m_say("No drive to watch.");
        return false;
    }
    // Every drive read by another process: nothing to do here.
    if (std::none_of(m_drives.begin(), m_drives.end(), [](const std::unique_ptr<TDrive>& d) { return d->Lock.Held(); }))
        return false;
    if (m_options.NamePending &&
        std::any_of(m_history.Discs().begin(), m_history.Discs().end(), [](const TStationDisc& d) { return d.Naming == "later"; })) {
        m_naming = std::make_unique<TBackgroundFetch<TNamingPass>>(
            [path = m_history.Path(), settings = m_settings, tmpl = m_options.Template, say = m_say](const std::atomic<bool>* cancel) {
                TStationHistory history(path);
                std::string error;
                history.Load(error);
                return NamePendingDiscs(history, settings, tmpl, say, cancel);
            });
        m_answers.start();
    }
    if (monitor) {
        QObject::connect(monitor, &TMediaMonitor::VolumeArrived, [this] { Look(); });
        QObject::connect(monitor, &TMediaMonitor::VolumeRemoved, [this] { Look(); });
    }
    m_poll.start();
    Look();
    return true;
}

void TStation::Look()
{
    if (m_stopping)
        return;
    for (const std::unique_ptr<TDrive>& drive : m_drives)
        if (!drive->Job && !drive->Lookup && !drive->Cddb && Hold(*drive))
            LookAt(*drive);
}

bool TStation::Hold(TDrive& drive)
{
    if (drive.Lock.Held())
        return true;
    TDriveHolder holder;
    std::string problem;
    if (drive.Lock.TryTake(AkripDriveIdentity(drive.Position), &holder, &problem)) {
        m_say("Watching drive " + std::to_string(drive.Position + 1) + ": " + drive.Name);
        drive.SaidInUse = false;
        return true;
    }
    if (!drive.SaidInUse)
        m_say(problem.empty() ? DriveInUseText(drive.Position + 1, holder) : problem);
    drive.SaidInUse = true;
    return false;
}

void TStation::LookAt(TDrive& drive)
{
    const TGetCDHand request = HandleRequest(drive.Rec);
    drive.Handle = GetCDHandle(&request);
    TTOC toc{};
    if (drive.Handle == 0 || !ReadMsfToc(drive.Handle, toc)) {
        // A disc whose table cannot be read: reported and ejected (once, when it stays in). Not
        // at the first look: a disc spinning up, an image still being copied in, is read later.
        const auto now = std::chrono::steady_clock::now();
        if (drive.Handle != 0 && AkripUnreadableDisc(drive.Handle)) {
            const std::string problem = AkripDriveProblem(drive.Handle);
            if (!drive.UnreadableSince)
                drive.UnreadableSince = now;
            if ("unreadable: " + problem != drive.LastKey && now - *drive.UnreadableSince >= std::chrono::seconds(3)) {
                drive.UnreadableSince.reset();
                drive.LastKey = "unreadable: " + problem;
                TStationDisc disc;
                disc.Drive = drive.Name;
                disc.Start = Now();
                disc.Result = "failed";
                disc.Note = "unreadable: " + problem;
                Record(drive, std::move(disc), true);
                return;
            }
        } else {
            drive.UnreadableSince.reset();
            drive.LastKey.clear();  // no disc: the next one is new
        }
        if (drive.Handle != 0)
            CloseCDHandle(drive.Handle);
        drive.Handle = 0;
        return;
    }
    drive.UnreadableSince.reset();
    const std::string key = DiscKeyOfToc(toc) + "-" + AccurateRipDiscId(toc).Text();
    if (key == drive.LastKey) {  // the disc already worked on, still there
        CloseCDHandle(drive.Handle);
        drive.Handle = 0;
        return;
    }
    drive.LastKey = key;
    TStationDisc disc;
    disc.Drive = drive.Name;
    disc.Start = Now();
    disc.MusicBrainzId = MusicBrainzDiscId(toc);
    disc.CtdbId = CtdbTocId(toc);
    disc.AccurateRipId = AccurateRipDiscId(toc).Text();
    if (!IsAudioDisc(toc)) {
        disc.Result = "failed";
        disc.Note = "no audio on the disc";
        Record(drive, std::move(disc), true);
        return;
    }
    if (const TStationDisc* before = m_history.RippedBefore(disc.MusicBrainzId, disc.CtdbId, disc.AccurateRipId);
        before && !m_options.Again) {
        disc.Result = "skipped";
        disc.Artist = before->Artist;
        disc.Album = before->Album;
        disc.Folder = before->Folder;
        disc.Note = "ripped before (record " + before->Id + "): not ripped again";
        Record(drive, std::move(disc), true);
        return;
    }
    // Ripped with errors before: ripped again, its accurate tracks kept (and checked by the job),
    // the others read again.
    drive.Earlier.reset();
    if (const TStationDisc* earlier = m_history.RippedWithErrors(disc.MusicBrainzId, disc.CtdbId, disc.AccurateRipId);
        earlier && !m_options.Again)
        drive.Earlier = *earlier;
    disc.Toc = TocText(toc);
    // Its names: MusicBrainz's (asked on a thread of its own), else its CD-TEXT, else its disc ID.
    drive.Disc = disc;
    drive.Toc = toc;
    drive.Text = TDiscText{};
    if (!AkripReadDiscText(drive.Handle, drive.Text))
        drive.Text = TDiscText{};
    drive.Lookup = std::make_unique<TBackgroundFetch<TMusicBrainzResult>>(
        [options = m_settings.MusicBrainz, toc](const std::atomic<bool>* cancel) {
            return LookupMusicBrainz(options, toc, cancel);
        });
    m_say(drive.Name + ": looking the disc up");
    m_answers.start();
}

void TStation::Looked(TDrive& drive)
{
    drive.Found = drive.Lookup->Wait();
    drive.Lookup.reset();
    drive.CddbFound.reset();
    drive.CddbReason.clear();
    if (m_stopping || !drive.Found.Releases.empty())
        return Rip(drive);
    // MusicBrainz names no release: CDDB, through the drive library (its server is [QueryCDDB]'s).
    m_say(drive.Name + ": " + drive.Found.Reason + " Asking CDDB.");
    drive.Cddb = std::make_unique<TCddbLookup>(drive.Toc.FirstTrack, drive.Toc.LastTrack, drive.Handle);
    TDrive* d = &drive;
    // (Not from inside the lookup's own call: it is destroyed there.)
    const auto over = [this, d] {
        QTimer::singleShot(0, &m_poll, [this, d] {
            if (d->Cddb) {
                d->Cddb.reset();
                Rip(*d);
            }
        });
    };
    drive.Cddb->OnApply = [d](const TCddbFields& fields) {
        if (fields.HasTitles || fields.Artist || fields.Album)
            d->CddbFound = fields;
    };
    drive.Cddb->OnNoMatch = [d, over] {
        d->CddbReason = d->Cddb->NoMatchReason();
        over();
    };
    drive.Cddb->OnOver = over;
    drive.Cddb->Start();
}

void TStation::Rip(TDrive& drive)
{
    if (m_stopping) {
        CloseCDHandle(drive.Handle);
        drive.Handle = 0;
        CheckStopped();
        return;
    }
    const TMusicBrainzResult& found = drive.Found;
    TStationDisc disc = drive.Disc;
    // Nobody could be asked (the network is down): ripped all the same under its CD-TEXT or disc
    // ID, and named when the network is back (NamePendingDiscs). A service that answered that it
    // does not know the disc is no reason to wait: the disc keeps those names.
    if (found.Down && !drive.CddbFound && drive.CddbReason != CddbFailureReason(ALERR_NOERROR)) {
        disc.Naming = "later";
        disc.Note = "named later: " + found.Reason + (drive.CddbReason.empty() ? "" : " " + drive.CddbReason);
    }
    const TTOC& toc = drive.Toc;
    const TDiscText& text = drive.Text;
    TJobSettings settings = m_settings;
    TCDInfo& info = settings.Disc;
    info = TCDInfo{};
    info.Artist = text.Performer;
    info.Album = text.Title;
    std::vector<std::string> titles = text.TrackTitles;
    if (!found.Releases.empty()) {
        // (The user is told to check when there were several.)
        bool sure = false;
        const TMbRelease* chosen = &ChosenRelease(found.Releases, text.Catalog, sure);
        const TCddbFields fields = MusicBrainzFields(*chosen);
        info.Artist = fields.Artist.value_or(info.Artist);
        info.Album = fields.Album.value_or(info.Album);
        info.Year = fields.Year.value_or("");
        info.MusicBrainzRelease = fields.MusicBrainzRelease.value_or("");
        if (fields.HasTitles)
            titles = fields.Titles;
        disc.Release = ReleaseSummary(*chosen);
        if (!sure)
            disc.Note = "release chosen without you: check";
    } else if (drive.CddbFound) {
        const TCddbFields& fields = *drive.CddbFound;
        info.Artist = fields.Artist.value_or(info.Artist);
        info.Album = fields.Album.value_or(info.Album);
        info.Year = fields.Year.value_or("");
        if (fields.HasTitles)
            titles = fields.Titles;
        disc.Release = "CDDB";
    }
    // (An ID of the disc for its names: MusicBrainz's, else CTDB's, else AccurateRip's.)
    const std::string id = !disc.MusicBrainzId.empty() ? disc.MusicBrainzId
                           : !disc.CtdbId.empty()      ? disc.CtdbId
                                                       : disc.AccurateRipId;
    if (info.Album.empty())
        info.Album = id;
    if (info.Artist.empty())
        info.Artist = "Unknown Artist";
    // Another disc of the same names (the discs of a set, discs whose CD-TEXT says the same) gets
    // its disc ID after the album: two discs never share a folder or a file.
    // Another station may be choosing at the same moment: the choice is made under the history's
    // lock, and the folder it names made before the lock goes. A folder there already is taken
    // unless an earlier rip of this disc made it.
    std::string tmpl = m_options.Template;
    if (!settings.AlsoFormats.empty() && tmpl.find("%format%") == std::string::npos)
        tmpl = "%format%/" + tmpl;
    const TOutputFormat& first = FormatOfStored(settings.Common.OutputFormat);
    const auto albumFolder = [&] {
        const std::vector<TJobItem> named =
            NameJobItems(jkRipTracks, {TrackItemText(1, "x")}, IncludeBackslash(settings.Common.OutputFolder), first,
                         TNaming{tmpl, info.Artist, info.Album, info.Year, settings.Naming.PortableNames, std::string(first.Key)});
        return named.empty() ? std::string() : FolderOf(named.front().Output);
    };
    m_history.WithLock([&](const std::vector<TStationDisc>& discs) {
        bool taken = NamesTaken(discs, info.Artist, info.Album, disc.AccurateRipId);
        for (const std::unique_ptr<TDrive>& d : m_drives)
            taken = taken || (d->Job && NamesTaken({d->Disc}, info.Artist, info.Album, disc.AccurateRipId));
        const std::string folder = albumFolder();
        if (std::error_code ec; !taken && !folder.empty() && std::filesystem::exists(folder, ec))
            taken = std::none_of(discs.begin(), discs.end(), [&](const TStationDisc& d) {
                        return d.AccurateRipId == disc.AccurateRipId && d.Folder == folder;
                    }) &&
                    !HoldsThisDisc(folder, toc, titles, info, settings, tmpl);
        if (taken)
            info.Album += " (" + id + ")";
        std::error_code ec;
        std::filesystem::create_directories(albumFolder(), ec);
    });
    std::vector<std::string> items;
    const int count = toc.LastTrack - toc.FirstTrack + 1;
    for (int p = 1; p <= count; ++p) {
        if (TrackSectors(toc, p).Data)
            continue;
        const auto i = static_cast<std::size_t>(p - 1);
        std::string title = i < titles.size() && !titles[i].empty() ? titles[i] : "Track " + TwoDigits(p);
        info.Tracks[static_cast<std::size_t>(p)] = title;
        items.push_back(TrackItemText(p, title));
    }
    info.TrackNumber = count;
    settings.Secure.SecureMode = true;
    settings.Secure.BurstFirst = true;
    settings.Secure.Image = false;
    settings.Naming.Template = m_options.Template;
    // --jobs encoders over all the drives: each job may use them all while the others need none.
    settings.Encoders = m_options.Jobs;
    settings.Pool = m_encoders;
    settings.Unattended = true;
    disc.Artist = info.Artist;
    disc.Album = info.Album;
    disc.Formats.push_back(std::string(FormatOfStored(settings.Common.OutputFormat).Key));
    for (const int32_t f : settings.AlsoFormats)
        disc.Formats.push_back(std::string(FormatOfStored(f).Key));
    disc.Output = IncludeBackslash(settings.Common.OutputFolder);
    disc.Result = "ripping";
    drive.Disc = disc;
    m_say(drive.Name + ": ripping " + info.Artist + " - " + info.Album);
    // Ripped with errors before: the files of the tracks not kept are moved aside, so that the job
    // reads those tracks again and keeps the others; each goes back if its track fails again.
    drive.Aside.clear();
    if (drive.Earlier) {
        std::vector<int> again;
        for (const TStationTrack& t : drive.Earlier->Tracks)
            if (!TrackKeptOnRerip(t))
                again.push_back(t.Number);
        for (const std::string& file : FilesToReadAgain(*drive.Earlier)) {
            const std::string aside = FolderOf(file) + "." + FileNameOf(file) + ".earlier";
            if (std::error_code ec; std::filesystem::is_regular_file(file, ec) &&
                                    (std::filesystem::rename(file, aside, ec), !ec))
                drive.Aside.emplace_back(file, aside);
        }
        std::string numbers;
        for (const int n : again)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
        drive.Disc.Note = (drive.Disc.Note.empty() ? "" : drive.Disc.Note + "; ") + "ripped again after record " +
                          drive.Earlier->Id + (numbers.empty() ? std::string() : ": tracks " + numbers + " read again");
        m_say(drive.Name + ": " + drive.Disc.Note);
    }
    drive.Job = std::make_unique<TRipJob>(drive, m_dialogs, *drive.Mp3, *drive.Wma, jkRipTracks, drive.Handle,
                                          std::move(items), std::move(settings));
    try {
        drive.Job->Start();
    } catch (const std::exception& e) {
        m_say(drive.Name + ": " + e.what());
        Finished(drive);
    }
}

void TStation::Finished(TDrive& drive)
{
    if (!drive.Job)
        return;
    TStationDisc disc = drive.Disc;
    const TRipLog& log = drive.Job->SecureRecord();
    disc.Log = log.Path;
    if (!log.Path.empty() && log.Path.size() > 4) {
        const std::string cue = log.Path.substr(0, log.Path.size() - 4) + ".cue";
        if (std::error_code ec; std::filesystem::exists(cue, ec))
            disc.Cue = cue;
    }
    // Each track: its worst outcome over the formats, and its verdicts.
    int failed = 0, done = 0;
    std::vector<std::string> folders;
    // A track of the earlier rip kept: its file was there, accurate, and the job left it (or
    // checked it): done, with its earlier verdicts unless the job gave new ones.
    const auto kept = [&](int number, const std::string& output) -> const TStationTrack* {
        if (!drive.Earlier)
            return nullptr;
        for (const TStationTrack& t : drive.Earlier->Tracks)
            if (t.Number == number && TrackKeptOnRerip(t) && std::find(t.Files.begin(), t.Files.end(), output) != t.Files.end())
                if (std::error_code ec; std::filesystem::is_regular_file(output, ec))
                    return &t;
        return nullptr;
    };
    // A file the job kept from an earlier rip of this disc (a station killed mid-rip, the disc put
    // in again) that it found to be the track, or could not check (a lossy one): done as well.
    const auto keptByJob = [&log](int number, const std::string& output) {
        for (const TRipLogTrack& l : log.Tracks)
            if (l.Number == number && !l.Kept.empty())
                if (std::error_code ec; !l.KeptWrong && std::filesystem::is_regular_file(output, ec))
                    return true;
        return false;
    };
    for (const TItemOutcome& outcome : drive.Job->Outcomes()) {
        const int number = std::atoi(outcome.Item.substr(0, 2).c_str());
        std::string result = outcome.Result;
        if (result == "skipped" && (kept(number, outcome.Output) || keptByJob(number, outcome.Output)))
            result = "done";
        auto it = std::find_if(disc.Tracks.begin(), disc.Tracks.end(), [&](const TStationTrack& t) { return t.Number == number; });
        if (it == disc.Tracks.end()) {
            disc.Tracks.push_back({number, result, "", "", {}});
            it = disc.Tracks.end() - 1;
        } else if (result != "done") {
            it->Result = result;
        }
        if (result == "done") {
            folders.push_back(FolderOf(outcome.Output));
            it->Files.push_back(outcome.Output);
        }
    }
    for (TStationTrack& t : disc.Tracks) {
        for (const TRipLogTrack& l : log.Tracks)
            if (l.Number == t.Number) {
                t.AccurateRip = l.AccurateRip;
                t.Ctdb = l.Ctdb;
            }
        if (const TStationTrack* earlier = t.Files.empty() ? nullptr : kept(t.Number, t.Files.front());
            earlier && t.AccurateRip.empty() && t.Ctdb.empty()) {
            t.AccurateRip = earlier->AccurateRip;
            t.Ctdb = earlier->Ctdb;
        }
        (t.Result == "done" ? done : failed) += 1;
    }
    // The files moved aside: gone when their track was read again, else back in their place.
    for (const auto& [file, aside] : drive.Aside) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec))
            std::filesystem::remove(aside, ec);
        else
            std::filesystem::rename(aside, file, ec);
    }
    drive.Aside.clear();
    // (A track read again that failed again has its earlier file still: the next rip reads it again.)
    if (drive.Earlier)
        for (TStationTrack& t : disc.Tracks)
            for (const TStationTrack& e : drive.Earlier->Tracks)
                if (e.Number == t.Number && t.Files.empty())
                    for (const std::string& f : e.Files)
                        if (std::error_code ec; std::filesystem::exists(f, ec))
                            t.Files.push_back(f);
    drive.Earlier.reset();
    if (!folders.empty())
        disc.Folder = folders.front();
    // The album's cover, fetched into its folder (the first format's) or put there before.
    if (!disc.Folder.empty())
        if (const std::optional<TCoverArt> cover = FindCoverArt(disc.Folder, nullptr))
            disc.Cover = cover->Path;
    const bool stopped = m_stopping;
    disc.Result = stopped ? "stopped" : failed == 0 && done > 0 ? "ripped" : done > 0 ? "ripped with errors" : "failed";
    // What went wrong, said in the record (the page, the history, OnDisc): not just "with errors".
    if (disc.Result != "ripped")
        if (const std::string problems = RipLogProblems(log); !problems.empty())
            disc.Note += (disc.Note.empty() ? "" : "; ") + problems;
    drive.Job.reset();
    Record(drive, std::move(disc), !stopped);
    CheckStopped();
}

void TStation::Record(TDrive& drive, TStationDisc disc, bool eject)
{
    disc.End = Now();
    if (disc.Album.empty() && drive.Handle != 0) {  // failed before it was named: what it is known by
        TDiscText text;
        const std::shared_ptr<TDriveBackend> backend = AkripDrive(drive.Handle);
        disc.Album = UnnamedDiscName(disc, AkripReadDiscText(drive.Handle, text) ? text.Title : std::string(),
                                     backend ? backend->DiscImage() : std::string());
    }
    m_say(drive.Name + ": " + TitleOf(disc) + ": " + disc.Result + (disc.Note.empty() ? std::string() : " (" + disc.Note + ")"));
    std::string error;
    const std::size_t at = m_history.Append(std::move(disc), error);
    if (!error.empty())
        m_say(error);
    RunOnDisc(m_history.Discs()[at]);
    NotifyDesktop(m_history.Discs()[at]);
    if (drive.Handle != 0) {
        // A tray that stays shut (locked, a drive that cannot eject) is said: the disc is
        // still the one seen, and the next is looked for once it is taken out.
        if (eject && m_options.Eject && AkripEject(drive.Handle) != 1)
            m_say(WithDriveProblem(drive.Name + ": the disc could not be ejected; take it out.", drive.Handle));
        CloseCDHandle(drive.Handle);
        drive.Handle = 0;
    }
}

void TStation::RunOnDisc(const TStationDisc& disc)
{
    if (m_options.OnDisc.empty())
        return;
    QStringList words;
    for (const std::string& word : SplitWords(m_options.OnDisc))
        words << QString::fromStdString(word);
    if (words.isEmpty())
        return;
    const std::vector<std::pair<QString, std::string>> fields = {{QStringLiteral("%log%"), disc.Log},
                                                                {QStringLiteral("%folder%"), disc.Folder},
                                                                {QStringLiteral("%result%"), disc.Result},
                                                                {QStringLiteral("%artist%"), disc.Artist},
                                                                {QStringLiteral("%album%"), disc.Album}};
    for (QString& word : words)
        for (const auto& [field, value] : fields)
            word.replace(field, QString::fromStdString(value));
    const QString program = words.takeFirst();
    if (!QProcess::startDetached(program, words))
        m_say("Cannot run " + program.toStdString() + " ([Station] OnDisc).");
}

void TStation::Stop(std::function<void()> done)
{
    m_stopping = true;
    m_stopped = std::move(done);
    m_poll.stop();
    for (const std::unique_ptr<TDrive>& drive : m_drives) {
        if (drive->Cddb) {
            drive->Cddb->Abandon();
            drive->Cddb.reset();
            CloseCDHandle(drive->Handle);
            drive->Handle = 0;
        }
        if (drive->Job)
            drive->Job->btStopClick();
    }
    CheckStopped();
}

void TStation::CheckStopped()
{
    if (!m_stopping || !m_stopped)
        return;
    if (std::any_of(m_drives.begin(), m_drives.end(), [](const std::unique_ptr<TDrive>& d) { return d->Job != nullptr; }))
        return;
    auto done = std::move(m_stopped);
    m_stopped = nullptr;
    done();
}

QJsonObject TStation::Status() const
{
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QJsonArray drives;
    for (const std::unique_ptr<TDrive>& drive : m_drives) {
        QJsonObject d{{"number", drive->Position + 1}, {"name", q(drive->Name)}};
        const bool lookup = drive->Lookup || drive->Cddb;
        d["state"] = drive->Job ? (m_stopping ? "stopping" : "ripping") : lookup ? "looking up" : "idle";
        if (drive->Job || lookup) {
            d["artist"] = q(drive->Disc.Artist);
            d["album"] = q(drive->Disc.Album);
            d["since"] = q(drive->Disc.Start);
            d["formats"] = QJsonArray::fromStringList([&] {
                QStringList formats;
                for (const std::string& f : drive->Disc.Formats)
                    formats << q(f);
                return formats;
            }());
        }
        if (drive->Job) {
            const TRipDisplay& shown = drive->Shown;
            d["stage"] = q(shown.Stage);
            d["caption"] = q(shown.Caption);
            d["encoding"] = q(shown.EncodingShown ? shown.Encoding : std::string());
            d["percent"] = shown.Bar;
            d["elapsed"] = q(shown.Elapsed);
            d["left"] = q(shown.Estimated);
        }
        drives.append(d);
    }
    return {{"started", q(m_started)},
            {"stopping", m_stopping},
            {"encoders", m_options.Jobs},
            {"discs", static_cast<int>(m_history.Discs().size())},
            {"drives", drives}};
}

namespace {

// A cue sheet's quoted field (as CueSheet writes them: no way to escape a quote or a line break).
std::string CueQuoted(std::string text)
{
    for (char& c : text)
        c = c == '"' ? '\'' : c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    return "\"" + text + "\"";
}

// path relative to folder (given with its trailing "/"), or none when it lies elsewhere.
std::optional<std::string> RelativeTo(const std::string& path, const std::string& folder)
{
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0)
        return path.substr(folder.size());
    return std::nullopt;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes folder and the folders above it, up to root (not itself), while they are empty.
void RemoveEmptyFolders(std::string folder, const std::string& root)
{
    while (folder.size() > root.size() && IsBelow(folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder,
                                                  root.back() == '/' ? root.substr(0, root.size() - 1) : root)) {
        std::error_code ec;
        if (!std::filesystem::is_empty(folder, ec) || ec || !std::filesystem::remove(folder, ec))
            return;
        folder = FolderOf(folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder);
    }
}

}  // namespace

std::string RenamedCueSheet(const std::string& text, const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& artist, const std::string& album,
                            const std::vector<std::pair<int, std::string>>& titles)
{
    std::string out;
    int track = 0;  // 0: the disc's lines, before the first TRACK
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.pop_back();
        const std::size_t at = line.find_first_not_of(" \t");
        const std::string indent = line.substr(0, at == std::string::npos ? line.size() : at);
        const std::string body = at == std::string::npos ? std::string() : line.substr(at);
        if (body.starts_with("FILE \"")) {
            const std::size_t close = body.rfind('"');
            const std::string name = body.substr(6, close > 6 ? close - 6 : 0);
            for (const auto& [from, to] : files)
                if (name == from)
                    line = indent + "FILE " + CueQuoted(to) + body.substr(close + 1);
        } else if (body.starts_with("TRACK ")) {
            track = std::atoi(body.c_str() + 6);
        } else if (body.starts_with("PERFORMER ")) {
            line = indent + "PERFORMER " + CueQuoted(artist);
        } else if (body.starts_with("TITLE ")) {
            if (track == 0)
                line = indent + "TITLE " + CueQuoted(album);
            for (const auto& [number, title] : titles)
                if (track != 0 && number == track)
                    line = indent + "TITLE " + CueQuoted(title);
        }
        out += line + (cr ? "\r\n" : "\n");
    }
    return out;
}

TNamingPass NamePendingDiscs(TStationHistory& history, const TJobSettings& settings, const std::string& tmpl,
                             const std::function<void(const std::string&)>& say, const std::atomic<bool>* cancel)
{
    TNamingPass pass;
    std::vector<TStationDisc> waiting;
    for (const TStationDisc& d : history.Discs())
        if (d.Naming == "later")
            waiting.push_back(d);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const TStationDisc& disc = waiting[i];
        TTOC toc{};
        if ((cancel && *cancel) || !TocOfText(disc.Toc, toc)) {
            pass.Waiting += 1;
            continue;
        }
        const TMusicBrainzResult found = LookupMusicBrainz(settings.MusicBrainz, toc, cancel);
        if (found.Down) {
            // Still no network: the others need not be tried now.
            pass.Waiting += static_cast<int>(waiting.size() - i);
            say("Naming later: " + found.Reason + " " + std::to_string(waiting.size() - i) +
                " disc(s) wait for their names.");
            break;
        }
        std::string error;
        const std::string title = TitleOf(disc);
        if (found.Releases.empty()) {
            // Known to no one: its names stay (as a disc the service did not know at its rip).
            history.Change(
                disc.Id,
                [&](TStationDisc& d) {
                    d.Naming = "named";
                    d.Note = "named later: " + found.Reason + " Its names stay.";
                },
                error);
            say("Record " + disc.Id + " (" + title + "): " + found.Reason + " Its names stay.");
            pass.Named += 1;
            continue;
        }
        bool sure = false;
        const TMbRelease& chosen = ChosenRelease(found.Releases, "", sure);
        const TCddbFields fields = MusicBrainzFields(chosen);
        const std::string artist = fields.Artist.value_or(disc.Artist);
        std::string album = fields.Album.value_or(disc.Album);
        const std::string year = fields.Year.value_or("");
        const std::string suffix = " (" + (!disc.MusicBrainzId.empty() ? disc.MusicBrainzId : disc.AccurateRipId) + ")";
        if (NamesTaken(history.Discs(), artist, album, disc.AccurateRipId))
            album += suffix;
        // Each file's new place: the rip's naming, with the names found.
        std::string naming = tmpl;
        if (disc.Formats.size() > 1 && naming.find("%format%") == std::string::npos)
            naming = "%format%/" + naming;
        std::vector<std::pair<int, std::string>> titles;
        std::vector<std::string> items;
        for (const TStationTrack& t : disc.Tracks) {
            const auto k = static_cast<std::size_t>(t.Number - 1);
            titles.emplace_back(t.Number, fields.HasTitles && k < fields.Titles.size() && !fields.Titles[k].empty()
                                              ? fields.Titles[k]
                                              : "Track " + TwoDigits(t.Number));
            items.push_back(TrackItemText(t.Number, titles.back().second));
        }
        struct TMove {
            std::string From, To, Title;
            TTagFamily Tags;
        };
        std::vector<TMove> moves;
        const auto plan = [&] {
            moves.clear();
            for (const std::string& key : disc.Formats) {
                const TOutputFormat* format = FormatOfKey(key);
                if (!format)
                    continue;
                const std::vector<TJobItem> named =
                    NameJobItems(jkRipTracks, items, disc.Output, *format,
                                 TNaming{naming, artist, album, year, settings.Naming.PortableNames, key});
                for (std::size_t k = 0; k < disc.Tracks.size() && k < named.size(); ++k)
                    for (const std::string& file : disc.Tracks[k].Files)
                        if (file.ends_with(format->Extension))
                            moves.push_back({file, named[k].Output, titles[k].second, format->Tags});
            }
        };
        plan();
        // A folder of those names there already (another rip's, the user's) is not written into.
        if (std::any_of(moves.begin(), moves.end(), [](const TMove& m) {
                std::error_code ec;
                return FolderOf(m.To) != FolderOf(m.From) && std::filesystem::exists(FolderOf(m.To), ec);
            }) &&
            !album.ends_with(suffix)) {
            album += suffix;
            plan();
        }
        // A folder the user changed since the rip (a file added, removed or renamed) is theirs now.
        std::set<std::string> expected, folders;
        for (const TMove& m : moves) {
            expected.insert(m.From);
            folders.insert(FolderOf(m.From));
        }
        for (const std::string* f : {&disc.Log, &disc.Cue, &disc.Cover})
            if (!f->empty())
                expected.insert(*f);
        std::string changed;
        for (const std::string& folder : folders) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (!expected.contains(it->path().string()))
                    changed = folder;
            for (const std::string& f : expected)
                if (FolderOf(f) == folder && !std::filesystem::exists(f, ec))
                    changed = folder;
            if (ec)
                changed = folder;
        }
        if (moves.empty() || !changed.empty()) {
            const std::string why = changed.empty() ? "its files are not known" : changed + " was changed since the rip";
            history.Change(
                disc.Id,
                [&](TStationDisc& d) {
                    d.Naming = "left";
                    d.Note = "named later: " + why + ", so it is left as it is (MusicBrainz names it " + artist +
                             " – " + album + ")";
                },
                error);
            say("Record " + disc.Id + " (" + title + "): " + why + ": left as it is; MusicBrainz names it " + artist +
                " – " + album + ".");
            pass.Left += 1;
            continue;
        }
        // The files moved and re-tagged; the log (as it is), cue sheet and cover follow to the
        // folder its track files go to.
        std::map<std::string, std::string> folderTo;  // old folder -> new
        std::string problems;
        for (const TMove& m : moves) {
            folderTo.emplace(FolderOf(m.From), FolderOf(m.To));
            std::error_code ec;
            std::filesystem::create_directories(FolderOf(m.To), ec);
            if (m.From != m.To && (std::filesystem::exists(m.To, ec) || (std::filesystem::rename(m.From, m.To, ec), ec))) {
                problems += " Cannot move " + m.From + " to " + m.To + ".";
                continue;
            }
            if (m.Tags != TTagFamily::None) {
                const std::string tagged = SetTagFields(m.To, m.Tags,
                                                        {{"TITLE", m.Title},
                                                         {"ARTIST", artist},
                                                         {"ALBUM", album},
                                                         {"DATE", year},
                                                         {"MUSICBRAINZ_ALBUMID", fields.MusicBrainzRelease.value_or("")}});
                if (!tagged.empty())
                    problems += " " + tagged;
            }
        }
        const auto follow = [&](const std::string& path) {
            const auto to = folderTo.find(FolderOf(path));
            return path.empty() || to == folderTo.end() ? path : to->second + FileNameOf(path);
        };
        const std::string log = follow(disc.Log), cue = follow(disc.Cue), cover = follow(disc.Cover);
        std::error_code ec;
        if (log != disc.Log)
            std::filesystem::rename(disc.Log, log, ec);
        if (cover != disc.Cover)
            std::filesystem::rename(disc.Cover, cover, ec);
        if (cue != disc.Cue) {
            std::vector<std::pair<std::string, std::string>> names;
            for (const TMove& m : moves)
                if (const auto from = RelativeTo(m.From, FolderOf(disc.Cue)), to = RelativeTo(m.To, FolderOf(cue)); from && to)
                    names.emplace_back(*from, *to);
            if (WriteFileWhole(cue, RenamedCueSheet(ReadWhole(disc.Cue), names, artist, album, titles)))
                std::filesystem::remove(disc.Cue, ec);
        }
        for (const auto& [from, to] : folderTo)
            if (from != to)
                RemoveEmptyFolders(from, disc.Output);
        const std::string now = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
        history.Change(
            disc.Id,
            [&](TStationDisc& d) {
                d.Artist = artist;
                d.Album = album;
                d.Release = ReleaseSummary(chosen);
                d.Folder = follow(d.Folder);
                d.Log = log;
                d.Cue = cue;
                d.Cover = cover;
                for (TStationTrack& t : d.Tracks)
                    for (std::string& f : t.Files)
                        for (const TMove& m : moves)
                            if (f == m.From)
                                f = m.To;
                d.Naming = "named";
                d.Note = "named later (" + now + ")" + (sure ? "" : "; release chosen without you: check") + problems;
            },
            error);
        if (!error.empty())
            say(error);
        say("Record " + disc.Id + " named: " + artist + " – " + album + (problems.empty() ? "" : " (" + problems.substr(1) + ")"));
        pass.Named += 1;
    }
    return pass;
}
