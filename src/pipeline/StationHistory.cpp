#include "StationHistory.h"

#include "FileSystem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

QJsonObject ToJson(const TStationDisc& d)
{
    QJsonArray formats, tracks;
    for (const std::string& f : d.Formats)
        formats.append(Q(f));
    for (const TStationTrack& t : d.Tracks) {
        QJsonArray files;
        for (const std::string& f : t.Files)
            files.append(Q(f));
        tracks.append(QJsonObject{{"number", t.Number}, {"result", Q(t.Result)}, {"accuraterip", Q(t.AccurateRip)},
                                  {"ctdb", Q(t.Ctdb)}, {"files", files}});
    }
    return {{"id", Q(d.Id)},       {"musicbrainz_id", Q(d.MusicBrainzId)}, {"ctdb_id", Q(d.CtdbId)},
            {"accuraterip_id", Q(d.AccurateRipId)}, {"drive", Q(d.Drive)}, {"artist", Q(d.Artist)},
            {"album", Q(d.Album)}, {"release", Q(d.Release)}, {"folder", Q(d.Folder)}, {"output", Q(d.Output)},
            {"naming", Q(d.Naming)}, {"toc", Q(d.Toc)},
            {"formats", formats},  {"log", Q(d.Log)},   {"cue", Q(d.Cue)},    {"cover", Q(d.Cover)},
            {"result", Q(d.Result)}, {"note", Q(d.Note)}, {"start", Q(d.Start)}, {"end", Q(d.End)},
            {"tracks", tracks}};
}

TStationDisc FromJson(const QJsonObject& o)
{
    TStationDisc d;
    d.Id = S(o, "id");
    d.MusicBrainzId = S(o, "musicbrainz_id");
    d.CtdbId = S(o, "ctdb_id");
    d.AccurateRipId = S(o, "accuraterip_id");
    d.Drive = S(o, "drive");
    d.Artist = S(o, "artist");
    d.Album = S(o, "album");
    d.Release = S(o, "release");
    d.Folder = S(o, "folder");
    d.Output = S(o, "output");
    d.Naming = S(o, "naming");
    d.Toc = S(o, "toc");
    for (const QJsonValue f : o.value(QLatin1String("formats")).toArray())
        d.Formats.push_back(f.toString().toStdString());
    d.Log = S(o, "log");
    d.Cue = S(o, "cue");
    d.Cover = S(o, "cover");
    d.Result = S(o, "result");
    d.Note = S(o, "note");
    d.Start = S(o, "start");
    d.End = S(o, "end");
    for (const QJsonValue v : o.value(QLatin1String("tracks")).toArray()) {
        const QJsonObject t = v.toObject();
        TStationTrack track{t.value(QLatin1String("number")).toInt(), S(t, "result"), S(t, "accuraterip"), S(t, "ctdb"), {}};
        for (const QJsonValue f : t.value(QLatin1String("files")).toArray())
            track.Files.push_back(f.toString().toStdString());
        d.Tracks.push_back(std::move(track));
    }
    return d;
}

int NextId(const std::vector<TStationDisc>& discs)
{
    int next = 1;
    for (const TStationDisc& d : discs)
        next = std::max(next, std::atoi(d.Id.c_str()) + 1);
    return next;
}

// The history's lock, held while it lives: "<history>.lock", an flock the kernel drops with the
// process. Waits for another holder (a change takes milliseconds).
class THistoryLock {
public:
    explicit THistoryLock(const std::string& history)
        : m_fd(open((history + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd.ok())
            while (flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    TFd m_fd;  // (closing it releases the lock)
};

}  // namespace

TStationHistory::TStationHistory(std::string path)
    : m_path(std::move(path))
{
}

std::optional<std::vector<TStationDisc>> TStationHistory::Parse(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QLatin1String("discs")).isArray())
        return std::nullopt;
    std::vector<TStationDisc> discs;
    for (const QJsonValue v : doc.object().value(QLatin1String("discs")).toArray()) {
        if (!v.isObject())
            return std::nullopt;
        discs.push_back(FromJson(v.toObject()));
    }
    return discs;
}

bool TStationHistory::Load(std::string& error)
{
    m_discs.clear();
    m_nextId = 1;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return true;  // no history yet
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<std::vector<TStationDisc>> discs = Parse(text.str());
    if (!discs) {
        // Not lost: kept aside for the user, and a new history begins.
        std::error_code ec;
        std::filesystem::rename(m_path, m_path + ".bad", ec);
        error = m_path + " is not a station history: kept as " + m_path + ".bad, and a new one begun.";
        return false;
    }
    m_discs = std::move(*discs);
    m_nextId = NextId(m_discs);
    return true;
}

std::string TStationHistory::Text() const
{
    QJsonArray discs;
    for (const TStationDisc& d : m_discs)
        discs.append(ToJson(d));
    return QJsonDocument(QJsonObject{{"discs", discs}}).toJson(QJsonDocument::Indented).toStdString();
}

bool TStationHistory::Save(std::string& error) const
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    const THistoryLock lock(m_path);
    if (!WriteFileWhole(m_path, Text())) {
        error = "Cannot write the station's history " + m_path + ".";
        return false;
    }
    return true;
}

std::size_t TStationHistory::Add(TStationDisc disc)
{
    disc.Id = std::to_string(m_nextId++);
    m_discs.push_back(std::move(disc));
    return m_discs.size() - 1;
}

bool TStationHistory::Update(const std::function<void(std::vector<TStationDisc>&, int&)>& change, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    const THistoryLock lock(m_path);
    std::vector<TStationDisc> discs = m_discs;
    if (std::ifstream in(m_path, std::ios::binary); in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (std::optional<std::vector<TStationDisc>> read = Parse(text.str()))
            discs = std::move(*read);
    }
    int next = std::max(NextId(discs), m_nextId);
    change(discs, next);
    m_discs = std::move(discs);
    m_nextId = next;
    if (!WriteFileWhole(m_path, Text())) {
        error = "Cannot write the station's history " + m_path + ".";
        return false;
    }
    return true;
}

void TStationHistory::WithLock(const std::function<void(const std::vector<TStationDisc>&)>& work) const
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    const THistoryLock lock(m_path);
    std::optional<std::vector<TStationDisc>> discs;
    if (std::ifstream in(m_path, std::ios::binary); in) {
        std::ostringstream text;
        text << in.rdbuf();
        discs = Parse(text.str());
    }
    work(discs ? *discs : m_discs);
}

std::size_t TStationHistory::Append(TStationDisc disc, std::string& error)
{
    std::string id;
    Update(
        [&](std::vector<TStationDisc>& discs, int& next) {
            disc.Id = id = std::to_string(next++);
            discs.push_back(std::move(disc));
        },
        error);
    const auto it = std::find_if(m_discs.begin(), m_discs.end(), [&](const TStationDisc& d) { return d.Id == id; });
    return static_cast<std::size_t>(it - m_discs.begin());
}

bool TStationHistory::Change(const std::string& id, const std::function<void(TStationDisc&)>& change, std::string& error)
{
    bool found = false;
    const bool written = Update(
        [&](std::vector<TStationDisc>& discs, int&) {
            for (TStationDisc& d : discs)
                if (d.Id == id) {
                    change(d);
                    found = true;
                }
        },
        error);
    if (!found && written)
        error = "The station's history has no record " + id + ".";
    return found && written;
}

namespace {

bool SameDisc(const TStationDisc& d, const std::string& musicBrainzId, const std::string& ctdbId,
              const std::string& accurateRipId)
{
    const auto same = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; };
    return same(d.MusicBrainzId, musicBrainzId) || same(d.CtdbId, ctdbId) || same(d.AccurateRipId, accurateRipId);
}

}  // namespace

const TStationDisc* TStationHistory::RippedBefore(const std::string& musicBrainzId, const std::string& ctdbId,
                                                   const std::string& accurateRipId) const
{
    for (const TStationDisc& d : m_discs)
        if (d.Result == "ripped" && SameDisc(d, musicBrainzId, ctdbId, accurateRipId))
            return &d;
    return nullptr;
}

std::string UnnamedDiscName(const TStationDisc& disc, const std::string& textAlbum, const std::string& image)
{
    for (const std::string* name : {&textAlbum, &disc.MusicBrainzId, &disc.CtdbId, &disc.AccurateRipId})
        if (!name->empty())
            return *name;
    const std::size_t slash = image.find_last_of('/');
    return slash == std::string::npos ? image : image.substr(slash + 1);
}

const TStationDisc* TStationHistory::RippedWithErrors(const std::string& musicBrainzId, const std::string& ctdbId,
                                                       const std::string& accurateRipId) const
{
    if (RippedBefore(musicBrainzId, ctdbId, accurateRipId))
        return nullptr;
    for (auto d = m_discs.rbegin(); d != m_discs.rend(); ++d)
        if (d->Result == "ripped with errors" && SameDisc(*d, musicBrainzId, ctdbId, accurateRipId))
            return &*d;
    return nullptr;
}

bool TrackKeptOnRerip(const TStationTrack& track)
{
    if (track.Result != "done")
        return false;
    const auto confirms = [](const std::string& verdict) { return verdict.starts_with("accurately ripped"); };
    if (confirms(track.AccurateRip) || confirms(track.Ctdb))
        return true;
    return !track.AccurateRip.starts_with("not accurate") && !track.Ctdb.starts_with("differs");
}

std::vector<std::string> FilesToReadAgain(const TStationDisc& earlier)
{
    std::vector<std::string> files;
    for (const TStationTrack& t : earlier.Tracks)
        if (!TrackKeptOnRerip(t))
            files.insert(files.end(), t.Files.begin(), t.Files.end());
    return files;
}

std::string DefaultStationHistoryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/sonvale/station.json";
}
