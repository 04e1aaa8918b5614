#!/usr/bin/env bash
# The ripping station on two drives whose trays are folders: discs put in one after another (two
# at once) are each ripped to FLAC and Opus, recorded once in the history and ejected; two discs
# of the same CD-TEXT never share a folder; a disc put in again is skipped; a data disc is
# recorded and ejected while the other drive goes on; [Station] OnDisc runs with the disc's
# words, and each disc is a desktop notification on the session bus; SIGTERM during a rip ends it with no part file left, a history that says it was stopped,
# and exit status 0.
#
#   station.sh SONVALE_CLI MKDISC
set -euo pipefail

cli_src=$1
mkdisc=$2
work=$(mktemp -d)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "station: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | grep -v '^\(Extracting\|Encoding\|Resampling\)' | tail -20; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
mkdir -p "$work/t1" "$work/t2" "$work/discs"
# Nothing asked of a real host: MusicBrainz is a local stand-in that names every disc (one
# release, in Greek); the disc's words written by OnDisc into a file.
/usr/bin/python3 "$(dirname "$0")/mb_server.py" one.json > "$work/mb.port" &
for _ in $(seq 1 100); do [ -s "$work/mb.port" ] && break; sleep 0.05; done
mb=http://127.0.0.1:$(head -n 1 "$work/mb.port")
printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=%s\nCoverArtServer=%s\nFetchCover=0\n[Station]\nOnDisc=sh -c "echo \\"%%result%% %%album%%\\" >> %s/ondisc"\n' \
  "$mb" "$mb" "$work" > "$work/options.ini"
"$mkdisc" "$work/discs/a.cue" 3 4 >/dev/null
"$mkdisc" "$work/discs/b.cue" 2 2 2 >/dev/null
"$mkdisc" --title Other "$work/discs/c.cue" 5 >/dev/null
# A data disc: one data track and nothing else.
printf 'FILE "d.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' > "$work/discs/d.cue"
head -c $((300 * 2352)) /dev/zero > "$work/discs/d.bin"
"$mkdisc" "$work/discs/long.cue" 240 >/dev/null
# A disc put in as a user does it: the data file first, the sheet (which makes it a disc) last.
put() { cp "$work/discs/$1.bin" "$work/$2/"; cp "$work/discs/$1.cue" "$work/$2/.$1.cue"; mv "$work/$2/.$1.cue" "$work/$2/$1.cue"; }
history=$work/data/sonvale/station.json
# until SECONDS CONDITION: waits for a condition the station brings about.
until_true() {
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do eval "$@" && return 0; sleep 0.1; done
  return 1
}
records() { python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['discs']))" "$history" 2>/dev/null || echo 0; }

# A session bus of its own, and a listener on it: each disc done is a desktop notification.
dbus-daemon --session --nofork --print-address > "$work/bus" 2>/dev/null &
for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
dbus-monitor "type='method_call',interface='org.freedesktop.Notifications'" > "$work/notifications" 2>&1 &
sleep 0.5
export XDG_DATA_HOME=$work/data SONVALE_DISC_IMAGES=$work/t1/:$work/t2/
# One encoder shared by both drives: two discs at once wait for it in turn.
"$work/sonvale-cli" station --output "$work/music" --format flac,opus --jobs 1 > "$work/out" 2> "$work/err" &
station=$!
until_true 30 '[ -f "$history" ]' || fail "no history"
put a t1; put b t2        # two at once
until_true 120 '[ "$(records)" -ge 2 ]' || fail "the first two discs were not done"
put c t1; put d t2        # a data disc beside an audio one
until_true 120 '[ "$(records)" -ge 4 ]' || fail "the next two discs were not done"
put a t2                  # ripped before
until_true 60 '[ "$(records)" -ge 5 ]' || fail "the disc put in again was not seen"
for d in a c; do [ -f "$work/t1/ejected/$d.cue" ] || fail "$d not ejected"; done
for d in b d a; do [ -f "$work/t2/ejected/$d.cue" ] || fail "$d not ejected"; done
python3 - "$history" "$work/music" <<'PY' || fail "the history"
import json, os, sys
discs = json.load(open(sys.argv[1]))["discs"]
by = {}
for d in discs:
    by.setdefault(d["result"], []).append(d)
assert len(by.get("ripped", [])) == 3, discs
assert len(by.get("skipped", [])) == 1 and "ripped before" in by["skipped"][0]["note"], discs
assert len(by.get("failed", [])) == 1 and by["failed"][0]["note"] == "no audio on the disc", discs
data = by["failed"][0]
assert data["album"] and data["album"] == (data["musicbrainz_id"] or data["ctdb_id"] or data["accuraterip_id"]), data
folders = set()
for d in by["ripped"]:
    assert d["formats"] == ["flac", "opus"], d
    assert d["artist"].startswith("Άννα") and d["album"].startswith("Νύχτα και μέρα") and d["release"], d
    assert all(t["result"] == "done" and t["accuraterip"].startswith("not checked") for t in d["tracks"]), d
    assert os.path.isfile(d["log"]) and os.path.isfile(d["cue"]), d
    folders.add(d["folder"])
    # Each format's files: "flac/<artist>/<album>/01 <title>.flac", one a track.
    for fmt in ("flac", "opus"):
        folder = d["folder"].replace(os.sep + "flac" + os.sep, os.sep + fmt + os.sep)
        names = sorted(f for f in os.listdir(folder) if f.endswith("." + fmt))
        assert [n[:2] for n in names] == ["%02d" % t["number"] for t in d["tracks"]], (folder, names)
assert len(folders) == 3, folders  # a and b have the same CD-TEXT, and stay apart
PY
# (OnDisc runs on its own, beside the station: its lines come when they come.)
until_true 30 'grep -q "^skipped " "$work/ondisc" 2>/dev/null' && grep -q "^ripped Νύχτα και μέρα$" "$work/ondisc" \
  || { cat "$work/ondisc"; fail "OnDisc"; }
grep -q 'string "Άννα & The  Band – Νύχτα και μέρα: ripped"' "$work/notifications" \
  && grep -q 'string "A disc in Sonvale Tray t2: failed"' "$work/notifications" || { cat "$work/notifications"; fail "desktop notifications"; }
# SIGTERM during a rip: ended, no part file, the history says so; exit status 0.
put long t1
until_true 60 'find "$work/music" -name ".sonvale-*" | grep -q .' || fail "the long disc's rip did not start"
kill -TERM $station
status=0; wait $station || status=$?
[ $status -eq 0 ] || fail "SIGTERM: exit status $status"
[ -z "$(find "$work/music" -name '.sonvale-*')" ] || fail "part files left: $(find "$work/music" -name '.sonvale-*')"
python3 -c "
import json, sys
d = json.load(open(sys.argv[1]))['discs'][-1]
assert d['result'] == 'stopped' and d['tracks'][0]['result'] != 'done', d
" "$history" || fail "the stopped rip's record"
[ -f "$work/t1/long.cue" ] || fail "a stopped disc is not ejected"

# kill -9 while track 3 of 3 is read, then the station again with the disc still in: its part files
# are removed (said), tracks 1 and 2 are kept and checked (not read again), track 3 is read, the
# cue sheet is written and the record says "ripped".
rm -f "$work/t1/long.cue" "$work/t1/long.bin"
"$mkdisc" --title One --title Two --title Three "$work/discs/k.cue" 20 20 20 >/dev/null
echo 4000 > "$work/hold"  # inside track 3 (sectors 3000 to 4499; secure reads look ahead of the track they read)
SONVALE_IMAGE_HOLD=$work/hold "$work/sonvale-cli" station --output "$work/music" --format flac,opus --jobs 1 \
  --drive 1 > "$work/out" 2> "$work/err" &
station=$!
opus() { find "$work/music" -name '*.opus' ! -name '.sonvale-*' | wc -l; }
made=$(opus)
put k t1
# (The disc is named by the MusicBrainz stand-in: tracks 1 and 2 made is their two Opus files.)
until_true 60 '[ "$(opus)" -ge $((made + 2)) ] && find "$work/music" -name ".sonvale-*" | grep -q .' \
  || fail "the rip did not reach track 3"
kill -9 $station; wait $station 2>/dev/null || true
rm -f "$work/hold"
[ -n "$(find "$work/music" -name '.sonvale-*')" ] || fail "kill -9 left no part file to find"
before=$(records)
"$work/sonvale-cli" station --output "$work/music" --format flac,opus --jobs 1 --drive 1 > "$work/out" 2> "$work/err" &
station=$!
until_true 90 '[ "$(records)" -gt "$before" ] && [ -f "$work/t1/ejected/k.cue" ]' || fail "the disc put in again was not ripped"
kill -TERM $station; wait $station || true
grep -q "Removed [0-9]* part files\? left by an interrupted run" "$work/err" || fail "the part files were not said"
[ -z "$(find "$work/music" -name '.sonvale-*')" ] || fail "part files left: $(find "$work/music" -name '.sonvale-*')"
python3 - "$history" <<'PY' || fail "the record of the disc ripped to its end"
import glob, json, os, sys
d = json.load(open(sys.argv[1]))['discs'][-1]
assert d['result'] == 'ripped', d
assert [t['result'] for t in d['tracks']] == ['done'] * 3, d
log = open(d['log'], encoding='utf-8').read() if os.path.isabs(d['log']) else None
assert log is None or log.count('Read: kept from an earlier rip, checked') == 2, log
assert d.get('cue'), d
PY
echo "e2e station: ok"
