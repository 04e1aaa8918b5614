#include "Station.h"

#include "DesktopNotice.h"
#include "JobItems.h"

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

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>
#include <chrono>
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
        if (!waiting)
            m_answers.stop();
    });
}

TStation::~TStation()
{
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
        m_say("Watching drive " + std::to_string(p + 1) + ": " + drive->Name);
        m_drives.push_back(std::move(drive));
    }
    if (m_drives.empty()) {
        m_say("No drive to watch.");
        return false;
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
        if (!drive->Job && !drive->Lookup && !drive->Cddb)
            LookAt(*drive);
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
    // Nobody could be asked (the network is down): put in again later, it is named then.
    if (found.Down && !drive.CddbFound && drive.CddbReason != CddbFailureReason(ALERR_NOERROR)) {
        disc.Result = "failed";
        disc.Note = "lookup down: " + found.Reason + " " + drive.CddbReason +
                    " Put the disc in again when the network is back.";
        Record(drive, std::move(disc), true);
        return;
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
        // The release whose barcode is the disc's catalogue number, else the first (and the user
        // is told to check when there were several).
        const auto digits = [](const std::string& s) {
            std::string d;
            for (const char c : s)
                if (c >= '0' && c <= '9')
                    d += c;
            return d.empty() ? d : d.substr(d.find_first_not_of('0') == std::string::npos ? d.size() - 1 : d.find_first_not_of('0'));
        };
        // Of several: the one whose barcode is the disc's catalogue number; else the one of fewest
        // media (the album itself rather than a box set that holds it), the first of those.
        const TMbRelease* chosen = &found.Releases.front();
        for (const TMbRelease& r : found.Releases)
            if (r.MediumCount > 0 && (chosen->MediumCount == 0 || r.MediumCount < chosen->MediumCount))
                chosen = &r;
        bool sure = found.Releases.size() == 1;
        for (const TMbRelease& r : found.Releases)
            if (!sure && !text.Catalog.empty() && !r.Barcode.empty() && digits(r.Barcode) == digits(text.Catalog)) {
                chosen = &r;
                sure = true;
            }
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
    const auto other = [&](const TStationDisc& d) {
        return d.Artist == info.Artist && d.Album == info.Album && d.AccurateRipId != disc.AccurateRipId &&
               d.Result != "failed" && d.Result != "skipped";
    };
    bool taken = std::any_of(m_history.Discs().begin(), m_history.Discs().end(), other);
    for (const std::unique_ptr<TDrive>& d : m_drives)
        taken = taken || (d->Job && other(d->Disc));
    if (taken)
        info.Album += " (" + id + ")";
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
    disc.Result = "ripping";
    drive.Disc = disc;
    m_say(drive.Name + ": ripping " + info.Artist + " - " + info.Album);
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
    for (const TItemOutcome& outcome : drive.Job->Outcomes()) {
        const int number = std::atoi(outcome.Item.substr(0, 2).c_str());
        auto it = std::find_if(disc.Tracks.begin(), disc.Tracks.end(), [&](const TStationTrack& t) { return t.Number == number; });
        if (it == disc.Tracks.end()) {
            disc.Tracks.push_back({number, outcome.Result, "", ""});
            it = disc.Tracks.end() - 1;
        } else if (outcome.Result != "done") {
            it->Result = outcome.Result;
        }
        if (outcome.Result == "done")
            folders.push_back(FolderOf(outcome.Output));
    }
    for (TStationTrack& t : disc.Tracks) {
        for (const TRipLogTrack& l : log.Tracks)
            if (l.Number == t.Number) {
                t.AccurateRip = l.AccurateRip;
                t.Ctdb = l.Ctdb;
            }
        (t.Result == "done" ? done : failed) += 1;
    }
    if (!folders.empty())
        disc.Folder = folders.front();
    // The album's cover, fetched into its folder (the first format's) or put there before.
    if (!disc.Folder.empty())
        if (const std::optional<TCoverArt> cover = FindCoverArt(disc.Folder, nullptr))
            disc.Cover = cover->Path;
    const bool stopped = m_stopping;
    disc.Result = stopped ? "stopped" : failed == 0 && done > 0 ? "ripped" : done > 0 ? "ripped with errors" : "failed";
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
    const std::size_t at = m_history.Add(std::move(disc));
    std::string error;
    if (!m_history.Save(error))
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
