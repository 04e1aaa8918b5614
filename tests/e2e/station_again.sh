#!/usr/bin/env bash
# A disc put back after a rip with errors is ripped again: its accurate track kept (its file left
# as it was), the track that was not accurate read again (a new file); a disc ripped accurately
# is skipped.
#
#   station_again.sh SONVALE_CLI MKDISC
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
fail() { echo "station again: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | grep -v '^\(Extracting\|Encoding\)' | tail -15; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
until_true() {
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do eval "$@" && return 0; sleep 0.1; done
  return 1
}
history=$work/data/sonvale/station.json
records() { python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['discs']))" "$history" 2>/dev/null || echo 0; }
put() { cp "$work/discs/$1.bin" "$work/t1/"; cp "$work/discs/$1.cue" "$work/t1/.$1.cue"; mv "$work/t1/.$1.cue" "$work/t1/$1.cue"; }
start() {
  "$work/sonvale-cli" station --output "$work/music" --format flac > /dev/null 2> "$work/err" &
  station=$!
  until_true 30 'grep -q "Watching drive 1" "$work/err"' || fail "the station did not start"
}
stop() { kill -TERM $station; wait $station || fail "SIGTERM: exit status $?"; }
mkdir -p "$work/t1" "$work/discs" "$work/run"
"$mkdisc" "$work/discs/a.cue" 3 2 4 >/dev/null
printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=http://127.0.0.1:1\nFetchCover=0\n[QueryCDDB]\nServer=127.0.0.1:1\n' > "$work/options.ini"
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run SONVALE_DISC_IMAGES=$work/t1/

start
put a
until_true 60 '[ "$(records)" -ge 1 ]' || fail "the first rip was not done"
stop
# As a rip with errors would have left it: track 2 not accurate, track 3 failed (no file).
python3 - "$history" <<'PY'
import json, os, sys
h = json.load(open(sys.argv[1]))
d = h["discs"][0]
d["result"] = "ripped with errors"
d["tracks"][1]["accuraterip"] = "not accurate"
d["tracks"][2]["result"] = "failed"
os.remove(d["tracks"][2]["files"][0])
d["tracks"][2]["files"] = []
json.dump(h, open(sys.argv[1], "w"))
PY
files() { python3 -c "import json,sys; print('\n'.join(f for t in json.load(open(sys.argv[1]))['discs'][0]['tracks'] for f in t['files']))" "$history"; }
mapfile -t f < <(files)
inode() { stat -c %i "$1"; }
kept=$(inode "${f[0]}"); redone=$(inode "${f[1]}")
mv "$work/t1/ejected/a.cue" "$work/t1/ejected/a.bin" "$work/discs/"

start
put a
until_true 60 '[ "$(records)" -ge 2 ]' || fail "the disc put back was not ripped again"
grep -q "ripped again after record 1: tracks 2, 3 read again" "$work/err" || fail "what is read again is not said"
[ "$(inode "${f[0]}")" = "$kept" ] || fail "the accurate track was not kept"
[ -f "${f[1]}" ] && [ "$(inode "${f[1]}")" != "$redone" ] || fail "the track that was not accurate was not read again"
[ -z "$(find "$work/music" -name '*.earlier')" ] || fail "a file moved aside is left"
mv "$work/t1/ejected/a.cue" "$work/t1/ejected/a.bin" "$work/discs/"
put a
until_true 60 '[ "$(records)" -ge 3 ]' || fail "the disc put in a third time was not seen"
stop
python3 - "$history" <<'PY' || fail "the history"
import json, os, sys
discs = json.load(open(sys.argv[1]))["discs"]
again, third = discs[1], discs[2]
assert again["result"] == "ripped", again
assert [t["result"] for t in again["tracks"]] == ["done"] * 3, again
assert all(len(t["files"]) == 1 and os.path.isfile(t["files"][0]) for t in again["tracks"]), again
assert third["result"] == "skipped" and third["note"].startswith("ripped before (record 2)"), third
PY
echo "e2e station again: ok"
