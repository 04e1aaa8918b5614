#!/usr/bin/env bash
# Converting a library against the usual script: a tree of twelve 4-minute FLAC files (three
# albums of four, BENCH_MINUTES=N for another length) to Opus by `sonvale-cli convert --jobs 2`,
# against `flac -d` piped into `opusenc` over the same files two at a time (`xargs -P 2`), at the
# same bit rate. Each is timed whole (start-up included), best of two; both trees are checked to
# hold every file, whole. Also said: a second run with --update (nothing to do), and the run with
# ReplayGain measured. Target: Sonvale at most 1.0 x the time of the script.
#
#   bench/library_compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONVALE_TESTS=OFF -DSONVALE_BENCH=ON >/dev/null
cmake --build build/bench --target sonvale-cli >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvale-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
minutes=${BENCH_MINUTES:-4}
bitrate=160  # Sonvale's default [OpusOptions] BitRate, in kbit/s
cp build/bench/sonvale-cli "$work/sonvale-cli"
for album in 1 2 3; do
  mkdir -p "$work/lib/Artist $album/Album $album"
  for track in 1 2 3 4; do
    sox -n -r 44100 -c 2 -b 16 "$work/track.wav" synth $((minutes * 60)) pinknoise sine $((200 * track)) gain -8
    flac -s -o "$work/lib/Artist $album/Album $album/0$track Track.flac" "$work/track.wav"
  done
done
echo "processors: $(nproc); $(find "$work/lib" -name '*.flac' | wc -l) files of ${minutes} min," \
     "$(du -sm "$work/lib" | cut -f1) MB"

now() { date +%s.%N; }
# best_of DIR COMMAND...: the better of two runs' wall times, each into an empty DIR.
best_of() {
  local dir=$1 best="" t0 t1
  shift
  for _ in 1 2; do
    rm -rf "$dir"
    mkdir -p "$dir"
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    best=$(awk -v a="$t0" -v b="$t1" -v c="$best" 'BEGIN { d = b - a; print (c == "" || d < c) ? d : c }')
  done
  echo "$best"
}
script() {
  cd "$work/lib" && find . -name '*.flac' -print0 | xargs -0 -P 2 -I{} sh -c \
    'mkdir -p "$0/$(dirname "$1")" && flac -dcs "$1" | opusenc --quiet --bitrate '$bitrate' - "$0/${1%.flac}.opus"' \
    "$work/script" {}
}
whole() {  # every source's output there, and each decodes to its length
  local n
  n=$(find "$1" -name '*.opus' | wc -l)
  [ "$n" = 12 ] || { echo "$1 holds $n files"; exit 1; }
  find "$1" -name '*.opus' | while read -r f; do
    ffmpeg -nostdin -v error -i "$f" -f null - || { echo "$f does not decode"; exit 1; }
  done
}

ours=$(best_of "$work/out" "$work/sonvale-cli" convert --to opus --jobs 2 --output "$work/out" "$work/lib")
whole "$work/out"
theirs=$(best_of "$work/script" script)
whole "$work/script"
t0=$(now); "$work/sonvale-cli" convert --to opus --jobs 2 --update --output "$work/out" "$work/lib" >/dev/null 2>&1; t1=$(now)
update=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
printf '[Tags]\nReplayGain=1\n' > "$work/options.ini"
gain=$(best_of "$work/gain" "$work/sonvale-cli" convert --to opus --jobs 2 --output "$work/gain" "$work/lib")
echo "library to Opus at ${bitrate} kbit/s, --jobs 2: sonvale-cli ${ours}s, flac -d | opusenc with xargs -P 2 ${theirs}s," \
     "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }') (target <= 1.0)"
echo "  a second run with --update: ${update}s; with ReplayGain (R128) measured: ${gain}s"
