#!/usr/bin/env bash
# How the station names a disc, and the discs it cannot rip, on two folder drives:
#   - MusicBrainz knows no release: CDDB's entry names the disc (a local CDDB server);
#   - at the same time, an unreadable disc in the other drive is reported and ejected, and the
#     first drive goes on;
#   - several releases: the one of fewest media, and the note "release chosen without you: check";
#   - MusicBrainz does not know the disc and CDDB cannot be reached: named by its CD-TEXT, as
#     nobody knows it;
#   - neither MusicBrainz nor CDDB can be asked (a closed port): the discs are ripped all the same,
#     named by their CD-TEXT, and recorded as "named later"; `station --name-pending` while the
#     network is still down names nothing (exit 1); at the next start of the station, with
#     MusicBrainz back, a disc is named: its files moved and re-tagged, its log moved as it is,
#     its cue sheet naming the new files; a disc whose folder was changed by hand is left alone.
#
#   station_lookup.sh SONVALE_CLI MKDISC CDDB_TEST_SERVER
set -euo pipefail

cli_src=$1
mkdisc=$2
cddb=$3
work=$(mktemp -d)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "station lookup: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | grep -v '^\(Extracting\|Encoding\)' | tail -20; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
until_true() {
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do eval "$@" && return 0; sleep 0.1; done
  return 1
}
history=$work/data/sonvale/station.json
records() { python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['discs']))" "$history" 2>/dev/null || echo 0; }
put() { cp "$work/discs/$1.bin" "$work/$2/"; cp "$work/discs/$1.cue" "$work/$2/"; }
mb_server() {  # FIXTURE: a MusicBrainz stand-in at $mb
  rm -f "$work/mb.port"
  /usr/bin/python3 "$(dirname "$0")/mb_server.py" "$1" > "$work/mb.port" &
  for _ in $(seq 1 100); do [ -s "$work/mb.port" ] && break; sleep 0.05; done
  mb=http://127.0.0.1:$(head -n 1 "$work/mb.port")
}
options() {  # MUSICBRAINZ CDDB_SERVER
  printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n' > "$work/options.ini"
  printf '[MusicBrainz]\nServer=%s\nFetchCover=0\n[QueryCDDB]\nServer=%s\nScript=/~cddb/cddb.cgi\n' "$1" "$2" >> "$work/options.ini"
}
run() {  # one station on both trays until it has N records, then SIGTERM
  rm -rf "$work/t1" "$work/t2" "$work/data"; mkdir -p "$work/t1" "$work/t2"
  "$work/sonvale-cli" station --output "$work/music" --format flac > "$work/out" 2> "$work/err" &
  station=$!
  until_true 30 '[ -f "$history" ]' || fail "no history"
}
stop() { kill -TERM $station; wait $station || fail "SIGTERM: exit status $?"; }

mkdir -p "$work/discs"
"$mkdisc" "$work/discs/a.cue" 20 30 25 >/dev/null
"$mkdisc" "$work/discs/b.cue" 40 20 >/dev/null
# Unreadable: its sheet starts a third track after the end of its data.
head -c $((20 * 75 * 2352)) /dev/zero > "$work/discs/bad.bin"
printf 'FILE "bad.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:15:00\n  TRACK 03 AUDIO\n    INDEX 01 00:30:00\n' \
  > "$work/discs/bad.cue"
export XDG_DATA_HOME=$work/data SONVALE_DISC_IMAGES=$work/t1/:$work/t2/

# MusicBrainz knows nothing; CDDB names "E2E Band / E2E Album", tracks Alpha, Beta, Gamma. Beside
# it, the unreadable disc.
mkfifo "$work/cddb.in"
"$cddb" < "$work/cddb.in" > "$work/cddb.port" &
exec 7>"$work/cddb.in"
for _ in $(seq 1 100); do [ -s "$work/cddb.port" ] && break; sleep 0.05; done
mb_server none
options "$mb" "127.0.0.1:$(head -n 1 "$work/cddb.port")"
run
put bad t2; put a t1
until_true 120 '[ "$(records)" -ge 2 ]' || fail "the two discs were not done"
[ -f "$work/t1/ejected/a.cue" ] && [ -f "$work/t2/ejected/bad.cue" ] || fail "not both ejected"
stop
python3 - "$history" "$work/music" <<'PY' || fail "CDDB's names, the unreadable disc"
import json, os, sys
discs = {d["drive"][-2:]: d for d in json.load(open(sys.argv[1]))["discs"]}
a, bad = discs["t1"], discs["t2"]
assert a["result"] == "ripped" and a["release"] == "CDDB" and a["naming"] == "", a
assert (a["artist"], a["album"]) == ("E2E Band", "E2E Album"), a
folder = os.path.join(sys.argv[2], "E2E Band", "E2E Album")
assert sorted(f for f in os.listdir(folder) if f.endswith(".flac")) == ["01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac"]
assert bad["result"] == "failed" and bad["note"].startswith("unreadable: ") and "track 3 starts" in bad["note"], bad
assert bad["album"] == "bad.cue", bad  # named by its image: no table, no ID
assert not any(".sonvale-" in f for _, _, fs in os.walk(sys.argv[2]) for f in fs)
PY
grep -q "Asking CDDB" "$work/err" || fail "MusicBrainz's no is not said"

# Two releases hold the disc: the single album rather than the double one, and a note.
mb_server two.json
options "$mb" "127.0.0.1:1"
run
put b t1
until_true 60 '[ "$(records)" -ge 1 ]' || fail "the disc of two releases was not done"
stop
python3 - "$history" <<'PY' || fail "the release chosen"
import json, sys
d = json.load(open(sys.argv[1]))["discs"][0]
assert d["result"] == "ripped" and d["album"] == "Single Album", d
assert d["note"] == "release chosen without you: check", d
PY

# MusicBrainz answers that it does not know the disc (CDDB cannot be reached): named by its
# CD-TEXT as a disc nobody knows, not "named later".
mb_server none
options "$mb" "127.0.0.1:1"
run
put b t1
until_true 60 '[ "$(records)" -ge 1 ]' || fail "the disc MusicBrainz does not know was not done"
stop
python3 - "$history" <<'PY' || fail "a disc MusicBrainz does not know"
import json, sys
d = json.load(open(sys.argv[1]))["discs"][0]
assert d["result"] == "ripped" and d["naming"] == "" and d["artist"] == "Sonvale Sample Band", d
PY

# Nobody to ask: ripped all the same under their CD-TEXT, to be named later.
options "http://127.0.0.1:1" "127.0.0.1:1"
run
put b t2; put a t1
until_true 60 '[ "$(records)" -ge 2 ]' || fail "the discs without a lookup were not done"
[ -f "$work/t2/ejected/b.cue" ] && [ -f "$work/t1/ejected/a.cue" ] || fail "not ejected"
stop
python3 - "$history" <<'PY' || fail "named later"
import json, os, sys
for d in json.load(open(sys.argv[1]))["discs"]:
    assert d["result"] == "ripped" and d["naming"] == "later", d
    assert d["note"].startswith("named later: MusicBrainz could not be reached"), d
    assert "CDDB server could not be reached" in d["note"], d
    assert d["artist"] == "Sonvale Sample Band" and os.path.isfile(d["log"]) and os.path.isfile(d["cue"]), d
PY
field() {  # RECORD_DRIVE FIELD
  python3 -c "import json,sys; print([d for d in json.load(open(sys.argv[1]))['discs'] if d['drive'].endswith(sys.argv[2])][0][sys.argv[3]])" "$history" "$1" "$2"
}
# Still down: nothing named, said, exit status 1.
status=0; "$work/sonvale-cli" station --name-pending > /dev/null 2> "$work/err" || status=$?
[ $status -eq 1 ] && grep -q "2 disc(s) wait for their names" "$work/err" || fail "--name-pending while down: exit status $status"
[ "$(field t2 naming)" = later ] || fail "a disc named while the network was down"
# The user adds a file to disc a's folder; b's log is kept to compare.
touch "$(field t1 folder)notes.txt"
b_log=$(field t2 log); b_cue=$(field t2 cue); b_folder=$(field t2 folder)
cp "$b_log" "$work/b.log"
# The network is back: the next start of the station names them.
mb_server one.json
options "$mb" "127.0.0.1:1"
"$work/sonvale-cli" station --output "$work/music" --format flac > "$work/out" 2> "$work/err" &
station=$!
until_true 60 '[ "$(field t2 naming)" = named ] && [ "$(field t1 naming)" = left ]' || fail "not named at the start"
stop
grep -q "was changed since the rip: left as it is" "$work/err" || fail "the changed folder is not said"
[ ! -e "$b_folder" ] && [ ! -e "$b_log" ] && [ ! -e "$b_cue" ] || fail "b's old folder is still there"
cmp -s "$work/b.log" "$(field t2 log)" || fail "the log was not moved as it is"
python3 - "$history" <<'PY' || fail "the named disc"
import json, os, re, sys
discs = {d["drive"][-2:]: d for d in json.load(open(sys.argv[1]))["discs"]}
a, b = discs["t1"], discs["t2"]
assert b["artist"] == "Άννα & The  Band" and b["album"] == "Νύχτα και μέρα" and b["release"], b
assert b["note"].startswith("named later ("), b
assert b["folder"].endswith("/Άννα & The  Band/Νύχτα και μέρα/") and os.path.isdir(b["folder"]), b
files = [f for t in b["tracks"] for f in t["files"]]
assert len(files) == 2 and all(os.path.isfile(f) and os.path.dirname(f) + "/" == b["folder"] for f in files), b
assert os.path.dirname(b["log"]) + "/" == b["folder"] and os.path.dirname(b["cue"]) + "/" == b["folder"], b
cue = open(b["cue"], encoding="utf-8").read()
named = re.findall(r'^FILE "(.*)" WAVE', cue, re.M)
assert [os.path.join(b["folder"], n) for n in named] == files, (named, files)
assert 'TITLE "Νύχτα και μέρα"' in cue and 'PERFORMER "Άννα & The  Band"' in cue, cue
assert a["artist"] == "Sonvale Sample Band" and "was changed since the rip" in a["note"], a
assert os.path.isfile(a["folder"] + "notes.txt") and all(os.path.isfile(f) for t in a["tracks"] for f in t["files"]), a
PY
f=$(python3 -c "import json,sys; print([d for d in json.load(open(sys.argv[1]))['discs'] if d['drive'].endswith('t2')][0]['tracks'][0]['files'][0])" "$history")
ffprobe -v error -show_entries format_tags=album,artist -of default=nw=1 "$f" | grep -qi "album=Νύχτα και μέρα" || fail "not re-tagged: $(ffprobe -v error -show_entries format_tags -of default=nw=1 "$f")"
echo "e2e station lookup: ok"
