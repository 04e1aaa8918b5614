#!/usr/bin/env bash
# sonvale-cli convert with file names that are no UTF-8 (Linux names are bytes) and with output
# folders inside the library:
#  - "bad\xff\xfename.wav" and a FLAC of such a name, in a folder and named directly: found,
#    converted, each output keeping the source's bytes in its name; messages and the JSON show the
#    name escaped; --update knows the outputs again and --delete-stale keeps them;
#  - --output DIR DIR: the output folder is the input folder, a usage error (2);
#  - lib/opus_out and then lib/mp3_out: neither run takes the other's outputs for sources (nothing
#    "lossy" skipped), and --covers copies no cover into mp3_out/opus_out.
#
#   convert_names.sh SONVALE_CLI
set -euo pipefail

cli_src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "convert names: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | tail -20; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
cd "$work"
: > options.ini
run() { # run STATUS ARGS...: sonvale-cli ARGS, its status checked, standard error in err
  local want=$1 got=0
  shift
  ./sonvale-cli "$@" >stdout 2>err </dev/null || got=$?
  [ "$got" -eq "$want" ] || fail "sonvale-cli $* ended with $got, not $want"
}
summary() { grep -qxF "Summary: $1" err || fail "the summary is not \"$1\": $(grep Summary err)"; }

bad=$'bad\xff\xfename'
sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440
mkdir -p lib/sub direct
cp a.wav "lib/$bad.wav"
flac -s -f -o "lib/sub/$bad.flac" a.wav
cp a.wav "direct/$bad.wav"
flac -s -f -o "direct/${bad}2.flac" a.wav

# In a folder: both found and converted, the names' bytes kept.
run 0 convert --to opus --output out lib
summary "2 converted, 0 skipped as up to date, 0 failed, 0 removed"
for f in "out/$bad.opus" "out/sub/$bad.opus"; do
  [ "$(head -c 4 "$f" 2>/dev/null)" = OggS ] || fail "no Ogg file named with the source's bytes: $(find out | od -c | head)"
done
# Known again by the record each output carries (the path's bytes read back), and never stale.
run 0 convert --to opus --update --delete-stale --output out lib
summary "0 converted, 2 skipped as up to date, 0 failed, 0 removed"
[ -e "out/$bad.opus" ] && [ -e "out/sub/$bad.opus" ] || fail "--delete-stale removed an output whose source is there"

# Named directly, a WAV and a FLAC.
run 0 convert --to flac --output direct-out "direct/$bad.wav" "direct/${bad}2.flac"
[ "$(metaflac --show-total-samples "direct-out/$bad.flac")" = 44100 ] || fail "the WAV named directly"
[ "$(metaflac --show-total-samples "direct-out/${bad}2.flac")" = 44100 ] || fail "the FLAC named directly"

# Said escaped: on standard error and in the JSON document.
run 1 convert --to opus --output out "direct/missing-$bad.wav"
grep -qF 'direct/missing-bad\xff\xfename.wav: no such file' err || fail "the missing name is not shown escaped"
run 0 convert --to opus --json --output json-out "direct/$bad.wav"
python3 - stdout <<'PY' || fail "the JSON document: $(cat stdout)"
import json, sys
d = json.load(open(sys.argv[1]))
assert [r["result"] for r in d["results"]] == ["done"], d["results"]
assert d["results"][0]["output"].endswith("/json-out/bad\\xff\\xfename.opus"), d["results"]
PY

# The output folder is the input folder: said, nothing done.
mkdir -p lib2/Album
cp a.wav lib2/Album/01.wav
flac -s -f -o lib2/Album/02.flac a.wav
convert -size 16x16 xc:teal lib2/Album/cover.jpg
run 2 convert --to opus --output lib2/ lib2
grep -q "lib2: the output folder is the input folder" err || fail "the same folder in and out: $(cat err)"
[ -z "$(find lib2 -name '*.opus')" ] || fail "the same folder in and out converted something"

# Two output folders inside the library, each made by a run of its own.
run 0 convert --to opus --covers --output lib2/opus_out lib2
summary "2 converted, 0 skipped as up to date, 0 failed, 0 removed"
[ -e lib2/opus_out/Album/cover.jpg ] || fail "--covers copied no cover"
run 0 convert --to mp3 --covers --output lib2/mp3_out lib2
summary "2 converted, 0 skipped as up to date, 0 failed, 0 removed"
grep -q "lib2: 2 files Sonvale converted left alone" err || fail "the other run's outputs are not said: $(cat err)"
[ ! -e lib2/mp3_out/opus_out ] || fail "the Opus outputs were sources: $(find lib2/mp3_out)"
[ -e lib2/mp3_out/Album/cover.jpg ] || fail "--covers copied no cover for MP3"
run 0 convert --to opus --covers --update --output lib2/opus_out lib2
summary "0 converted, 2 skipped as up to date, 0 failed, 0 removed"
[ ! -e lib2/opus_out/mp3_out ] || fail "the MP3 outputs were sources: $(find lib2/opus_out)"
echo "e2e convert names: ok"
