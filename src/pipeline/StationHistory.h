#pragma once
// A ripping station's history: one record per disc it was given, kept as JSON in
// $XDG_DATA_HOME/sonvale/station.json, written whole under a temporary name and renamed over the
// file (never half written, whatever ends the program between writes). Several processes share
// it (two stations, `station --name-pending`): each change is made under the history's lock
// ("station.json.lock"), to the file as it is then, read again, so that no process writes over
// another's record. The station skips a disc ripped accurately before, rips again the tracks of
// one ripped with errors; its page lists it, newest first.
//
//   {"discs": [{"id": "3", "musicbrainz_id": "...", "ctdb_id": "...", "accuraterip_id": "003-...",
//               "drive": "...", "artist": "...", "album": "...", "release": "...", "folder": "...",
//               "output": "/music", "formats": ["flac", "opus"], "log": "...", "cue": "...",
//               "cover": "...", "result": "ripped", "naming": "", "toc": "...",
//               "note": "", "start": "2026-12-11T10:00:00", "end": "...",
//               "tracks": [{"number": 1, "result": "done", "accuraterip": "...", "ctdb": "...",
//                           "files": ["/music/flac/A/B/01 T.flac", "/music/opus/A/B/01 T.opus"]}]}]}

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TStationTrack {
    int Number = 0;
    std::string Result;             // "done", "failed", "not done" (per format: the worst)
    std::string AccurateRip, Ctdb;  // the verdicts
    std::vector<std::string> Files; // what the rip wrote of it, a file a format
};

// Whether a track of an earlier rip is kept when its disc is ripped again: done, and confirmed by
// AccurateRip or CTDB, or contradicted by neither (a secure read neither database knows is as good
// as the station can tell). A track that failed, was not done, or that a database says differs
// ("not accurate", "differs") without the other confirming it, is read again.
bool TrackKeptOnRerip(const TStationTrack& track);

struct TStationDisc {
    std::string Id;                 // the history's own ("3"), for the page's links
    std::string MusicBrainzId, CtdbId, AccurateRipId;
    std::string Drive, Artist, Album, Release, Folder;
    std::string Output;             // the output folder the files were named below
    std::vector<std::string> Formats;
    std::string Log, Cue;           // paths; empty: none written
    std::string Cover;              // the album's cover picture in its folder; empty: none
    // "ripped", "ripped with errors", "failed", "stopped", "skipped" (ripped before)
    std::string Result;
    std::string Note;               // what the user should know ("release chosen without you: check")
    // How the disc got its names: "" at its rip; "later" while waiting for a lookup the station
    // could not make (the network was down: named by its CD-TEXT or disc ID meanwhile); "named"
    // once looked up and its files moved; "left" when its folder had been changed by hand.
    std::string Naming;
    std::string Toc;                // its table of contents (hex), to look it up again without it
    std::string Start, End;         // local time, "2026-12-11T10:00:00"
    std::vector<TStationTrack> Tracks;
};

class TStationHistory {
public:
    // The history at path (none read yet).
    explicit TStationHistory(std::string path);

    // Reads the file: a missing one is an empty history; one that is not a history is kept aside
    // as "<path>.bad" (said in error) and the history starts empty. False only for the latter.
    bool Load(std::string& error);
    // Writes the whole history as it is here (under the lock); false (and why) when the system
    // refuses.
    bool Save(std::string& error) const;

    const std::vector<TStationDisc>& Discs() const { return m_discs; }
    // A new record, given the next ID, here only (Save writes it); its index.
    std::size_t Add(TStationDisc disc);
    TStationDisc& At(std::size_t index) { return m_discs[index]; }
    // A new record added to the file under the lock: the file read again, the record given the
    // next ID there, written whole; the history here is then the file's. Its index here. A file
    // that cannot be written is said in error (the record is kept here all the same).
    std::size_t Append(TStationDisc disc, std::string& error);
    // The record of ID changed in the file under the lock (read again, changed, written whole);
    // false when the file has no such record, or cannot be written (error says why).
    bool Change(const std::string& id, const std::function<void(TStationDisc&)>& change, std::string& error);

    // Runs work under the history's lock with the records of the file as it is now (other
    // processes' included): a choice that must not be made by two at once (a new disc's folder).
    void WithLock(const std::function<void(const std::vector<TStationDisc>& discs)>& work) const;

    // The record of a disc ripped accurately before ("ripped") with any of these IDs (empty IDs
    // match nothing), or none: the station skips the disc.
    const TStationDisc* RippedBefore(const std::string& musicBrainzId, const std::string& ctdbId,
                                     const std::string& accurateRipId) const;
    // The latest record of the disc ripped with errors, when none ripped it accurately, or none:
    // the station rips it again, keeping the tracks TrackKeptOnRerip keeps.
    const TStationDisc* RippedWithErrors(const std::string& musicBrainzId, const std::string& ctdbId,
                                         const std::string& accurateRipId) const;
    const std::string& Path() const { return m_path; }

    // The history as JSON text, and read back (nothing for text that is not one).
    std::string Text() const;
    static std::optional<std::vector<TStationDisc>> Parse(const std::string& text);

private:
    // Under the lock: the file read again (a missing or broken file: the history here), change
    // applied to it, written whole; the history here is then the result.
    bool Update(const std::function<void(std::vector<TStationDisc>&, int& nextId)>& change, std::string& error);

    std::string m_path;
    std::vector<TStationDisc> m_discs;
    int m_nextId = 1;
};

// The name a disc that failed before it was named is recorded by (as its album, for the page and
// [Station] OnDisc): its CD-TEXT album (textAlbum), else its disc ID (MusicBrainz's, else CTDB's,
// else AccurateRip's), else the file name of its disc image (image: its path, "" for a drive's
// disc); "" when none is known.
std::string UnnamedDiscName(const TStationDisc& disc, const std::string& textAlbum, const std::string& image);

// The files of an earlier rip to move aside before its disc is ripped again: those of each track
// TrackKeptOnRerip does not keep.
std::vector<std::string> FilesToReadAgain(const TStationDisc& earlier);

// $XDG_DATA_HOME/sonvale/station.json (~/.local/share/sonvale/station.json).
std::string DefaultStationHistoryPath();
