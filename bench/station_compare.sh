#!/usr/bin/env bash
# The ripping station on two drives at once against the same two discs one after the other: two
# 10-minute discs (BENCH_MINUTES=N for another length) in tray folders read at the transfer rate
# of a 48 x drive (BENCH_DRIVE_SPEED for another), ripped securely with burst-first to FLAC.
# MusicBrainz is a local stand-in that knows no disc, AccurateRip and CTDB are not there: each
# disc is read in burst, then verified. Target: two drives at most 0.6 x the time of one.
#
#   bench/station_compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONVALE_TESTS=OFF -DSONVALE_BENCH=ON >/dev/null
cmake --build build/bench --target station_bench mkdisc >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvale-bench.XXXXXX")
cleanup() { kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
minutes=${BENCH_MINUTES:-10}
speed=${BENCH_DRIVE_SPEED:-48}
# Two discs of the same length and different tables (no disc is the other's "ripped before").
build/bench/mkdisc "$work/a.cue" $((minutes * 60)) >/dev/null
build/bench/mkdisc "$work/b.cue" $((minutes * 30)) $((minutes * 30)) >/dev/null
python3 tests/e2e/mb_server.py none > "$work/mb.port" &
for _ in $(seq 1 100); do [ -s "$work/mb.port" ] && break; sleep 0.05; done
mb=http://127.0.0.1:$(head -n 1 "$work/mb.port")
cp build/bench/station_bench "$work/"
printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=%s\nFetchCover=0\n[QueryCDDB]\nServer=127.0.0.1:1\n' \
  "$mb" > "$work/options.ini"
put() { cp "$work/$1.bin" "$work/$1.cue" "$2/"; touch "$2/$1.cue"; sleep 1.1; }  # (the order they went in)
seconds() { sed -E 's/^seconds=([0-9.]+) .*/\1/' <<<"$1"; }

mkdir -p "$work/t1" "$work/t2" "$work/one"
put a "$work/t1"; put b "$work/t2"
both=$(seconds "$(XDG_DATA_HOME=$work/data "$work/station_bench" "$work/t1/,$work/t2/" "$speed" "$work/out2" "$work/h2.json")")
put a "$work/one"; put b "$work/one"
one=$(seconds "$(XDG_DATA_HOME=$work/data "$work/station_bench" "$work/one/" "$speed" "$work/out1" "$work/h1.json")")
echo "station, two ${minutes}-min discs at ${speed} x: two drives ${both}s, one drive ${one}s, ratio" \
     "$(awk -v a="$both" -v b="$one" 'BEGIN { printf "%.3f", a / b }') (target <= 0.6)"
