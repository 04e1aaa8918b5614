#pragma once
// A ripping station: every audio disc put into any of its drives ripped securely (burst-first,
// AccurateRip and CTDB), named (MusicBrainz's release, else CDDB's entry, else its CD-TEXT, else its
// disc ID as the album, so that two discs never share a file), into the output folder in every
// format asked for, recorded in the history and ejected; several drives at once, each its own job.
// A disc ripped accurately before (by its MusicBrainz, CTDB or AccurateRip ID) is skipped with a
// note unless asked again; one ripped with errors is ripped again, its accurate tracks kept and
// the others read again; a disc that cannot be ripped (no audio, unreadable) is recorded and
// ejected, and the station goes on. A disc no lookup could be made for (the network is down) is
// ripped under its CD-TEXT or disc ID and named later (NamePendingDiscs), when the network is back.
//
// Each drive is held (DriveLock.h) while the station watches it: a drive another process reads is
// said once and left alone until it is free.
//
// Drives are looked at when the media monitor reports a change and every 2 s: a drive's disc is
// new when its key differs from the last one seen there (an empty tray in between counts).
// Lives on the UI thread (a QCoreApplication's event loop); no widgets.

#include "Dialogs.h"
#include "DriveLock.h"
#include "JobSettings.h"
#include "Mp3EncodeThread.h"
#include "StationHistory.h"
#include "WMAEncodeThread.h"
#include "akrip32.h"

#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

template <class T>
class TBackgroundFetch;
class TEncoderPool;
class TMediaMonitor;
class TRipJob;

struct TStationOptions {
    std::vector<int> Drives;      // positions in the drive list (from 0); empty: every drive
    std::string Template = "%artist%/%album%/%track% %title%";
    bool Again = false;           // rip a disc in the history again
    bool Eject = true;
    int Jobs = 1;                 // encoders at once over all the drives' jobs
    // Run when a disc is done: its words get %log%, %folder%, %result%, %artist%, %album%.
    std::string OnDisc;
    std::string HistoryPath;
    bool NamePending = true;      // at its start, name the discs ripped while the network was down
};

// What a pass over the discs waiting for their names did.
struct TNamingPass {
    int Named = 0;    // looked up, their files moved and re-tagged (or known to no service)
    int Left = 0;     // their folders were changed by hand: left alone, said
    int Waiting = 0;  // still waiting: the service cannot be reached
};

// Looks up again each disc of the history ripped while its lookups could not be made ("naming":
// "later"), and moves and re-tags its files under the names found (its log, cue sheet and cover
// follow; the log as it is, its text carries a checksum). A folder changed since the rip (files
// added, removed or renamed) is left alone and said. The first lookup that cannot reach the
// service ends the pass (the network is still down): the rest wait. Each record is changed under
// the history's lock. say: a line for the user; cancel: ends the pass between discs.
TNamingPass NamePendingDiscs(TStationHistory& history, const TJobSettings& settings, const std::string& tmpl,
                             const std::function<void(const std::string&)>& say,
                             const std::atomic<bool>* cancel = nullptr);

// The lines of a cue sheet naming its files and titles anew: each FILE "<old>" whose name is in
// files becomes its new name, the disc's PERFORMER and TITLE (before the first FILE) become artist
// and album, each track's TITLE its title in titles (by track number; none: kept) and its
// PERFORMER the artist. Everything else stays as it was.
std::string RenamedCueSheet(const std::string& text, const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& artist, const std::string& album,
                            const std::vector<std::pair<int, std::string>>& titles);

class TStation {
public:
    // settings: the jobs' (output folder, formats, secure options); say: a line for the user.
    TStation(TStationOptions options, TJobSettings settings, Dialogs& dialogs, std::function<void(const std::string&)> say);
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    // Loads the history and starts watching; false (and said) when the history cannot be kept.
    bool Start(TMediaMonitor* monitor);
    // Ends the rips under way (as Stop does); done runs once every job is over and the history
    // says what each did.
    void Stop(std::function<void()> done);
    const TStationHistory& History() const { return m_history; }
    // What it does now, for its page (/api/status):
    //   {"started": "2026-12-11T10:00:00", "stopping": false, "encoders": 2, "discs": 12,
    //    "drives": [{"number": 1, "name": "...", "state": "idle" | "looking up" | "ripping" |
    //                "stopping", and with a disc: "artist", "album", "since", "formats", and
    //                ripping: "stage", "caption" (the track read), "encoding" (the tracks being
    //                encoded), "percent", "elapsed", "left" (MM:SS)}]}
    QJsonObject Status() const;

private:
    struct TDrive;
    void Look();
    void LookAt(TDrive& drive);
    // MusicBrainz answered: its release, else CDDB is asked.
    void Looked(TDrive& drive);
    // The lookups are over: the disc's names, then its rip.
    void Rip(TDrive& drive);
    void Finished(TDrive& drive);
    void Record(TDrive& drive, TStationDisc disc, bool eject);
    void RunOnDisc(const TStationDisc& disc);
    void CheckStopped();
    // Whether the station holds the drive's lock, taking it when it is free (said once when not).
    bool Hold(TDrive& drive);

    TStationOptions m_options;
    TJobSettings m_settings;
    Dialogs& m_dialogs;
    std::function<void(const std::string&)> m_say;
    TStationHistory m_history;
    std::vector<std::unique_ptr<TDrive>> m_drives;
    std::shared_ptr<TEncoderPool> m_encoders;  // --jobs, over all the drives
    std::string m_started;
    QTimer m_poll;
    QTimer m_answers;  // looks for the lookups' answers while any runs
    // The pass naming the discs ripped while the network was down, at the start (its own history
    // object: the file is the meeting point).
    std::unique_ptr<TBackgroundFetch<TNamingPass>> m_naming;
    bool m_stopping = false;
    std::function<void()> m_stopped;
};
