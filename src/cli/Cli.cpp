#include "Cli.h"

#include "CliArgs.h"
#include "Ctdb.h"
#include "DiscScan.h"
#include "DriveOffsetList.h"
#include "OffsetSearch.h"
#include "Global.h"
#include "JobItems.h"
#include "GlobalTables.h"
#include "MusicBrainz.h"
#include "OutputFormats.h"
#include "ProgramFolder.h"
#include "ACS_Decoders.h"
#include "FileSystem.h"
#include "Tagging.h"
#include "QueryCddb.h"
#include "AccurateRipLookup.h"
#include "RipLog.h"
#include "RipVerify.h"
#include "akrip32CddbParse.h"
#include "akrip32Drives.h"
#include "id3.h"
#include "rip.h"
#include "MediaMonitor.h"
#include "DriveLock.h"
#include "Station.h"
#include "StationPage.h"
#include "LibrarySync.h"
#include "TreeTally.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

const char* const ProgramUsage =
    "Usage: sonvale-cli COMMAND [options]\n"
    "\n"
    "Turns audio CDs into music files and converts files, with the settings of Sonvale\n"
    "(options.ini and cdinfo.dat: installed, in ~/.config/sonvale and ~/.local/share/sonvale;\n"
    "run from its build folder, beside the program).\n"
    "\n"
    "Commands:\n"
    "  drives                      the drives, and which hold an audio disc\n"
    "  tracks [--drive N]          the track list, the disc key and the CDDB disc ID\n"
    "  lookup [--drive N] [--source cddb|musicbrainz] [--release N] [--apply]\n"
    "                              ask the CDDB server (or MusicBrainz); --apply keeps the\n"
    "                              result in cdinfo.dat\n"
    "  rip [--drive N] [--tracks LIST] [--format mp3|wav|ogg|wma|flac|opus[,...]] [--output DIR]\n"
    "      [--normalize PERCENT] [--keep-wav] [--lookup] [--source cddb|musicbrainz] [--release N]\n"
    "      [--secure] [--offset N] [--burst-first|--no-burst-first] [--overwrite] [--jobs N] [--image]\n"
    "                              rip tracks (LIST like 1,3-5; default all); --secure verifies\n"
    "                              every sector and checks AccurateRip and CTDB, --offset N\n"
    "                              (samples) applies the drive's read offset, --image copies\n"
    "                              the whole disc into one file with its cue sheet\n"
    "  station [--drive LIST] [--output DIR] [--format LIST] [--jobs N] [--again] [--no-eject]\n"
    "          [--serve [ADDR:]PORT] [--name-pending]\n"
    "                              rip every disc put into a drive, unattended, until Ctrl+C\n"
    "  convert --to mp3|wav|ogg|wma|flac|opus [--output DIR] [--jobs N] [--covers] [--update]\n"
    "          [--delete-stale] [--allow-lossy|--copy-lossy] [--max-cover PIXELS] FILE|FOLDER...\n"
    "                              convert WAV, FLAC, MP3, Ogg Vorbis or Opus files\n"
    "  tag show|set|remove FILE [--title T] [--artist A] [--album A] [--year Y]\n"
    "      [--comment C] [--track N] [--genre NAME]\n"
    "                              the ID3v1 tag of an MP3 file\n"
    "  verify LOG [--accuraterip] [--ctdb]\n"
    "                              check a secure rip's files against its log\n"
    "  offset show|search TEXT|find [--drive N] [--tracks LIST] [--apply]\n"
    "                              the drive's read offset: where a secure rip takes it from, the\n"
    "                              AccurateRip drive list's entries, or found on a known disc\n"
    "\n"
    "Every command takes --json (one JSON document on standard output) and --help;\n"
    "sonvale-cli --version prints the version.\n"
    "rip and convert skip a file that exists unless --overwrite (convert: --no-overwrite is the default).\n"
    "rip and convert run --jobs N encoders at once (1 to 16; default one per processor).\n"
    "Exit status: 0 done, 1 an item failed or was skipped, 2 usage error, 130 interrupted.\n";

class TCliDialogs;
class TCliOutput;

// One command of sonvale-cli: its usage text, the options that take a value, the flags, and the
// function that does it. A new command is one row of Commands() and one handler.
struct TCommandSyntax {
    const char* Usage;
    std::set<std::string> ValueOptions;
    std::set<std::string> Flags;
    int (*Handler)(const TCliArgs&, TCliDialogs&, TCliOutput&) = nullptr;
};

const std::map<std::string, TCommandSyntax>& Commands();

// Every message of the run, for the JSON document.
QJsonArray g_errors;

void PrintError(const std::string& text)
{
    std::fprintf(stderr, "sonvale-cli: %s\n", TerminalText(text).c_str());
    g_errors.append(QString::fromStdString(text));
}

int UsageError(const std::string& text, const std::string& usage)
{
    PrintError(text);
    std::fputs(usage.c_str(), stderr);
    return cliUsage;
}

// Where a command's result goes: with --json one JSON document on standard output, otherwise
// its text. Messages go to standard error either way (PrintError), and into that document. A
// command that ends without a result of its own (it failed early) still gives a document with
// --json: its status and messages.
class TCliOutput {
public:
    explicit TCliOutput(bool json) : m_json(json) {}
    bool Json() const { return m_json; }
    // The command's result: document with --json, else what text prints.
    void Result(const QJsonObject& document, const std::function<void()>& text = {})
    {
        if (!m_json) {
            if (text)
                text();
            return;
        }
        m_given = true;
        std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    }
    // The end of the command.
    void Finish(int status)
    {
        if (m_json && !m_given)
            Result({{"ok", status == cliOk}, {"status", status}, {"messages", g_errors}});
    }

private:
    bool m_json;
    bool m_given = false;
};

// Text for Qt and the JSON document: a name's bytes that are no UTF-8 as \xNN, as the messages
// show them (never a name to open: the conversion keeps names as bytes).
QString Q(const std::string& s)
{
    return QString::fromStdString(ShownName(s));
}

// SIGINT and SIGTERM reach the event loop through a socket pair: the handler only writes a byte.
int g_signalPipe[2] = {-1, -1};

std::atomic<bool> g_watching{false};       // a TSignalWatch turns signals into its event
std::atomic<bool> g_holding{false};        // a file is being written: the signal waits for it
std::atomic<int> g_heldSignal{0};

extern "C" void OnSignal(int sig)
{
    const int saved = errno;  // the interrupted code may be about to read it
    if (g_holding.load()) {
        g_heldSignal = sig;
    } else if (g_watching.load()) {
        const char byte = static_cast<char>(sig);  // which one: a station ends on SIGTERM with 0
        [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    } else {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    errno = saved;
}

void CatchSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// While cdinfo.dat and options.ini are written: Ctrl+C or SIGTERM then ends the program once the
// file is whole, never half way with its temporary file left behind.
class THoldSignals {
public:
    THoldSignals()
    {
        CatchSignals();
        g_holding = true;
    }
    ~THoldSignals()
    {
        g_holding = false;
        if (const int sig = g_heldSignal.exchange(0)) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
    }
    THoldSignals(const THoldSignals&) = delete;
    THoldSignals& operator=(const THoldSignals&) = delete;
};

class TSignalWatch {
public:
    explicit TSignalWatch(std::function<void()> onSignal)
    {
        if (g_signalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, onSignal = std::move(onSignal)] {
            char buffer[16];
            for (ssize_t n; (n = read(g_signalPipe[0], buffer, sizeof buffer)) > 0;)
                Signal = buffer[n - 1];
            Interrupted = true;
            onSignal();
        });
        g_watching = true;
        CatchSignals();
    }
    // Outside a watch a signal ends the program as by default (OnSignal).
    ~TSignalWatch() { g_watching = false; }
    bool Interrupted = false;
    int Signal = 0;  // the last one caught

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Progress on standard error: on a terminal one line per stage redrawn in place, otherwise a line
// when the stage changes and at every tenth of the bar.
class TCliProgress : public TRipView {
public:
    explicit TCliProgress(std::function<void()> onClose)
        : m_tty(isatty(STDERR_FILENO) == 1)
        , m_onClose(std::move(onClose))
    {
    }
    void DisplayChanged(const TRipDisplay& d) override
    {
        m_last = d;
        int percent = std::clamp(d.Bar, 0, 100);
        std::string line = d.Caption.empty() ? d.Stage : d.Caption;
        if (Tally) {
            // A conversion of many files: the bar, the counts and the time left are the run's.
            if (d.Caption.empty())
                line = "Converting";
            if (d.JobPart >= 0)
                Tally->JobPart(d.JobPart);
            else if (!d.InitializingShown)
                Tally->FilePercent(d.Bar);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
            line += "  " + Tally->Line(elapsed);
            percent = Tally->Bytes() > 0 ? static_cast<int>(Tally->BytesDone() * 100 / Tally->Bytes()) : 0;
        } else if (d.InitializingShown) {
            line += "  Initializing...";
        } else {
            constexpr int width = 30;
            const int filled = percent * width / 100;
            line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), '-') + "] " + std::to_string(percent) + "%";
        }
        if (!Tally && !d.Elapsed.empty())
            line += "  " + d.Elapsed;
        if (!Tally && !d.Estimated.empty())
            line += " / " + d.Estimated;
        if (!d.Encoding.empty())
            line += "  " + d.Encoding;
        line = TerminalText(line);
        const bool newStage = d.Caption != m_caption && !Tally;
        if (m_tty) {
            if (newStage && m_lineOpen)
                std::fputc('\n', stderr);
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            m_lineOpen = true;
        } else if (newStage || percent / 10 != m_tenth || m_lastFile) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
        m_caption = d.Caption;
        m_tenth = percent / 10;
    }
    void ItemOutcome(int index, const std::string&) override
    {
        if (!Tally)
            return;
        Tally->Over(static_cast<std::size_t>(index));
        // The run's last line says every file, in a log too.
        m_lastFile = static_cast<std::size_t>(Tally->FilesOver()) == Tally->Files();
        DisplayChanged(m_last);
        m_lastFile = false;
    }
    void Notice(const std::string& text) override
    {
        EndLine();
        std::fprintf(stderr, "sonvale-cli: %s\n", TerminalText(text).c_str());
        std::fflush(stderr);
    }
    void CloseJob() override
    {
        EndLine();
        Over = true;
        m_onClose();
    }
    // Before anything else is written to standard error.
    void EndLine()
    {
        if (m_lineOpen)
            std::fputc('\n', stderr);
        m_lineOpen = false;
    }
    bool Over = false;
    // A conversion's files (their sizes): the progress line counts them (see TTreeTally).
    std::optional<TTreeTally> Tally;

private:
    bool m_tty;
    std::function<void()> m_onClose;
    TRipDisplay m_last;
    bool m_lastFile = false;  // the display tells the last file over
    std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
    std::string m_caption;
    int m_tenth = -1;
    bool m_lineOpen = false;
};

// The boxes the windows would show, as lines on standard error; questions answered by the
// command line, never by waiting for input.
class TCliDialogs : public Dialogs {
public:
    bool Overwrite = false;
    int Failures = 0;
    TCliProgress* Progress = nullptr;
    // Files replaced whatever --overwrite says: outputs of convert --update whose source changed.
    std::set<std::string> Replace;

    void MessageBox(const QString& text, Icon) override
    {
        Say(text);
        ++Failures;
    }
    Answer AskYesNo(const QString& text, Icon, Answer) override
    {
        // The question names the file: "<path> has existed,overite it?".
        for (const std::string& path : Replace)
            if (text.startsWith(Q(path + " has existed")))
                return Answer::Yes;
        Say(text + (Overwrite ? QStringLiteral(" yes (--overwrite)") : QStringLiteral(" no (--no-overwrite)")));
        if (!Overwrite)
            ++Failures;  // the item is skipped
        return Overwrite ? Answer::Yes : Answer::No;
    }
    Answer AskYesNoCancel(const QString& text, Icon icon, Answer defaultAnswer) override
    {
        return AskYesNo(text, icon, defaultAnswer);
    }
    QStringList OpenFiles(const QString&, bool, const FileDialogSetup&) override { return {}; }
    QString SaveFile(const QString&, const QString&, const FileDialogSetup&) override { return {}; }
    QString BrowseFolder(const QString&, const QString&) override { return {}; }
    bool OpenWithShell(const QString&) override { return false; }
    int ShowModal(QDialog&) override { return 0; }

private:
    void Say(const QString& text)
    {
        if (Progress)
            Progress->EndLine();
        PrintError(text.toStdString());
    }
};


// "no drive 3: 1 drive found" for a --drive beyond the drives found (position from 0); "" for a
// drive that is there, or when there is none at all (the drive scan says that itself).
std::string NoSuchDriveText(int position)
{
    const int count = DriveList().Num;
    if (count == 0 || position < count)
        return {};
    return "no drive " + std::to_string(position + 1) + ": " + std::to_string(count) + (count == 1 ? " drive" : " drives") +
           " found";
}

// Opens the drive (position from 0, or -1: as the main window does) and lists its disc; an
// error text when there is no disc to work on.
std::string OpenDisc(TDiscScan& disc, int position)
{
    for (const std::string& problem : DiscImageProblems())
        PrintError(problem);
    if (position < 0) {
        disc.FormShow();
    } else if (const std::string missing = NoSuchDriveText(position); !missing.empty()) {
        return missing;
    } else {
        disc.CDHandle = disc.OpenDrive(position);
        if (disc.CDHandle != 0 && disc.AudioCDPresent())
            disc.ScanDisc();
    }
    if (disc.CDHandle == 0)
        return disc.StatusText();
    if (disc.Rows.empty())
        return NoAudioDiscText(disc.CDHandle);
    return {};
}

void CloseDisc(TDiscScan& disc)
{
    if (disc.CDHandle != 0)
        CloseCDHandle(disc.CDHandle);
    disc.CDHandle = 0;
}

// --drive N (from 1) as a position, -1 when absent; false after a usage error.
bool DrivePosition(const TCliArgs& args, int& position)
{
    position = -1;
    const auto it = args.Values.find("drive");
    if (it == args.Values.end())
        return true;
    const auto n = ParseNumber(it->second, 1, MaxCDList);
    if (!n)
        return false;
    position = *n - 1;
    return true;
}

std::string GenreName(int32_t choice)
{
    return choice >= 1 && choice <= GenreCount ? GenreNames[static_cast<std::size_t>(choice - 1)].Name : "";
}

// The index of the genre named name in any letter case ("rock", "ROCK"), or -1.
int GenreIndexIgnoringCase(const std::string& name)
{
    for (std::size_t i = 0; i < GenreNames.size(); ++i)
        if (QString::fromStdString(name).compare(QString::fromStdString(GenreNames[i].Name), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int CommandDrives(const TCliArgs&, TCliDialogs&, TCliOutput& out)
{
    for (const std::string& problem : DiscImageProblems())
        PrintError(problem);
    const TCDList list = DriveList();
    QJsonArray drives;
    // The offsets as a secure rip would take them (the drive list as kept: this asks no server).
    const std::vector<TDriveOffsetEntry> offsets =
        list.Num > 0 ? LoadDriveOffsetList(Options.SecureOptions.AccurateRipServer, CacheFolder(), false).Entries
                     : std::vector<TDriveOffsetEntry>{};
    for (int i = 0; i < list.Num; ++i) {
        TTOC toc;
        const bool audio = ReadDriveToc(list, i, toc) && IsAudioDisc(toc);
        const std::string name = DriveFullName(list, i);
        const std::string vendor(list.Cd[i].Vendor, strnlen(list.Cd[i].Vendor, sizeof list.Cd[i].Vendor));
        const std::string model(list.Cd[i].ProductId, strnlen(list.Cd[i].ProductId, sizeof list.Cd[i].ProductId));
        const TReadOffset offset = ChooseReadOffset({}, Options.DriveOffsets, DriveModelKey(vendor, model),
                                                    Options.SecureOptions.ReadOffset, EntriesForDrive(offsets, vendor, model));
        drives.append(QJsonObject{{"number", i + 1}, {"name", Q(name)}, {"audio_disc", audio},
                                  {"vendor", Q(QString::fromStdString(vendor).trimmed().toStdString())},
                                  {"model", Q(QString::fromStdString(model).trimmed().toStdString())},
                                  {"read_offset", offset.Samples}, {"read_offset_source", Q(offset.SourceText())}});
        if (!out.Json())
            std::printf("%d  %-26s  %s\n", i + 1, TerminalText(name).c_str(), audio ? "audio disc" : "no audio disc");
    }
    out.Result({{"drives", drives}}, [&] {
        if (list.Num == 0)
            PrintError("No CD devices found!");
    });
    return list.Num == 0 ? cliFailed : cliOk;
}

QJsonObject DiscJson(const TDiscScan& disc, const std::string& key, const std::string& id)
{
    QJsonArray tracks;
    for (const TTrackRow& row : disc.Rows)
        tracks.append(QJsonObject{{"number", row.TrackNumber}, {"title", Q(row.Title)}, {"length", Q(row.LengthText)},
                                  {"size_mb", Q(row.SizeText)}, {"checked", row.Checked}});
    const TCDInfo& info = Options.CDInfo;
    return {{"disc_key", Q(key)}, {"cddb_id", Q(id)}, {"artist", Q(info.Artist)}, {"album", Q(info.Album)},
            {"year", Q(info.Year)}, {"genre", Q(GenreName(info.Genre))}, {"tracks", tracks}};
}

std::string CddbIdOf(HCDROM handle)
{
    TTOC toc{};
    if (!ReadMsfToc(handle, toc))
        return {};
    char id[9];
    std::snprintf(id, sizeof id, "%08x", CddbDiscId(toc));
    return id;
}

int CommandTracks(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out)
{
    int position;
    if (!DrivePosition(args, position))
        return UsageError("--drive takes a drive number from 1 (see: sonvale-cli drives)", Commands().at("tracks").Usage);
    TDiscScan disc(dialogs);
    if (const std::string error = OpenDisc(disc, position); !error.empty()) {
        CloseDisc(disc);
        PrintError(error);
        return cliFailed;
    }
    const std::string key = disc.ListedKey();
    const std::string id = CddbIdOf(disc.CDHandle);
    TTOC toc{};
    const std::string ctdb = ReadMsfToc(disc.CDHandle, toc) ? CtdbTocId(toc) : std::string();
    QJsonObject document = DiscJson(disc, key, id);
    document.insert("ctdb_id", Q(ctdb));
    out.Result(document, [&] {
        std::printf("Disc key %s, CDDB ID %s, CTDB TOC ID %s\n", key.c_str(), id.c_str(), ctdb.c_str());
        // The title column as wide as the longest title (in characters, not bytes), so the
        // columns after it stay in line.
        qsizetype width = 32;
        for (const TTrackRow& row : disc.Rows)
            width = std::max(width, Q(row.Title).size());
        const auto padded = [width](const std::string& text) {
            return text + std::string(static_cast<std::size_t>(width - Q(text).size()), ' ');
        };
        std::printf("No.  %s  Length(min)  Size(MB)  Checked\n", padded("Title").c_str());
        for (const TTrackRow& row : disc.Rows)
            std::printf("%-3d  %s  %-11s  %-8s  %s\n", row.TrackNumber, padded(TerminalText(row.Title)).c_str(),
                        row.LengthText.c_str(), row.SizeText.c_str(), row.Checked ? "yes" : "no");
    });
    CloseDisc(disc);
    return cliOk;
}

// Runs the lookup in the event loop; false (and said) when nothing was found or it was stopped.
// A signal quits the loop (the caller's watch); the lookup is then abandoned as it goes.
bool Lookup(TDiscScan& disc, QEventLoop& loop, bool& found)
{
    TTOC toc{};
    if (!ReadMsfToc(disc.CDHandle, toc)) {
        PrintError("Error while reading TOC information!");
        return false;
    }
    found = false;
    bool over = false;
    const std::string server = Options.QueryCDDB.Server.empty() ? std::string(DefaultCDDBServer) : Options.QueryCDDB.Server;
    TCddbLookup lookup(toc.FirstTrack, toc.LastTrack, disc.CDHandle);
    const auto nothing = [&] {
        const std::string reason = lookup.NoMatchReason().empty() ? CddbFailureReason(ALERR_NOERROR) : lookup.NoMatchReason();
        PrintError("No match from " + server + ": " + reason);
        over = true;
        loop.quit();
    };
    lookup.OnNoMatch = nothing;
    // An entry that was read but holds nothing ends "over" with nothing found: no match as well.
    lookup.OnApply = [&](const TCddbFields& fields) {
        found = fields.HasTitles || fields.Artist || fields.Album || fields.Year || fields.Genre;
        if (found)
            ApplyCddbResult(fields, disc.Rows, Options.CDInfo);
    };
    lookup.OnOver = [&] {
        if (!found)
            return nothing();
        over = true;
        loop.quit();
    };
    lookup.Start();
    if (!over)
        loop.exec();
    return found;
}

// How a lookup is asked for: its source, and which of several releases (1-based; 0: none
// chosen). What MusicBrainz listed is kept for the output.
struct TLookupChoice {
    bool MusicBrainz = false;
    int Release = 0;
    std::vector<TMbRelease> Releases;
};

// "--source cddb|musicbrainz" and "--release N"; false (and why) when they are wrong.
bool ParseLookupChoice(const TCliArgs& args, TLookupChoice& choice, std::string& error)
{
    if (const auto it = args.Values.find("source"); it != args.Values.end()) {
        if (it->second != "cddb" && it->second != "musicbrainz") {
            error = "--source takes cddb or musicbrainz";
            return false;
        }
        choice.MusicBrainz = it->second == "musicbrainz";
    }
    if (const auto it = args.Values.find("release"); it != args.Values.end()) {
        const auto n = ParseNumber(it->second, 1, 1000);
        if (!n || !choice.MusicBrainz) {
            error = n ? "--release goes with --source musicbrainz" : "--release takes the number of a listed release, from 1";
            return false;
        }
        choice.Release = *n;
    }
    return true;
}

// The MusicBrainz lookup: one release is taken; of several, the one --release names, else they
// are listed and none is taken.
bool LookupMusicBrainzRun(TDiscScan& disc, QEventLoop& loop, TLookupChoice& choice)
{
    bool found = false, over = false;
    TMusicBrainzLookup lookup(disc.CDHandle, Options.MusicBrainz);
    lookup.OnNoMatch = [&] {
        PrintError("No match from MusicBrainz: " + lookup.NoMatchReason());
        over = true;
        loop.quit();
    };
    lookup.OnChoose = [&](const std::vector<TMbRelease>& releases) {
        if (choice.Release >= 1 && choice.Release <= static_cast<int>(releases.size()))
            return choice.Release - 1;
        std::fprintf(stderr, "sonvale-cli: %zu releases hold this disc:\n", releases.size());
        for (std::size_t i = 0; i < releases.size(); ++i)
            std::fprintf(stderr, "%3zu  %s\n", i + 1, TerminalText(ReleaseSummary(releases[i])).c_str());
        PrintError(choice.Release > 0 ? "There is no release " + std::to_string(choice.Release) + " in the list."
                                      : "Choose one with --release N.");
        return -1;
    };
    lookup.OnApply = [&](const TCddbFields& fields) {
        found = true;
        ApplyCddbResult(fields, disc.Rows, Options.CDInfo);
    };
    lookup.OnOver = [&] {
        over = true;
        loop.quit();
    };
    lookup.Start();
    if (!over)
        loop.exec();
    if (!over)
        lookup.Abandon();  // interrupted
    choice.Releases = lookup.Releases();
    return found;
}

bool LookupFrom(TDiscScan& disc, QEventLoop& loop, TLookupChoice& choice)
{
    bool found = false;
    return choice.MusicBrainz ? LookupMusicBrainzRun(disc, loop, choice) : Lookup(disc, loop, found);
}

QJsonArray ReleasesJson(const std::vector<TMbRelease>& releases)
{
    QJsonArray list;
    for (const TMbRelease& r : releases) {
        QJsonArray tracks;
        for (const TMbTrack& t : r.Tracks)
            tracks.append(QJsonObject{{"title", Q(t.Title)}, {"artist", Q(t.Artist)}});
        list.append(QJsonObject{{"id", Q(r.Id)},           {"title", Q(r.Title)},     {"artist", Q(r.Artist)},
                                {"date", Q(r.Date)},       {"country", Q(r.Country)}, {"label", Q(r.Label)},
                                {"catalog_number", Q(r.CatalogNumber)}, {"barcode", Q(r.Barcode)},
                                {"format", Q(r.Format)},   {"medium", r.Medium},      {"media", r.MediumCount},
                                {"fuzzy", r.Fuzzy},        {"tracks", tracks}});
    }
    return list;
}

void PrintDiscInfo(const TDiscScan& disc)
{
    const TCDInfo& info = Options.CDInfo;
    std::printf("Artist: %s\nAlbum: %s\nYear: %s\nGenre: %s\n", TerminalText(info.Artist).c_str(),
                TerminalText(info.Album).c_str(), TerminalText(info.Year).c_str(), GenreName(info.Genre).c_str());
    for (const TTrackRow& row : disc.Rows)
        std::printf("%2d  %s\n", row.TrackNumber, TerminalText(row.Title).c_str());
}

int CommandLookup(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out)
{
    int position;
    if (!DrivePosition(args, position))
        return UsageError("--drive takes a drive number from 1 (see: sonvale-cli drives)", Commands().at("lookup").Usage);
    TLookupChoice choice;
    if (std::string error; !ParseLookupChoice(args, choice, error))
        return UsageError(error, Commands().at("lookup").Usage);
    TDiscScan disc(dialogs);
    if (const std::string error = OpenDisc(disc, position); !error.empty()) {
        CloseDisc(disc);
        PrintError(error);
        return cliFailed;
    }
    QEventLoop loop;
    TSignalWatch interrupts([&loop] { loop.quit(); });
    const bool found = LookupFrom(disc, loop, choice);
    if (interrupts.Interrupted) {
        CloseDisc(disc);
        return cliInterrupted;
    }
    if (!found) {
        // Several releases and none chosen: the list is the answer, with --json too.
        if (out.Json() && !choice.Releases.empty())
            out.Result({{"source", "musicbrainz"}, {"releases", ReleasesJson(choice.Releases)}, {"chosen", QJsonValue()}},
                       [] {});
        CloseDisc(disc);
        return cliFailed;
    }
    QJsonObject document = DiscJson(disc, disc.ListedKey(), CddbIdOf(disc.CDHandle));
    document.insert("source", choice.MusicBrainz ? "musicbrainz" : "cddb");
    if (choice.MusicBrainz) {
        document.insert("musicbrainz_release", Q(Options.CDInfo.MusicBrainzRelease));
        document.insert("releases", ReleasesJson(choice.Releases));
    }
    out.Result(document, [&] { PrintDiscInfo(disc); });
    if (args.Has("apply")) {
        try {
            const THoldSignals hold;
            disc.FormClose();  // the titles and the disc's information into cdinfo.dat, as at the window's close
        } catch (const std::exception& e) {
            PrintError(e.what());
            CloseDisc(disc);
            return cliFailed;
        }
    }
    CloseDisc(disc);
    return cliOk;
}

// The output folder: --output (made when missing) or the options' folder, which must exist.
bool PrepareOutputFolder(const TCliArgs& args, std::string& folder)
{
    folder = Options.CommonOptions.OutputFolder;
    if (const auto it = args.Values.find("output"); it != args.Values.end()) {
        std::error_code ec;
        std::filesystem::create_directories(it->second, ec);
        if (!std::filesystem::is_directory(it->second)) {
            PrintError("Cannot create " + it->second + (ec ? ": " + ec.message() : std::string()));
            return false;
        }
        folder = std::filesystem::absolute(it->second, ec).lexically_normal().string();
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();  // "out/" as "out"
    }
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec) && MakeOutputFolder(folder))
        std::fprintf(stderr, "sonvale-cli: created the output directory %s\n", TerminalText(folder).c_str());  // as the window offers
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        PrintError("The output directory \"" + folder +
                   "\" does not exist. Give one with --output DIR, or set it in Sonvale's options.");
        return false;
    }
    // Files going to the folder of the settings, not one typed: said where, before they go.
    if (!args.Values.count("output"))
        std::fprintf(stderr,
                     "sonvale-cli: writing into %s (the output folder of the settings; --output DIR for another)\n",
                     TerminalText(folder).c_str());
    return true;
}

// After a secure rip: each track's AccurateRip and CTDB verdicts, the summary, CTDB's word on the
// disc and the log's path, said on standard error with the progress, and given for the JSON
// document.
QJsonObject SayVerdicts(const TRipLog& record)
{
    QJsonArray verdicts;
    for (const TRipLogTrack& track : record.Tracks) {
        std::fprintf(stderr, "Track %s: AccurateRip: %s; CTDB: %s\n", TwoDigits(track.Number).c_str(),
                     TerminalText(track.AccurateRip).c_str(), TerminalText(track.Ctdb).c_str());
        verdicts.append(QJsonObject{{"track", track.Number}, {"accuraterip", Q(track.AccurateRip)}, {"ctdb", Q(track.Ctdb)}});
    }
    const std::string summary = RipLogSummary(record);
    std::fprintf(stderr, "Summary: %s\n", summary.c_str());
    if (!record.CtdbDisc.empty())
        std::fprintf(stderr, "CTDB: %s\n", TerminalText(record.CtdbDisc).c_str());
    if (!record.Path.empty())
        std::fprintf(stderr, "Log: %s\n", TerminalText(record.Path).c_str());
    return {{"log", Q(record.Path)},
            {"tracks", verdicts},
            {"summary", Q(summary)},
            {"ctdb", Q(record.CtdbDisc)},
            {"ctdb_id", Q(record.CtdbId)},
            {"offset_hint", record.OffsetHint.empty() ? QJsonValue() : QJsonValue(Q(record.OffsetHint))}};
}

// Before a secure rip whose drive has no offset of its own: the AccurateRip drive list fetched
// when the copy kept is missing or old (the job reads the copy); its note said.
void RefreshDriveList(const TJobSettings& settings, HCDROM handle)
{
    const std::shared_ptr<TDriveBackend> drive = AkripDrive(handle);
    if (!drive || settings.OffsetGiven || settings.Secure.ReadOffset != 0)
        return;
    const std::string key = DriveModelKey(drive->Vendor(), drive->Product());
    if (ChooseReadOffset({}, settings.DriveOffsets, key, 0, {}).Source != TOffsetSource::None)
        return;
    const TDriveOffsetList list = LoadDriveOffsetList(settings.Secure.AccurateRipServer, CacheFolder(), true);
    if (!list.Note.empty())
        PrintError(list.Note);
}

// --jobs N: the encoders the job runs at once, 1..16; by default one per processor. False for
// anything else.
bool ParseJobs(const TCliArgs& args, TJobSettings& settings)
{
    settings.Encoders = EncodersAtOnce(0);
    const auto it = args.Values.find("jobs");
    if (it == args.Values.end())
        return true;
    const auto n = ParseNumber(it->second, 1, MaxEncoders);
    if (n)
        settings.Encoders = *n;
    return n.has_value();
}

// Runs a job to its end in the event loop; SIGINT and SIGTERM stop it as the Stop button does.
// Runs a job with settings to its end. alreadyFailed: something asked for before the job failed
// (a lookup, a missing input), so the run is not ok.
// The document of a run with --json, given: its items, the output folder, every message of the
// run (a failed lookup's as well, so that ok and the messages always agree with the exit status),
// whether it was interrupted, the status.
void GiveRunDocument(TCliOutput& out, QJsonObject document, const QJsonArray& items, const std::string& folder,
                     bool interrupted, int status)
{
    document.insert("items", items);
    document.insert("output_folder", Q(folder));
    document.insert("messages", g_errors);
    document.insert("interrupted", interrupted);
    document.insert("status", status);
    document.insert("ok", status == cliOk);
    out.Result(document);
}

// finish: told each item's outcome once the job is over (said before the JSON document is given),
// and may add to that document (null without --json). sizes: a conversion's files' bytes, for
// progress that counts the whole run.
using TJobFinish = std::function<void(const std::vector<TItemOutcome>& outcomes, QJsonObject* document)>;
int RunJobToEnd(TJobKind kind, HCDROM handle, std::vector<std::string> items, TJobSettings settings,
                TCliDialogs& dialogs, TCliOutput& out, bool alreadyFailed, const TJobFinish& finish = {},
                std::vector<int64_t> sizes = {})
{
    settings.Unattended = true;
    QEventLoop loop;
    TCliProgress progress([&loop] { loop.quit(); });
    if (!sizes.empty())
        progress.Tally.emplace(std::move(sizes));
    dialogs.Progress = &progress;
    TMp3EncodeProcess mp3(dialogs);
    TWMAEncodeProcess wma(dialogs);
    const std::vector<std::string> itemsCopy = items;
    TRipJob job(progress, dialogs, mp3, wma, kind, handle, std::move(items), settings);
    TSignalWatch interrupts([&job] { job.btStopClick(); });
    bool started = true;
    try {
        job.Start();
    } catch (const std::exception& e) {
        dialogs.MessageBox(QString::fromUtf8(e.what()), Dialogs::Icon::Error);
        started = false;
    }
    if (started && !progress.Over)
        loop.exec();
    job.FormClose();
    dialogs.Progress = nullptr;
    const QJsonObject secure = job.SecureRecord().Tracks.empty() ? QJsonObject() : SayVerdicts(job.SecureRecord());
    const int status = interrupts.Interrupted ? cliInterrupted
                       : dialogs.Failures == 0 && started && !alreadyFailed ? cliOk
                                                                            : cliFailed;
    // The job's own outcomes, which may hold an item it added (a secure rip's hidden audio);
    // before it started, every item not done.
    std::vector<TItemOutcome> rows = job.Outcomes();
    if (rows.empty())
        for (const std::string& item : itemsCopy)
            rows.push_back({item, "", "not done"});
    QJsonObject document;
    if (finish)
        finish(rows, out.Json() ? &document : nullptr);
    if (out.Json()) {
        QJsonArray list, results = document.value("results").toArray();
        for (const std::string& item : itemsCopy)
            list.append(Q(item));
        for (const TItemOutcome& outcome : rows) {
            results.append(QJsonObject{{"item", Q(outcome.Item)}, {"output", Q(outcome.Output)}, {"result", Q(outcome.Result)}});
        }
        document.insert("results", results);
        document.insert("secure", secure.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(secure));
        GiveRunDocument(out, document, list, settings.Common.OutputFolder, interrupts.Interrupted, status);
    }
    return status;
}

// --format: one format, or a list ("flac,opus"), each track read once and encoded to each; the
// usage error, or "".
std::string ParseFormats(const TCliArgs& args, TJobSettings& settings)
{
    const auto it = args.Values.find("format");
    if (it == args.Values.end())
        return {};
    std::string unknown;
    const std::vector<int32_t> formats = FormatsOfKeys(it->second, &unknown);
    if (formats.empty() || !unknown.empty())
        return "--format takes mp3, wav, ogg, wma, flac or opus, or a list of them like flac,opus";
    if (formats.size() > 1 && std::any_of(formats.begin(), formats.end(), [](int32_t f) { return !FormatOfStored(f).Encoded; }))
        return "--format lists encoded formats only: the WAV of each track is kept with --keep-wav";
    settings.Common.OutputFormat = formats.front();
    settings.AlsoFormats.assign(formats.begin() + 1, formats.end());
    return {};
}

// The station: every disc put into a watched drive ripped, recorded and ejected, until Ctrl+C
// (exit status 130) or SIGTERM (0), which end the rips under way first.
int CommandStation(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput&)
{
    const char* usage = Commands().at("station").Usage;
    TJobSettings settings = TJobSettings::FromOptions();
    if (const std::string error = ParseFormats(args, settings); !error.empty())
        return UsageError(error, usage);
    if (!ParseJobs(args, settings))
        return UsageError("--jobs takes a number of encoders from 1 to 16", usage);
    TStationOptions options;
    if (const auto it = args.Values.find("drive"); it != args.Values.end()) {
        const auto drives = ParseTrackList(it->second);
        if (!drives)
            return UsageError("--drive takes drive numbers like 1,2 (see: sonvale-cli drives)", usage);
        for (const int d : *drives)
            options.Drives.push_back(d - 1);
    }
    std::string serveAddress;
    int servePort = 0;
    if (const auto it = args.Values.find("serve");
        it != args.Values.end() && !ParseServeAddress(it->second, serveAddress, servePort))
        return UsageError("--serve takes a port, or an address and a port: 8650, 0.0.0.0:8650, [::1]:8650", usage);
    options.Again = args.Has("again");
    options.Eject = !args.Has("no-eject");
    options.Jobs = settings.Encoders;
    options.OnDisc = Options.Station.OnDisc;
    if (args.Has("name-pending")) {
        // The discs ripped while the network was down, named now; no drive is touched.
        TStationHistory history(DefaultStationHistoryPath());
        std::string error;
        if (!history.Load(error))
            PrintError(error);
        const TNamingPass pass = NamePendingDiscs(history, settings, options.Template, [](const std::string& line) {
            std::fprintf(stderr, "sonvale-cli: %s\n", TerminalText(line).c_str());
        });
        std::fprintf(stderr, "sonvale-cli: %d disc(s) named, %d left as they are, %d still waiting.\n", pass.Named,
                     pass.Left, pass.Waiting);
        return pass.Left == 0 && pass.Waiting == 0 ? cliOk : cliFailed;
    }
    for (const std::string& problem : DiscImageProblems())
        PrintError(problem);
    if (!PrepareOutputFolder(args, settings.Common.OutputFolder))
        return cliFailed;
    QEventLoop loop;
    TStation station(options, settings, dialogs, [](const std::string& line) {
        std::fprintf(stderr, "sonvale-cli: %s\n", TerminalText(line).c_str());
        std::fflush(stderr);
    });
    // The page, before the drives are watched: a port taken is said before any disc is touched.
    TStationServer server(station, settings.Common.OutputFolder);
    if (!serveAddress.empty()) {
        std::string error;
        const int port = server.Listen(serveAddress, servePort, error);
        if (port == 0) {
            PrintError(error);
            return cliFailed;
        }
        const std::string host = serveAddress.find(':') != std::string::npos ? "[" + serveAddress + "]" : serveAddress;
        std::fprintf(stderr, "sonvale-cli: Status page: http://%s:%d/\n", host.c_str(), port);
        std::fflush(stderr);
    }
    const std::unique_ptr<TMediaMonitor> monitor = CreateMediaMonitor();
    if (!station.Start(monitor.get()))
        return cliFailed;
    TSignalWatch interrupts([&] { station.Stop([&loop] { loop.quit(); }); });
    loop.exec();
    return interrupts.Signal == SIGTERM ? cliOk : cliInterrupted;
}

int CommandRip(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out)
{
    const char* usage = Commands().at("rip").Usage;
    int position;
    if (!DrivePosition(args, position))
        return UsageError("--drive takes a drive number from 1 (see: sonvale-cli drives)", usage);
    std::optional<std::vector<int>> tracks;
    if (const auto it = args.Values.find("tracks"); it != args.Values.end()) {
        tracks = ParseTrackList(it->second);
        if (!tracks)
            return UsageError("--tracks takes a list like 1,3-5", usage);
    }
    // This run's settings: the options with the flags over them. options.ini is not touched by
    // them; it is written at the end as the window writes it.
    TJobSettings settings = TJobSettings::FromOptions();
    if (args.Has("secure"))
        settings.Secure.SecureMode = true;
    if (args.Has("burst-first") && args.Has("no-burst-first"))
        return UsageError("--burst-first and --no-burst-first exclude each other", usage);
    if (args.Has("burst-first") || args.Has("no-burst-first"))
        settings.Secure.BurstFirst = args.Has("burst-first");
    if (const auto it = args.Values.find("offset"); it != args.Values.end()) {
        const bool negative = !it->second.empty() && it->second[0] == '-';
        const auto samples = ParseNumber(std::string_view(it->second).substr(negative ? 1 : 0), 0, 5880);
        if (!samples)
            return UsageError("--offset takes a number of samples from -5880 to 5880", usage);
        settings.OffsetGiven = negative ? -*samples : *samples;
        settings.Secure.SecureMode = true;  // the offset is applied by secure reads
    }
    if (const std::string error = ParseFormats(args, settings); !error.empty())
        return UsageError(error, usage);
    if (const auto it = args.Values.find("normalize"); it != args.Values.end()) {
        const auto percent = ParseNumber(it->second, 1, 100);
        if (!percent)
            return UsageError("--normalize takes a percentage from 1 to 100", usage);
        settings.Common.IsNormalize = true;
        settings.Common.NormalizePercent = *percent;
    }
    if (args.Has("keep-wav"))
        settings.Common.IsKeepWav = true;
    if (!ParseJobs(args, settings))
        return UsageError("--jobs takes a number of encoders from 1 to 16", usage);
    if (args.Has("image")) {
        if (tracks)
            return UsageError("--image copies the whole disc: it takes no --tracks", usage);
        if (!settings.AlsoFormats.empty())
            return UsageError("--image writes one file: it takes one --format", usage);
        settings.Secure.SecureMode = true;
        settings.Secure.Image = true;
    }
    if (settings.Secure.SecureMode && settings.Secure.Image) {
        const TOutputFormat& format = FormatOfStored(settings.Common.OutputFormat);
        if (format.Encoded && format.Tags != TTagFamily::FlacXiph)
            return UsageError(std::string("a disc image is written as WAV or FLAC, not ") + std::string(format.Key) +
                                  " (--format wav or --format flac)",
                              usage);
    }

    TDiscScan disc(dialogs);
    int status = cliOk;
    if (const std::string error = OpenDisc(disc, position); !error.empty()) {
        PrintError(error);
        status = cliFailed;
    }
    if (status == cliOk && tracks) {
        for (const int t : *tracks) {
            if (std::none_of(disc.Rows.begin(), disc.Rows.end(), [t](const TTrackRow& r) { return r.TrackNumber == t; })) {
                status = UsageError("track " + std::to_string(t) + " is not on the disc", usage);
                break;
            }
        }
        for (TTrackRow& row : disc.Rows)
            row.Checked = std::find(tracks->begin(), tracks->end(), row.TrackNumber) != tracks->end();
    }
    bool lookupFailed = false;
    TLookupChoice choice;
    if (std::string error; !ParseLookupChoice(args, choice, error))
        return UsageError(error, usage);
    if (status == cliOk && args.Has("lookup")) {
        QEventLoop loop;
        TSignalWatch interrupts([&loop] { loop.quit(); });
        // Nothing found: the tracks are still ripped, with the titles of cdinfo.dat, and the
        // exit status says that not everything asked for was done.
        lookupFailed = !LookupFrom(disc, loop, choice);
        if (interrupts.Interrupted)
            status = cliInterrupted;
    }
    if (status == cliOk && !PrepareOutputFolder(args, settings.Common.OutputFolder))
        status = cliFailed;
    if (status == cliOk && settings.Secure.SecureMode)
        RefreshDriveList(settings, disc.CDHandle);
    if (status == cliOk) {
        settings.Disc = Options.CDInfo;  // as the lookup left it: the tags
        std::vector<std::string> items;
        for (std::size_t r = 0; r < disc.Rows.size(); ++r)
            if (disc.Rows[r].Checked)
                items.push_back(TrackItemText(static_cast<int>(r) + 1, disc.Rows[r].Title));
        if (items.empty()) {
            PrintError("Please select a track at least!");
            status = cliFailed;
        } else {
            status = RunJobToEnd(jkRipTracks, disc.CDHandle, std::move(items), settings, dialogs, out, lookupFailed);
        }
    }
    // As at the window's close: the titles into cdinfo.dat, the settings into options.ini.
    try {
        const THoldSignals hold;
        if (disc.CDHandle != 0 && !disc.Rows.empty())
            disc.FormClose();
        LoadSaveOptions(false);
    } catch (const std::exception& e) {
        PrintError(e.what());
        if (status == cliOk)
            status = cliFailed;
    }
    CloseDisc(disc);
    return status;
}

// What a conversion does with each file before the job: converted, or left as up to date
// (--update), or a lossy source to a lossy format skipped or copied as it is.
struct TConvertPlan {
    std::vector<std::string> Convert;  // the job's items
    std::vector<TItemOutcome> Rows;    // the files the job does not see, and what became of them
    bool Failed = false;
};

bool LossyFormat(const TOutputFormat& format)
{
    return format.Key == "mp3" || format.Key == "ogg" || format.Key == "opus" || format.Key == "wma";
}

// A file copied as it is, under a hidden name until whole, keeping its time (so that --update
// knows it again); an empty string when done, else why not.
std::string CopyWhole(const std::string& source, const std::string& target)
{
    std::error_code ec;
    std::filesystem::create_directories(FolderOf(target), ec);
    const std::string part = PartPathOf(target, "copy");
    const THoldSignals hold;  // Ctrl+C waits for the copy: no half file under either name
    std::filesystem::copy_file(source, part, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::last_write_time(part, std::filesystem::last_write_time(source, ec), ec);
    if (!ec)
        std::filesystem::rename(part, target, ec);
    if (ec) {
        // The folder's own problem (full, read-only) is the cause to tell; the copy's error may
        // only be its symptom (a full tmpfs fails a copy with "Input/output error").
        const int problem = FolderWriteProblem(FolderOf(target));
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return problem != 0 ? std::strerror(problem) : ec.message();
    }
    return {};
}

TConvertPlan PlanConversion(const TCliArgs& args, TJobKind kind, const std::vector<std::string>& items,
                            const TJobSettings& settings, TCliDialogs& dialogs)
{
    TConvertPlan plan;
    const TOutputFormat& format = *FormatOfKey(FileJobOf(kind)->Format);
    const std::vector<TJobItem> named = NameJobItems(kind, items, IncludeBackslash(settings.Common.OutputFolder),
                                                     FormatOfStored(settings.Common.OutputFormat), {},
                                                     settings.MirrorRoots);
    const bool update = args.Has("update");
    std::map<std::string, std::string> made;  // each output, and the source it is made from
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& source = items[i];
        const std::string& output = named[i].Output;
        // "Song.flac" and "Song.mp3" side by side would be one "Song.opus": the first keeps it
        // (a later run would otherwise replace each with the other, back and forth).
        if (const auto [at, fresh] = made.emplace(output, source); !fresh) {
            PrintError(source + ": skipped, as " + output + " is made from " + at->second);
            plan.Rows.push_back({source, output, "failed"});
            plan.Failed = true;
            continue;
        }
        if (LossyFormat(format) && IsLossy(AudioKindOf(source))) {
            // Lossy to lossy loses twice: only when asked, or the file as it is.
            if (args.Has("copy-lossy")) {
                const std::string target = FolderOf(output) + FileNameOf(source);
                std::error_code ec;
                const bool same = std::filesystem::exists(target, ec) &&
                                  std::filesystem::file_size(target, ec) == std::filesystem::file_size(source, ec) &&
                                  std::filesystem::last_write_time(target, ec) >= std::filesystem::last_write_time(source, ec);
                const bool there = std::filesystem::exists(target, ec);
                if (same && (update || !dialogs.Overwrite)) {
                    plan.Rows.push_back({source, target, "up to date"});
                } else if (there && !update && !dialogs.Overwrite) {
                    PrintError(target + " exists: kept (--overwrite replaces it, --update when its source changed)");
                    plan.Rows.push_back({source, target, "skipped"});
                    plan.Failed = true;
                } else if (const std::string error = CopyWhole(source, target); error.empty()) {
                    plan.Rows.push_back({source, target, "copied"});
                } else {
                    PrintError("Cannot copy " + source + " to " + target + ": " + error);
                    plan.Rows.push_back({source, target, "failed"});
                    plan.Failed = true;
                }
                continue;
            }
            if (!args.Has("allow-lossy")) {
                plan.Rows.push_back({source, output, "lossy"});
                continue;
            }
        }
        if (update) {
            switch (OutputStatusOf(output, source)) {
            case TOutputStatus::UpToDate:
                plan.Rows.push_back({source, output, "up to date"});
                continue;
            case TOutputStatus::Changed:
                dialogs.Replace.insert(output);
                break;
            case TOutputStatus::Missing:
            case TOutputStatus::NotOurs:  // replaced only with --overwrite
                break;
            }
        }
        plan.Convert.push_back(source);
    }
    return plan;
}

// The end of a conversion: the files the job did not see and the job's outcomes, counted, said
// on standard error ("Summary: 10 converted, 2 skipped as up to date, 0 failed, 1 removed"), and
// each file's result in document.
void SayConversionSummary(const std::vector<TItemOutcome>& planned, const std::vector<TItemOutcome>& outcomes,
                          QJsonObject* document)
{
    std::map<std::string, int> count;
    QJsonArray results;
    for (const std::vector<TItemOutcome>* rows : {&planned, &outcomes})
        for (const TItemOutcome& row : *rows) {
            ++count[row.Result];
            if (rows == &planned)
                results.append(QJsonObject{{"item", Q(row.Item)}, {"output", Q(row.Output)}, {"result", Q(row.Result)}});
        }
    std::string line = "Summary: " + std::to_string(count["done"]) + " converted, " + std::to_string(count["up to date"]) +
                       " skipped as up to date, " + std::to_string(count["failed"]) + " failed, " +
                       std::to_string(count["removed"]) + " removed";
    if (count["skipped"] > 0)
        line += ", " + std::to_string(count["skipped"]) + " kept as they were (--overwrite replaces them)";
    if (count["lossy"] > 0)
        line += ", " + std::to_string(count["lossy"]) + " lossy sources skipped (--allow-lossy converts them, "
                "--copy-lossy copies them)";
    if (count["copied"] > 0)
        line += ", " + std::to_string(count["copied"]) + " copied as they were";
    if (count["not done"] > 0)
        line += ", " + std::to_string(count["not done"]) + " not done (the run was stopped)";
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!document)
        return;
    document->insert("results", results);
    document->insert("summary", QJsonObject{{"converted", count["done"]},
                                            {"up_to_date", count["up to date"]},
                                            {"failed", count["failed"]},
                                            {"removed", count["removed"]},
                                            {"kept", count["skipped"]},
                                            {"lossy_skipped", count["lossy"]},
                                            {"copied", count["copied"]},
                                            {"not_done", count["not done"]}});
}

int CommandConvert(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out)
{
    const char* usage = Commands().at("convert").Usage;
    static const std::map<std::string, TJobKind> kinds = {{"mp3", jkWavToMp3}, {"wav", jkMp3ToWav},
                                                          {"ogg", jkWavToOgg}, {"wma", jkWavToWma},
                                                          {"flac", jkWavToFlac}, {"opus", jkWavToOpus}};
    const auto to = args.Values.find("to");
    if (to == args.Values.end() || !kinds.count(to->second))
        return UsageError("convert needs --to mp3, wav, ogg, wma, flac or opus", usage);
    if (args.Plain.empty())
        return UsageError("convert needs at least one FILE", usage);
    int status = cliOk;
    std::vector<std::string> items;
    TJobKind kind = kinds.at(to->second);
    TJobSettings settings = TJobSettings::FromOptions();
    if (!ParseJobs(args, settings))
        return UsageError("--jobs takes a number of encoders from 1 to 16", usage);
    if (args.Has("allow-lossy") && args.Has("copy-lossy"))
        return UsageError("--allow-lossy and --copy-lossy together", usage);
    if (const auto it = args.Values.find("max-cover"); it != args.Values.end()) {
        const std::optional<int> pixels = ParseNumber(it->second, 16, 10000);
        if (!pixels)
            return UsageError("--max-cover takes a number of pixels from 16 to 10000", usage);
        settings.MaxCover = *pixels;
    }
    namespace fs = std::filesystem;
    // Names are bytes here, from the command line to the job: a name that is no UTF-8
    // ("bad\xff\xfename.wav") is found, read and written as it is, and only shown escaped.
    const auto isFolder = [](const std::string& f) {
        std::error_code ec;
        return fs::is_directory(f, ec);
    };
    if (args.Has("delete-stale") && std::none_of(args.Plain.begin(), args.Plain.end(), isFolder))
        return UsageError("--delete-stale needs a FOLDER among the sources: it removes outputs whose source "
                          "was in it and is gone",
                          usage);
    // The output folder first: a folder converted into a folder inside it never takes its own
    // outputs for sources.
    if (!PrepareOutputFolder(args, settings.Common.OutputFolder))
        return cliFailed;
    std::error_code canonicalError;
    const std::string outputFolder = fs::canonical(settings.Common.OutputFolder, canonicalError).string();
    // A folder converted into itself would take its outputs for sources on the next run.
    for (const std::string& file : args.Plain) {
        std::error_code ec;
        if (isFolder(file) && fs::equivalent(file, settings.Common.OutputFolder, ec))
            return UsageError(file + ": the output folder is the input folder (give another with --output DIR)", usage);
    }
    std::vector<std::string> plain;
    for (const std::string& file : args.Plain) {
        if (!isFolder(file)) {
            plain.push_back(file);
            continue;
        }
        // A folder: its audio files (told by content) at every depth, in the order of their
        // paths, each to keep its path below the folder; hidden names and other files are left,
        // and so is what Sonvale made (a file carrying SONVALE_SOURCE: another run's output
        // folder inside this one, whose files and covers are never sources).
        std::error_code ec;
        const std::string root = fs::canonical(file, ec).string();
        settings.MirrorRoots.push_back(root);
        std::vector<std::string> found;
        int made = 0;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (IsBelow(path, outputFolder) || path.find("/.", root.size()) != std::string::npos) {
                if (it->is_directory(ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(ec))
                continue;
            std::string extension = it->path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (AudioKindOf(path) == TAudioKind::Unknown) {
                if (static const std::set<std::string> audio = {".wav", ".flac", ".mp3", ".ogg", ".oga", ".opus"};
                    audio.count(extension))
                    PrintError(path + ": no audio that Sonvale reads (left alone)");
            } else if (RecordedStamp(path)) {
                ++made;
            } else {
                found.push_back(path);
            }
        }
        if (ec)
            PrintError("Cannot read the folder " + root + ": " + ec.message());
        std::sort(found.begin(), found.end());
        if (made > 0)
            PrintError(file + ": " + std::to_string(made) + (made == 1 ? " file" : " files") +
                       " Sonvale converted left alone (outputs of an earlier run are not sources)");
        if (found.empty())
            PrintError(file + ": no audio file in it");
        // Each folder's cover beside its outputs, once, when asked (an existing one is kept); a
        // disc's folder without one takes its album's ("Album/cover.jpg" over "Album/CD 1/").
        std::set<std::string> covers;
        for (std::size_t i = 0; args.Has("covers") && i < found.size(); ++i) {
            const std::string folder = FolderOf(found[i]);
            if (i > 0 && FolderOf(found[i - 1]) == folder)
                continue;
            std::optional<TCoverArt> cover = FindCoverArt(folder, nullptr);
            if (!cover && folder.size() > root.size() + 1)
                cover = FindCoverArt(FolderOf(folder.substr(0, folder.size() - 1)), nullptr);
            if (!cover || !covers.insert(cover->Path).second)
                continue;
            const std::string target = IncludeBackslash(settings.Common.OutputFolder) + cover->Path.substr(root.size() + 1);
            std::error_code ec;
            if (std::filesystem::exists(target, ec))
                continue;
            if (const std::string error = CopyWhole(cover->Path, target); !error.empty())
                PrintError("Cannot copy " + cover->Path + " to " + target + ": " + error);
        }
        plain.insert(plain.end(), found.begin(), found.end());
    }
    for (const std::string& file : plain) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            PrintError(file + ": " + (fs::exists(file, ec) ? "not a file" : "no such file"));
            status = cliFailed;
            continue;
        }
        const std::string absolute = fs::absolute(file, ec).lexically_normal().string();
        // The WMA encoder is a program that reads WAV files only.
        if (kind == jkWavToWma && AudioKindOf(absolute) != TAudioKind::Wav && AudioKindOf(absolute) != TAudioKind::Unknown) {
            PrintError(file + ": WMA is made from WAV files only (convert it --to wav first)");
            status = cliFailed;
            continue;
        }
        items.push_back(absolute);
    }
    if (kind == jkMp3ToWav && !items.empty()) {
        // MP3 files alone decode through lame; FLAC files alone, or any mixture of FLAC, MP3, Ogg
        // Vorbis and Opus files, in the process.
        const auto all = [&](TJobKind k) {
            const TSourceKind& source = *FileJobOf(k)->Source;
            return std::all_of(items.begin(), items.end(), [&](const std::string& f) { return source.Is(f); });
        };
        kind = all(jkMp3ToWav) ? jkMp3ToWav : all(jkFlacToWav) ? jkFlacToWav : jkAudioToWav;
    }
    TConvertPlan plan = PlanConversion(args, kind, items, settings, dialogs);
    if (plan.Failed)
        status = cliFailed;
    if (args.Has("delete-stale")) {
        for (const std::string& stale : StaleOutputs(settings.Common.OutputFolder, settings.MirrorRoots)) {
            std::error_code ec;
            if (std::filesystem::remove(stale, ec)) {
                plan.Rows.push_back({"", stale, "removed"});
                // The folders it leaves empty go too (an album whose last file went), up to the
                // output folder; one that holds anything stays.
                const std::filesystem::path top = std::filesystem::path(settings.Common.OutputFolder).lexically_normal();
                for (std::filesystem::path folder = std::filesystem::path(stale).parent_path();
                     folder.lexically_normal() != top && folder.string().size() > top.string().size() &&
                     std::filesystem::is_empty(folder, ec) && std::filesystem::remove(folder, ec);
                     folder = folder.parent_path()) {
                }
            } else {
                PrintError("Cannot remove " + stale + ": " + ec.message());
                plan.Rows.push_back({"", stale, "failed"});
                status = cliFailed;
            }
        }
    }
    const TJobFinish finish = [&plan](const std::vector<TItemOutcome>& outcomes, QJsonObject* document) {
        SayConversionSummary(plan.Rows, outcomes, document);
    };
    if (plan.Convert.empty()) {
        QJsonObject document;
        finish({}, out.Json() ? &document : nullptr);
        if (out.Json())
            GiveRunDocument(out, document, {}, settings.Common.OutputFolder, false, status);
        return status;
    }
    std::vector<int64_t> sizes;
    for (const std::string& item : plan.Convert)
        sizes.push_back(static_cast<int64_t>(std::max<int64_t>(GetFileSize64(item), 0)));
    const int job = RunJobToEnd(kind, 0, std::move(plan.Convert), settings, dialogs, out, status != cliOk, finish,
                                std::move(sizes));
    return job == cliOk ? status : job;
}

std::string GenreOfCode(uint8_t code)
{
    for (const TGenreName& g : GenreNames)
        if (g.Code == code)
            return g.Name;
    return {};
}

// The AccurateRip disc ID as a log writes it: "003-0001a2b3-00d2ca2c-9f0ae10b".
std::optional<TAccurateRipDiscId> DiscIdOfText(const std::string& text)
{
    TAccurateRipDiscId id;
    unsigned tracks = 0, id1 = 0, id2 = 0, cddb = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%3u-%8x-%8x-%8x%c", &tracks, &id1, &id2, &cddb, &end) != 4 || tracks > 99)
        return std::nullopt;
    id.AudioTracks = static_cast<int>(tracks);
    id.Id1 = id1;
    id.Id2 = id2;
    id.CddbId = cddb;
    return id;
}

// --- offset ------------------------------------------------------------------------------------

// The drive list for the offset commands: fetched when the copy is missing or old; its note said
// (without a list, why there is none).
std::vector<TDriveOffsetEntry> OffsetList()
{
    TDriveOffsetList list = LoadDriveOffsetList(Options.SecureOptions.AccurateRipServer, CacheFolder(), true);
    if (!list.Note.empty())
        PrintError(list.Note);
    return std::move(list.Entries);
}

QJsonObject EntryJson(const TDriveOffsetEntry& e)
{
    return {{"name", Q(e.Name())}, {"offset", e.Offset}, {"submissions", e.Submissions}};
}

// The drive's offset as a secure rip would take it, and the list's other entries for the model.
TReadOffset DriveReadOffset(const TDriveBackend& drive, const std::vector<TDriveOffsetEntry>& listed)
{
    return ChooseReadOffset({}, Options.DriveOffsets, DriveModelKey(drive.Vendor(), drive.Product()),
                            Options.SecureOptions.ReadOffset, listed);
}

int OffsetFind(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out, int position)
{
    const char* usage = Commands().at("offset").Usage;
    std::optional<std::vector<int>> chosen;
    if (const auto it = args.Values.find("tracks"); it != args.Values.end() && !(chosen = ParseTrackList(it->second)))
        return UsageError("--tracks takes a list like 5,3", usage);
    TDiscScan disc(dialogs);
    if (const std::string error = OpenDisc(disc, position); !error.empty()) {
        PrintError(error);
        CloseDisc(disc);
        return cliFailed;
    }
    const auto done = [&](int status) {
        CloseDisc(disc);
        return status;
    };
    TTOC toc{};
    if (!ReadMsfToc(disc.CDHandle, toc))
        return done((PrintError("Error while reading TOC information!"), cliFailed));
    // The tracks to read: those asked for, else the longest two away from the disc's first track.
    std::vector<int> tracks;
    if (chosen) {
        const int count = toc.LastTrack - toc.FirstTrack + 1;
        for (const int t : *chosen) {
            const int p = t - toc.FirstTrack + 1;
            if (p < 1 || p > count || TrackSectors(toc, p).Data)
                return done(UsageError("track " + std::to_string(t) + " is no audio track of the disc", usage));
            tracks.push_back(p);
        }
    } else {
        tracks = DefaultOffsetTracks(toc);
    }
    const std::shared_ptr<TDriveBackend> drive = AkripDrive(disc.CDHandle);
    int shown = 0;
    const TOffsetFindResult found = FindDriveOffset(
        disc.CDHandle, toc, tracks, Options.SecureOptions.AccurateRipServer, [&](int track, int percent) {
            if (out.Json())
                return;
            if (shown != 0 && shown != track)
                std::fputc('\n', stderr);
            shown = track;
            std::fprintf(stderr, "\rReading track %s once, with 10 sectors beyond each end  %3d%%", TwoDigits(track).c_str(),
                         std::clamp(percent, 0, 100));
        });
    if (shown != 0)
        std::fputc('\n', stderr);
    QJsonArray confirmed;
    std::string said;
    for (const auto& [track, confidence] : found.MatchedOn) {
        confirmed.append(track);
        said += std::string(said.empty() ? "" : ", ") + "track " + TwoDigits(track) + " (confidence " +
                std::to_string(confidence) + ")";
    }
    out.Result({{"offset", found.Offset ? QJsonValue(*found.Offset) : QJsonValue()},
                {"confirmed_on", confirmed},
                {"source", found.Offset ? "found on this drive" : QString::fromStdString(found.Failure)}},
               [] {});
    if (!found.Offset) {
        PrintError((found.TracksRead.empty() ? found.Failure : "No read offset found: " + found.Failure) + ".");
        return done(cliFailed);
    }
    if (!out.Json())
        std::printf("Read offset %s: AccurateRip matches %s.\n", SignedSamples(*found.Offset).c_str(), said.c_str());
    if (found.TracksRead.size() == 1 && !out.Json())
        std::fprintf(stderr, "sonvale-cli: found on one track only: give --tracks with two to confirm it.\n");
    const std::string key = drive ? DriveModelKey(drive->Vendor(), drive->Product()) : std::string();
    if (args.Has("apply") && !key.empty()) {
        Options.DriveOffsets[key] = StoredOffsetText({*found.Offset, TOffsetSource::Found});
        try {
            const THoldSignals hold;
            LoadSaveOptions(false);
        } catch (const std::exception& e) {
            return done((PrintError(e.what()), cliFailed));
        }
        if (!out.Json())
            std::printf("Stored for %s in [DriveOffsets].\n", key.c_str());
    }
    return done(cliOk);
}

int CommandOffset(const TCliArgs& args, TCliDialogs& dialogs, TCliOutput& out)
{
    const char* usage = Commands().at("offset").Usage;
    const std::string action = args.Plain.empty() ? std::string() : args.Plain[0];
    int position;
    if (!DrivePosition(args, position))
        return UsageError("--drive takes a drive number from 1 (see: sonvale-cli drives)", usage);
    if (action == "search") {
        if (args.Plain.size() != 2)
            return UsageError("offset search takes one TEXT", usage);
        const QString text = Q(args.Plain[1]).trimmed();
        const std::vector<TDriveOffsetEntry> list = OffsetList();
        if (list.empty())
            return cliFailed;  // no list to search: its note said why, and no drive is said to be missing from it
        QJsonArray found;
        std::string lines;
        for (const TDriveOffsetEntry& e : list)
            if (Q(e.Name()).contains(text, Qt::CaseInsensitive)) {
                found.append(EntryJson(e));
                char line[96];
                std::snprintf(line, sizeof line, "%6s  %-34s  %d submission%s\n", SignedSamples(e.Offset).c_str(),
                              TerminalText(e.Name()).c_str(), e.Submissions, e.Submissions == 1 ? "" : "s");
                lines += line;
            }
        out.Result({{"entries", found}}, [&] { std::fputs(lines.c_str(), stdout); });
        if (found.isEmpty())
            PrintError("The AccurateRip drive list has no drive named like \"" + args.Plain[1] + "\".");
        return found.isEmpty() ? cliFailed : cliOk;
    }
    if (action == "show" && args.Plain.size() == 1) {
        if (const std::string missing = NoSuchDriveText(position); position >= 0 && !missing.empty()) {
            PrintError(missing);
            return cliFailed;
        }
        TDiscScan disc(dialogs);
        disc.CDHandle = disc.OpenDrive(std::max(position, 0));
        const std::shared_ptr<TDriveBackend> drive = disc.CDHandle != 0 ? AkripDrive(disc.CDHandle) : nullptr;
        if (!drive) {
            PrintError(disc.CDHandle == 0 ? disc.StatusText() : "No such drive.");
            CloseDisc(disc);
            return cliFailed;
        }
        const std::string key = DriveModelKey(drive->Vendor(), drive->Product());
        const std::vector<TDriveOffsetEntry> listed = EntriesForDrive(OffsetList(), drive->Vendor(), drive->Product());
        const TReadOffset offset = DriveReadOffset(*drive, listed);
        QJsonArray others;
        for (std::size_t i = 0; i < listed.size(); ++i)
            others.append(EntryJson(listed[i]));
        out.Result({{"drive", Q(key)}, {"offset", offset.Samples}, {"source", Q(offset.SourceText())}, {"listed", others}},
                   [&] {
                       std::printf("Drive: %s\nRead offset: %s\n", TerminalText(key).c_str(), offset.Text().c_str());
                       for (std::size_t i = 0; i < listed.size(); ++i)
                           std::printf("%s: %s (%d submission%s)\n", i == 0 ? "AccurateRip drive list" : "  also listed",
                                       SignedSamples(listed[i].Offset).c_str(), listed[i].Submissions,
                                       listed[i].Submissions == 1 ? "" : "s");
                   });
        CloseDisc(disc);
        return cliOk;
    }
    if (action == "find" && args.Plain.size() == 1)
        return OffsetFind(args, dialogs, out, position);
    return UsageError("offset takes show, search TEXT or find", usage);
}

int CommandVerify(const TCliArgs& args, TCliDialogs&, TCliOutput& out)
{
    const char* usage = Commands().at("verify").Usage;
    if (args.Plain.size() != 1)
        return UsageError("verify takes one LOG", usage);
    const std::string path = args.Plain[0];
    std::error_code ec;
    std::ifstream file(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, ec) || !file) {
        PrintError("Cannot read " + path +
                   (std::filesystem::exists(path, ec) ? ": it is not a readable file" : ": no such file"));
        return cliFailed;
    }
    std::string text(16 << 20, '\0');  // a log is some kilobytes
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::string why;
    const std::optional<TLoggedRip> log = ParseRipLog(text, why);
    if (!log) {
        PrintError("Cannot verify " + path + ": " + why + ".");
        return cliFailed;
    }
    const std::string folder = FolderOf(std::filesystem::absolute(path, ec).lexically_normal().string());
    const TRipCheck check = CheckRip(*log, text, folder);
    // With --accuraterip, what the database says of the files as they are now.
    std::optional<TAccurateRipEntry> entry;
    std::optional<TAccurateRipDiscId> id = DiscIdOfText(log->DiscId);
    if (args.Has("accuraterip")) {
        if (!id)
            PrintError("The log gives no AccurateRip disc ID to look up.");
        else
            entry = FetchAccurateRip(Options.SecureOptions.AccurateRipServer, *id);
    }
    // With --ctdb, what CTDB says of them: the table of contents is the log's.
    std::optional<TCtdbAnswer> ctdb;
    std::vector<TTrackSectors> sectors;
    int audioTracks = 0;
    for (const TLoggedRip::TTocRow& row : log->Toc) {
        sectors.push_back({row.Start, row.Length, row.Data});
        audioTracks += !row.Data;
    }
    if (args.Has("ctdb"))
        ctdb = FetchCtdb(Options.Ctdb.Server, CtdbTocParameter(sectors));
    bool contradicted = args.Has("accuraterip") && !id;
    int ctdbAccurate = 0, ctdbJudged = 0;
    std::vector<TCtdbPart> parts;
    QJsonArray tracks;
    std::string lines = std::string("Log: ") + (check.Intact ? "intact" : "its checksum does not match: it was edited or damaged") + "\n";
    const int first = log->Toc.front().Number;
    for (const TTrackCheck& t : check.Tracks) {
        QJsonObject row{{"track", t.Number}, {"file", Q(t.File)}, {"result", Q(t.Text)},
                        {"ok", t.Result == TTrackCheck::TResult::Match || t.Result == TTrackCheck::TResult::NotCopied}};
        std::string line = "Track " + TwoDigits(t.Number) + ": " + t.Text;
        // (The database keeps nothing of audio hidden before the first track, track 00.)
        if (entry && t.Number > 0 && (t.Result == TTrackCheck::TResult::Match || t.Result == TTrackCheck::TResult::Differs)) {
            const TAccurateRipVerdict verdict = JudgeTrack(*entry, *id, t.Number - first + 1, t.V1, t.V2);
            line += "; AccurateRip: " + verdict.Text();
            row["accuraterip"] = Q(verdict.Text());
            contradicted = contradicted || verdict.Result == TAccurateRipVerdict::NotAccurate;
        }
        if (ctdb && t.Number > 0 && (t.Result == TTrackCheck::TResult::Match || t.Result == TTrackCheck::TResult::Differs)) {
            const TCtdbVerdict verdict = JudgeCtdbTrack(*ctdb, audioTracks, t.Number - first + 1, t.CtdbCrc);
            line += "; CTDB: " + verdict.Text();
            row["ctdb"] = Q(verdict.Text());
            contradicted = contradicted || verdict.Result == TCtdbVerdict::Differs;
            ctdbAccurate += verdict.Result == TCtdbVerdict::Accurate;
            ++ctdbJudged;
            parts.push_back({t.CtdbCrc, t.CtdbBytes});
        }
        lines += line + "\n";
        tracks.append(row);
    }
    const std::string summary = check.Summary();
    lines += "Summary: " + summary + "\n";
    QJsonObject result{{"log", Q(path)}, {"intact", check.Intact}, {"tracks", tracks}, {"summary", Q(summary)}};
    if (ctdb) {
        // The disc's CRC when every audio track's file was checked.
        const std::optional<uint32_t> discCrc =
            ctdbJudged == audioTracks && ctdbJudged > 0 ? std::optional<uint32_t>(CtdbDiscCrc(parts)) : std::nullopt;
        const std::string disc = CtdbDiscText(*ctdb, audioTracks, ctdbAccurate, ctdbJudged, discCrc);
        lines += "CTDB: " + disc + "\n";
        result["ctdb"] = Q(disc);
    }
    const bool ok = check.Ok() && !contradicted;
    result["ok"] = ok;
    out.Result(result, [&] { std::fputs(lines.c_str(), stdout); });
    return ok ? cliOk : cliFailed;
}

int CommandTag(const TCliArgs& args, TCliDialogs&, TCliOutput& out)
{
    const char* usage = Commands().at("tag").Usage;
    if (args.Plain.size() != 2 || (args.Plain[0] != "show" && args.Plain[0] != "set" && args.Plain[0] != "remove"))
        return UsageError("tag takes show, set or remove and one FILE", usage);
    const std::string& action = args.Plain[0];
    const std::string& file = args.Plain[1];
    if (action != "set") {
        for (const char* field : {"title", "artist", "album", "year", "comment", "track", "genre"})
            if (args.Values.count(field))
                return UsageError(std::string("--") + field + " goes with tag set", usage);
    }
    Tid3tag tag;
    const uint16_t read = tag.ReadFromFile(file);
    if (read >= id3NoFile && read != id3NoTag) {
        PrintError("Could not find " + file);
        return cliFailed;
    }
    // A tag appended to a WAV or a text file would spoil it, and a FLAC's own tags are no ID3
    // tag: only MP3 files are read or written.
    if (!IsMp3File(file)) {
        PrintError(file + " is not an MP3 file: " + (action == "set" ? "no tag written" : "it has no ID3 tag"));
        return cliFailed;
    }
    if (action == "set") {
        std::optional<int> track;
        if (const auto it = args.Values.find("track"); it != args.Values.end()) {
            track = ParseNumber(it->second, 0, 255);
            if (!track)
                return UsageError("--track takes a number from 0 (none) to 255", usage);
        }
        if (const auto it = args.Values.find("genre"); it != args.Values.end()) {
            if (it->second.empty()) {
                tag.Genre = 255;
            } else {
                const int index = GenreIndexIgnoringCase(it->second);
                if (index < 0)
                    return UsageError("unknown genre \"" + it->second + "\" (the names of Sonvale's tag editor, e.g. Rock)", usage);
                tag.Genre = GenreNames[static_cast<std::size_t>(index)].Code;
            }
        }
        const auto set = [&args](const char* name, void (Tid3tag::*setter)(std::string_view), Tid3tag& t) {
            if (const auto it = args.Values.find(name); it != args.Values.end())
                (t.*setter)(it->second);
        };
        set("title", &Tid3tag::SetTitle, tag);
        set("artist", &Tid3tag::SetArtist, tag);
        set("album", &Tid3tag::SetAlbum, tag);
        set("year", &Tid3tag::SetYear, tag);
        set("comment", &Tid3tag::SetComment, tag);
        // The tag keeps 30 Latin-1 characters a field (the year 4): what it cannot keep is said.
        const struct {
            const char* name;
            std::string (Tid3tag::*get)() const;
            int limit;
        } fields[] = {{"title", &Tid3tag::Title, 30}, {"artist", &Tid3tag::Artist, 30}, {"album", &Tid3tag::Album, 30},
                      {"year", &Tid3tag::Year, 4}, {"comment", &Tid3tag::Comment, 30}};
        for (const auto& f : fields) {
            const auto it = args.Values.find(f.name);
            if (it == args.Values.end() || (tag.*f.get)() == it->second)
                continue;
            std::fprintf(stderr,
                         "sonvale-cli: --%s is stored as \"%s\": an ID3v1 tag keeps %d characters of Latin-1 there, "
                         "other characters become \"?\"\n",
                         f.name, (tag.*f.get)().c_str(), f.limit);
        }
        if (track)
            tag.SetTrack(static_cast<uint8_t>(*track));
        const uint16_t saved = tag.SaveToFile(file);
        if (saved > 255) {
            PrintError("Error #" + std::to_string(saved) + "! Could not save Tag! (" + file + ")");
            return cliFailed;
        }
        // Players read the ID3v2 tag a rip also wrote: the same fields there, whole.
        TId3Edit edit;
        const auto value = [&args](const char* name) -> std::optional<std::string> {
            const auto it = args.Values.find(name);
            return it == args.Values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        edit.Title = value("title");
        edit.Artist = value("artist");
        edit.Album = value("album");
        edit.Year = value("year");
        edit.Comment = value("comment");
        if (const auto genre = value("genre"))
            edit.Genre = genre->empty() ? "" : GenreNames[static_cast<std::size_t>(GenreIndexIgnoringCase(*genre))].Name;
        edit.Track = track;
        if (const std::string error = EditId3v2(file, edit); !error.empty()) {
            PrintError(error);
            return cliFailed;
        }
    } else if (action == "remove") {
        if (read == id3NoTag) {
            out.Result({{"file", Q(file)}, {"tag", QJsonValue::Null}});
            return cliOk;
        }
        tag.RemoveTag();
        Tid3tag check;
        if (check.ReadFromFile(file) != id3NoTag) {
            PrintError("Could not remove the tag of " + file);
            return cliFailed;
        }
        out.Result({{"file", Q(file)}, {"tag", QJsonValue::Null}});
        return cliOk;
    }
    const bool hasTag = action == "set" || read != id3NoTag;
    QJsonValue value = QJsonValue::Null;
    if (hasTag)
        value = QJsonObject{{"title", Q(tag.Title())}, {"artist", Q(tag.Artist())}, {"album", Q(tag.Album())},
                            {"year", Q(tag.Year())}, {"comment", Q(tag.Comment())}, {"track", tag.Track()},
                            {"genre", Q(GenreOfCode(tag.Genre))}, {"genre_code", tag.Genre}};
    out.Result({{"file", Q(file)}, {"tag", value}}, [&] {
        if (!hasTag)
            std::printf("%s: no ID3v1 tag\n", TerminalText(file).c_str());
        else
            std::printf("Title: %s\nArtist: %s\nAlbum: %s\nYear: %s\nComment: %s\nTrack: %d\nGenre: %s\n",
                        TerminalText(tag.Title()).c_str(), TerminalText(tag.Artist()).c_str(),
                        TerminalText(tag.Album()).c_str(), TerminalText(tag.Year()).c_str(),
                        TerminalText(tag.Comment()).c_str(), tag.Track(), GenreOfCode(tag.Genre).c_str());
    });
    return cliOk;
}

const std::map<std::string, TCommandSyntax>& Commands()
{
    static const std::map<std::string, TCommandSyntax> commands = {
        {"drives", {"Usage: sonvale-cli drives [--json]\n"
                    "Lists the drives in Sonvale's order (drives, then the disc images of SONVALE_DISC_IMAGES),\n"
                    "numbered from 1, each with its name and whether it holds an audio disc.\n",
                    {}, {}, CommandDrives}},
        {"tracks", {"Usage: sonvale-cli tracks [--drive N] [--json]\n"
                    "The track list of the disc in drive N (default: as the main window opens it): number,\n"
                    "title (from cdinfo.dat), length, size in MB, whether checked; the disc key and CDDB ID.\n",
                    {"drive"}, {}, CommandTracks}},
        {"lookup", {"Usage: sonvale-cli lookup [--drive N] [--source cddb|musicbrainz] [--release N] [--apply]\n"
                    "                          [--json]\n"
                    "Asks the CDDB server of options.ini ([QueryCDDB]), or MusicBrainz ([MusicBrainz]), about\n"
                    "the disc and prints what it found; --apply stores it in cdinfo.dat under the disc key.\n"
                    "When several releases hold the disc they are listed; --release N takes the Nth.\n",
                    {"drive", "source", "release"}, {"apply"}, CommandLookup}},
        {"rip", {"Usage: sonvale-cli rip [--drive N] [--tracks LIST] [--format mp3|wav|ogg|wma|flac|opus[,...]]\n"
                 "                       [--output DIR] [--normalize PERCENT] [--keep-wav] [--lookup] [--secure]\n"
                 "                       [--offset N] [--burst-first|--no-burst-first] [--overwrite|--no-overwrite]\n"
                 "                       [--source cddb|musicbrainz] [--release N] [--jobs N] [--image] [--json]\n"
                 "Rips the tracks of LIST (\"1,3-5\"; default: every audio track) into the output folder,\n"
                 "named by their titles in cdinfo.dat (or from the CDDB server first, with --lookup).\n"
                 "--secure verifies every sector with repeated reads, applies the drive's read offset\n"
                 "(--offset N samples, -5880..5880), checks the tracks with AccurateRip and the CUETools\n"
                 "database (CTDB) and writes a log; with --burst-first (the default) each track is read\n"
                 "once and read again securely only when neither database confirms it.\n"
                 "--image copies the whole disc (from sector 0, the audio hidden before track 1 included)\n"
                 "securely into one WAV or FLAC file \"<artist> - <album>\" with its cue sheet and log.\n"
                 "--format flac,opus,mp3 reads each track once and encodes it to each format, each in a\n"
                 "folder of its own (%format% in [Naming] Template says where; default \"%format%/\" first).\n"
                 "--jobs N encodes up to N tracks at once while the drive reads on (default: one per\n"
                 "processor; 1 reads and encodes in turn).\n"
                 "The options override options.ini for this run only. A track whose file exists already\n"
                 "is skipped (exit status 1) unless --overwrite.\n",
                 {"drive", "tracks", "format", "output", "normalize", "offset", "source", "release", "jobs"},
                 {"keep-wav", "lookup", "secure", "overwrite", "no-overwrite", "burst-first", "no-burst-first", "image"},
                 CommandRip}},
        {"station", {"Usage: sonvale-cli station [--drive LIST] [--output DIR] [--format LIST] [--jobs N]\n"
                     "                           [--again] [--no-eject] [--serve [ADDR:]PORT] [--name-pending]\n"
                     "Watches every drive (or LIST, \"1,2\") until Ctrl+C or SIGTERM: each audio disc put in\n"
                     "is ripped securely (burst-first, AccurateRip and CTDB) into the output folder as\n"
                     "%artist%/%album%/%track% %title%, in each --format, named by MusicBrainz (else CDDB,\n"
                     "else its CD-TEXT, else its disc ID as the album), recorded in\n"
                     "$XDG_DATA_HOME/sonvale/station.json and ejected. A disc in that history is skipped\n"
                     "unless --again; one that cannot be ripped is recorded and ejected. [Station] OnDisc runs\n"
                     "a command when a disc is done (%log%, %folder%, %result%, %artist%, %album%). Several\n"
                     "drives rip at once; --jobs N encoders in all. --serve 8650 serves a status page at\n"
                     "http://127.0.0.1:8650/ (another address only when typed: 0.0.0.0:8650).\n"
                     "A disc whose lookups cannot be reached (no network) is ripped under its CD-TEXT or disc ID\n"
                     "and named later: --name-pending (and each start of the station) looks those discs up\n"
                     "again and moves and re-tags their files. A drive another process reads is left alone.\n",
                     {"drive", "output", "format", "jobs", "serve"}, {"again", "no-eject", "name-pending"}, CommandStation}},
        {"convert", {"Usage: sonvale-cli convert --to mp3|wav|ogg|wma|flac|opus [--output DIR]\n"
                     "                           [--overwrite|--no-overwrite] [--jobs N] [--covers] [--json]\n"
                     "                           [--update] [--delete-stale] [--allow-lossy|--copy-lossy]\n"
                     "                           [--max-cover PIXELS] FILE|FOLDER...\n"
                     "Converts WAV, FLAC, MP3, Ogg Vorbis and Opus files (told by their content) to MP3, Ogg\n"
                     "Vorbis, FLAC, Opus or WAV, and WAV files to WMA, in the order given, into the output\n"
                     "folder; --jobs N converts up to N files at once (default: one per processor). A FOLDER's\n"
                     "audio files, at every depth, keep their paths below it in the output folder; --covers\n"
                     "copies each folder's cover picture (cover/folder/front .jpg/.png) there too. Each file\n"
                     "carries its source's tags and embedded cover (--max-cover scales a larger one down) and\n"
                     "the record of its source (SONVALE_SOURCE). --update skips an output made from its\n"
                     "source as it is now and replaces one whose source changed; --delete-stale removes the\n"
                     "outputs Sonvale made from files of a FOLDER that are gone (no other file). An MP3, Ogg\n"
                     "or Opus source to a lossy format is skipped unless --allow-lossy (or copied with\n"
                     "--copy-lossy).\n",
                     {"to", "output", "jobs", "max-cover"},
                     {"overwrite", "no-overwrite", "covers", "update", "delete-stale", "allow-lossy", "copy-lossy"},
                     CommandConvert}},
        {"offset", {"Usage: sonvale-cli offset show [--drive N] [--json]\n"
                    "       sonvale-cli offset search TEXT [--json]\n"
                    "       sonvale-cli offset find [--drive N] [--tracks LIST] [--apply] [--json]\n"
                    "The drive's read offset: show says the offset a secure rip uses and where it comes from\n"
                    "(--offset, found on this drive, set by hand, the AccurateRip drive list, or none); search\n"
                    "lists the drive list's models whose name holds TEXT. find reads two tracks of a disc\n"
                    "AccurateRip knows once each (the first of LIST, else the longest) and tests every offset\n"
                    "from -5880 to +5880 on that one read by the tracks' frame-450 sums, each offset found\n"
                    "confirmed by the track's CRC (v1 or v2); --apply stores the offset found for the drive.\n"
                    "Exit status 1 when nothing matches.\n",
                    {"drive", "tracks"}, {"apply"}, CommandOffset}},
        {"verify", {"Usage: sonvale-cli verify LOG [--accuraterip] [--ctdb] [--json]\n"
                    "Checks a secure rip against its log: the log's own checksum, then each track's file\n"
                    "(WAV or FLAC) decoded and its CRC32 and AccurateRip checksums computed again; with\n"
                    "--accuraterip also what the AccurateRip database says of them, with --ctdb what the\n"
                    "CUETools database (CTDB) says. Lossy files cannot be checked. Exit status 0 when\n"
                    "everything matches, 1 when anything differs.\n",
                    {}, {"accuraterip", "ctdb"}, CommandVerify}},
        {"tag", {"Usage: sonvale-cli tag show|set|remove FILE [--title T] [--artist A] [--album A] [--year Y]\n"
                 "                      [--comment C] [--track N] [--genre NAME] [--json]\n"
                 "Shows, sets (fields not given are kept) or removes the ID3v1 tag of an MP3 file.\n",
                 {"title", "artist", "album", "year", "comment", "track", "genre"}, {}, CommandTag}},
    };
    return commands;
}


}  // namespace

int RunCli(QCoreApplication&, const std::vector<std::string>& argv)
{
    g_errors = QJsonArray();  // this run's messages only (the tests run several in one process)
    if (argv.size() == 1 && argv[0] == "--version") {
        std::puts("sonvale-cli 2.1");
        return cliOk;
    }
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
        std::fputs(ProgramUsage, argv.empty() ? stderr : stdout);
        return argv.empty() ? cliUsage : cliOk;
    }
    const auto command = Commands().find(argv[0]);
    if (command == Commands().end())
        return UsageError("unknown command \"" + argv[0] + "\"", ProgramUsage);
    const TCommandSyntax& syntax = command->second;
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    rest.insert(rest.begin(), argv[0]);
    const TCliArgs args = ParseCliArgs(rest, syntax.ValueOptions);
    if (!args.Error.empty())
        return UsageError(args.Error, syntax.Usage);
    if (args.Has("help")) {
        std::fputs(syntax.Usage, stdout);
        return cliOk;
    }
    for (const std::string& flag : args.Flags)
        if (flag != "json" && !syntax.Flags.count(flag))
            return UsageError("unknown option --" + flag, syntax.Usage);
    if (args.Has("overwrite") && args.Has("no-overwrite"))
        return UsageError("--overwrite and --no-overwrite together", syntax.Usage);
    const std::string& name = command->first;
    if (!args.Plain.empty() && name != "convert" && name != "tag" && name != "verify" && name != "offset")
        return UsageError("unexpected argument \"" + args.Plain[0] + "\"", syntax.Usage);

    try {
        LoadSaveOptions(true);
        CheckLoadedNaming(Options);
    } catch (const std::exception& e) {
        PrintError(e.what());
        return cliFailed;
    }
    // What the settings file said that could not be used: once, before the work.
    for (const std::string& note : OptionsLoadNotes)
        std::fprintf(stderr, "sonvale-cli: %s\n", note.c_str());
    TCliDialogs dialogs;
    dialogs.Overwrite = args.Has("overwrite");
    TCliOutput out(args.Has("json"));
    // Who holds a drive, for the message of the next one: "sonvale-cli station (process 4242)".
    SetDriveLockProgram("sonvale-cli " + name);
    const int status = syntax.Handler(args, dialogs, out);
    out.Finish(status);
    return status;
}
