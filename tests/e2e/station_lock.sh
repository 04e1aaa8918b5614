#!/usr/bin/env bash
# Two stations on the same drives: one process reads a drive at a time.
#   - station A watches drive 1; station B, on both drives, says once that drive 1 is in use by A
#     and rips from drive 2 alone; each disc is ripped once, by one station, and the shared history
#     keeps both records;
#   - `sonvale-cli rip` and a third station on drive 1 are refused with the message (exit 1);
#   - A killed with -9 leaves no lock: B takes drive 1 and rips the disc put in next.
#
#   station_lock.sh SONVALE_CLI MKDISC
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
fail() { echo "station lock: $*"; for f in a b; do [ -f "$work/err.$f" ] && { echo "-- $f"; tr '\r' '\n' < "$work/err.$f" | grep -v '^\(Extracting\|Encoding\)' | tail -12; }; done; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
until_true() {
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do eval "$@" && return 0; sleep 0.1; done
  return 1
}
history=$work/data/sonvale/station.json
records() { python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['discs']))" "$history" 2>/dev/null || echo 0; }
put() { cp "$work/discs/$1.bin" "$work/$2/"; cp "$work/discs/$1.cue" "$work/$2/.$1.cue"; mv "$work/$2/.$1.cue" "$work/$2/$1.cue"; }
mkdir -p "$work/t1" "$work/t2" "$work/discs" "$work/run"
"$mkdisc" "$work/discs/a.cue" 3 2 >/dev/null
"$mkdisc" "$work/discs/b.cue" 2 3 >/dev/null
"$mkdisc" "$work/discs/c.cue" 4 >/dev/null
# No lookup can be made (nothing is asked of a real host): the discs are named by their CD-TEXT.
printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=http://127.0.0.1:1\nFetchCover=0\n[QueryCDDB]\nServer=127.0.0.1:1\n' > "$work/options.ini"
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run SONVALE_DISC_IMAGES=$work/t1/:$work/t2/

"$work/sonvale-cli" station --drive 1 --output "$work/music" --format flac > /dev/null 2> "$work/err.a" &
a=$!
until_true 30 'grep -q "Watching drive 1" "$work/err.a"' || fail "A does not watch drive 1"
"$work/sonvale-cli" station --output "$work/music" --format flac > /dev/null 2> "$work/err.b" &
b=$!
until_true 30 'grep -q "Watching drive 2" "$work/err.b"' || fail "B does not watch drive 2"
grep -q "drive 1 is in use by sonvale-cli station (process $a)" "$work/err.b" || fail "B does not say who holds drive 1"

# A rip, and a station that can use no drive, are refused.
status=0; "$work/sonvale-cli" rip --drive 1 --output "$work/music" > /dev/null 2> "$work/err.rip" || status=$?
[ $status -eq 1 ] && grep -q "drive 1 is in use by sonvale-cli station (process $a)" "$work/err.rip" \
  || { cat "$work/err.rip"; fail "rip on a held drive: exit status $status"; }
status=0; timeout 30 "$work/sonvale-cli" station --drive 1 --output "$work/music" > /dev/null 2> "$work/err.c" || status=$?
[ $status -eq 1 ] && grep -q "drive 1 is in use by sonvale-cli station (process $a)" "$work/err.c" \
  || { cat "$work/err.c"; fail "a station on a held drive: exit status $status"; }

put a t1; put b t2
until_true 120 '[ "$(records)" -ge 2 ]' || fail "the two discs were not done"
[ -f "$work/t1/ejected/a.cue" ] && [ -f "$work/t2/ejected/b.cue" ] || fail "not both ejected"
[ "$(grep -c ": ripping " "$work/err.a")" -eq 1 ] && [ "$(grep -c ": ripping " "$work/err.b")" -eq 1 ] \
  && grep -q "Tray t1: ripping " "$work/err.a" && grep -q "Tray t2: ripping " "$work/err.b" || fail "each disc is not ripped once, by its own station"

# A killed: its lock goes with it, and B takes the drive.
kill -KILL $a
wait $a 2>/dev/null || true
until_true 30 'grep -q "Watching drive 1" "$work/err.b"' || fail "B did not take drive 1 after A was killed"
[ "$(grep -c "drive 1 is in use" "$work/err.b")" -eq 1 ] || fail "B said more than once that drive 1 is in use"
put c t1
until_true 120 '[ "$(records)" -ge 3 ]' || fail "disc c was not done"
kill -TERM $b; wait $b || fail "B: SIGTERM exit status $?"
python3 - "$history" <<'PY' || fail "the history"
import json, sys
discs = json.load(open(sys.argv[1]))["discs"]
assert sorted(d["drive"][-2:] for d in discs) == ["t1", "t1", "t2"], discs
assert sorted(d["id"] for d in discs) == ["1", "2", "3"], discs
assert len(set(d["folder"] for d in discs)) == 3, discs
assert all(d["result"] == "ripped" for d in discs), discs
PY
echo "e2e station lock: ok"
