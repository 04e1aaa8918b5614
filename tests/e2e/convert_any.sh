#!/usr/bin/env bash
# sonvale-cli convert from every kind a library holds to every format, each file told by its
# content (the names here say nothing true): FLAC to FLAC decodes to the source's samples, a
# lossy source's output to what its peer decoder gives (ffmpeg; opusdec for Opus, at 48 kHz) within
# one step; MP3 (lame) from Ogg and Opus; WAV from a mixture of kinds; a damaged file is said with
# its position and skipped while the others are converted; a folder's tree mirrored with its
# covers; WMA refuses what is not WAV.
#
#   convert_any.sh SONVALE_CLI
set -euo pipefail

cli_src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "convert any: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | grep -v '^\(Encoding\|Decoding\|Resampling\)' | tail -20; exit 1; }
cp "$cli_src" "$work/sonvale-cli"
cd "$work"
sox -n -r 44100 -c 2 -b 16 source.wav synth 3 sine 330 sine 880 gain -4
flac -s -f -o src1.data source.wav
lame --quiet -b 192 source.wav src2.data
oggenc -Q -q 4 -o src3.data source.wav
opusenc --quiet source.wav src4.data
cp source.wav src5.data

# Samples of a file as 16-bit little-endian numbers, through a decoder.
samples() { ffmpeg -v error -y -i "$1" ${2:-} -f s16le -acodec pcm_s16le "$work/$(basename "$1").raw" && echo "$work/$(basename "$1").raw"; }
opus_samples() { opusdec --quiet --rate 48000 --no-dither "$1" "$work/peer.wav" && sox "$work/peer.wav" -t raw "$work/peer.raw" && echo "$work/peer.raw"; }
close() {  # A B TOLERANCE: same length, no sample further apart than TOLERANCE
  python3 - "$1" "$2" "$3" <<'PY'
import array, sys
a, b = (array.array("h", open(p, "rb").read()) for p in sys.argv[1:3])
assert len(a) == len(b), (len(a), len(b))
worst = max((abs(x - y) for x, y in zip(a, b)), default=0)
assert worst <= int(sys.argv[3]), worst
PY
}

./sonvale-cli convert --to flac --output out src1.data src2.data src3.data src4.data src5.data 2> err || fail "to FLAC"
close "$(samples out/src1.flac)" "$(samples source.wav)" 0 || fail "FLAC to FLAC is not the same samples"
close "$(samples out/src5.flac)" "$(samples source.wav)" 0 || fail "WAV to FLAC"
close "$(samples out/src2.flac)" "$(samples src2.data)" 1 || fail "MP3 to FLAC"
close "$(samples out/src3.flac)" "$(samples src3.data)" 1 || fail "Ogg to FLAC"
[ "$(metaflac --show-sample-rate out/src4.flac)" = 48000 ] || fail "Opus to FLAC is not at 48 kHz"
close "$(samples out/src4.flac)" "$(opus_samples src4.data)" 1 || fail "Opus to FLAC"

./sonvale-cli convert --to mp3 --allow-lossy --output mp3 src3.data src4.data src1.data 2> err || fail "to MP3"
for f in src3 src4 src1; do
  [ "$(ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 "mp3/$f.mp3")" = mp3 ] || fail "$f.mp3 is no MP3"
  seconds=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "mp3/$f.mp3")
  python3 -c "import sys; assert abs(float(sys.argv[1]) - 3) < 0.1, sys.argv[1]" "$seconds" || fail "$f.mp3 lasts $seconds s"
done
[ -z "$(find mp3 -name '*.wav')" ] || fail "the decoded temporary WAV was left: $(ls mp3)"

./sonvale-cli convert --to opus --allow-lossy --output opus src1.data src3.data 2> err || fail "to Opus"
./sonvale-cli convert --to ogg --allow-lossy --output ogg src4.data src2.data 2> err || fail "to Ogg"
for f in opus/src1.opus opus/src3.opus ogg/src4.ogg ogg/src2.ogg; do
  [ -s "$f" ] && ffmpeg -v error -i "$f" -f null - || fail "$f does not decode"
done

# WAV from a mixture of kinds: each the samples its decoder gives.
./sonvale-cli convert --to wav --output wav src1.data src3.data src4.data 2> err || fail "to WAV"
close "$(samples wav/src1.wav)" "$(samples source.wav)" 0 || fail "FLAC to WAV"
close "$(samples wav/src3.wav)" "$(samples src3.data)" 1 || fail "Ogg to WAV"
close "$(samples wav/src4.wav)" "$(opus_samples src4.data)" 1 || fail "Opus to WAV"

# A damaged Ogg file among good ones: said with where, skipped, the rest converted, exit 1.
sox -n -r 44100 -c 2 -b 16 long.wav synth 20 pinknoise gain -6
oggenc -Q -o damaged.data long.wav
python3 - damaged.data <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
for i in range(len(b) // 2, len(b) // 2 + 4000):
    b[i] = (i * 7) & 0xFF
open(sys.argv[1], "wb").write(b)
PY
status=0
./sonvale-cli convert --to flac --output broken src1.data damaged.data src3.data 2> err || status=$?
[ $status = 1 ] || fail "a damaged file: exit status $status"
grep -q "Cannot decode .*damaged.data: the file is damaged at 00:" err || fail "the damage is not said with its position"
[ -s broken/src1.flac ] && [ -s broken/src3.flac ] || fail "the good files were not converted"
[ ! -e broken/damaged.flac ] && [ -z "$(find broken -name '.sonvale-*')" ] || fail "a partial file was left: $(ls -a broken)"

# Tags carried: every field mutagen wrote into the source (several artists, MusicBrainz IDs,
# non-Latin text) read back from each output, and the embedded cover's bytes; ReplayGain is not
# carried (the audio is new).
convert -size 32x32 xc:teal cover.png
cp src1.data tagged.flac
/usr/bin/python3 - tagged.flac cover.png <<'PY'
import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
f["title"] = "Τραγούδι ένα"
f["artist"] = ["Άννα", "The Band"]
f["albumartist"] = "Άννα & The Band"
f["album"] = "Νύχτα"
f["tracknumber"] = "3"
f["discnumber"] = "2"
f["date"] = "1997-05-12"
f["genre"] = "Λαϊκό"
f["isrc"] = "GRA019700003"
f["musicbrainz_trackid"] = "0d8e6b8a-1f0f-4c1f-9b4e-7b1e7d0c2a11"
f["musicbrainz_albumid"] = "5f3a1c2e-8b7d-4e6f-a1b2-c3d4e5f60718"
f["replaygain_track_gain"] = "-7.00 dB"
p = Picture()
p.type = 3
p.mime = "image/png"
p.data = open(sys.argv[2], "rb").read()
f.add_picture(p)
f.save()
PY
for to in flac opus mp3; do
  ./sonvale-cli convert --to $to --output tagged tagged.flac 2> err || fail "tagged to $to"
done
/usr/bin/python3 - tagged cover.png <<'PY' || fail "the tags carried"
import sys
import mutagen
from mutagen.id3 import ID3
want = {"title": ["Τραγούδι ένα"], "artist": ["Άννα", "The Band"], "albumartist": ["Άννα & The Band"],
        "album": ["Νύχτα"], "tracknumber": ["3"], "discnumber": ["2"], "date": ["1997-05-12"], "genre": ["Λαϊκό"],
        "isrc": ["GRA019700003"], "musicbrainz_trackid": ["0d8e6b8a-1f0f-4c1f-9b4e-7b1e7d0c2a11"],
        "musicbrainz_albumid": ["5f3a1c2e-8b7d-4e6f-a1b2-c3d4e5f60718"]}
cover = open(sys.argv[2], "rb").read()
for ext in ("flac", "opus", "mp3"):
    path = sys.argv[1] + "/tagged." + ext
    f = mutagen.File(path, easy=True)
    got = {k: list(f[k]) for k in want if k in f}
    assert got == want, (ext, got)
    assert not any(k.lower().startswith("replaygain") for k in f.keys()), (ext, f.keys())
    if ext == "mp3":
        pictures = [frame.data for frame in ID3(path).getall("APIC")]
    elif ext == "flac":
        pictures = [p.data for p in mutagen.File(path).pictures]
    else:
        import base64
        from mutagen.flac import Picture
        pictures = [Picture(base64.b64decode(b)).data for b in mutagen.File(path).get("metadata_block_picture", [])]
    assert pictures == [cover], (ext, len(pictures))
PY

# A library's tree: folders at every depth mirrored under the output folder, which lies inside
# it here; each folder's cover copied with --covers; other files and hidden names left alone;
# a second run does not take the first run's outputs for sources.
mkdir -p "lib/Άλμπουμ/CD 1" lib/Other lib/.hidden
cp src1.data "lib/Άλμπουμ/CD 1/01 Ένα.flac"
cp src2.data "lib/Other/02 dyo.mp3"
cp src3.data "lib/Other/03 tria"          # no extension: told by its content
cp src1.data lib/.hidden/x.flac
echo "liner notes" > "lib/Άλμπουμ/notes.txt"
convert -size 40x40 xc:orange "lib/Άλμπουμ/CD 1/cover.jpg"
./sonvale-cli convert --to opus --allow-lossy --covers --output lib/converted lib 2> err || fail "the tree"
./sonvale-cli convert --to opus --allow-lossy --covers --output lib/converted lib 2> err || true  # (each output there: skipped)
(cd lib/converted && find . -type f | LC_ALL=C sort) > tree
printf '%s\n' "./Other/02 dyo.opus" "./Other/03 tria.opus" "./Άλμπουμ/CD 1/01 Ένα.opus" "./Άλμπουμ/CD 1/cover.jpg" \
  | LC_ALL=C sort | diff - tree || fail "the tree was not mirrored as it is"
cmp -s "lib/Άλμπουμ/CD 1/cover.jpg" "lib/converted/Άλμπουμ/CD 1/cover.jpg" || fail "the cover's bytes"

# WAV of more than 16 bits: 24-bit samples kept whole in FLAC (ffmpeg's decoding of both the
# same), a float WAV brought to 16 bits for Opus and MP3.
sox -n -r 44100 -c 2 -b 24 deep.wav synth 2 sine 440 gain -3
sox -n -r 48000 -c 2 -e floating-point -b 32 float.wav synth 2 sine 440 gain -3
./sonvale-cli convert --to flac --output deep deep.wav float.wav 2> err || fail "24-bit and float WAV to FLAC"
[ "$(metaflac --show-bps deep/deep.flac)" = 24 ] && [ "$(metaflac --show-bps deep/float.flac)" = 24 ] \
  || fail "a FLAC from a 24-bit source is not 24-bit"
ffmpeg -v error -y -i deep.wav -f s24le deep-a.raw && ffmpeg -v error -y -i deep/deep.flac -f s24le deep-b.raw
cmp -s deep-a.raw deep-b.raw || fail "24-bit WAV to FLAC is not the same samples"
# A 24-bit FLAC likewise: kept whole in FLAC, 16 bits with dither for WAV.
flac -s -f -o deep24.flac deep.wav
./sonvale-cli convert --to flac --output deep2 deep24.flac 2> err || fail "24-bit FLAC to FLAC"
[ "$(metaflac --show-bps deep2/deep24.flac)" = 24 ] || fail "a FLAC from a 24-bit FLAC is not 24-bit"
ffmpeg -v error -y -i deep2/deep24.flac -f s24le deep-c.raw && cmp -s deep-a.raw deep-c.raw \
  || fail "24-bit FLAC to FLAC is not the same samples"
./sonvale-cli convert --to wav --output deep2 deep24.flac 2> err || fail "24-bit FLAC to WAV"
[ "$(soxi -b deep2/deep24.wav)" = 16 ] || fail "the WAV from a 24-bit FLAC is not 16-bit"
# (within a step of the exact value each way: the dither here, the peer's own cut to 16 bits)
close "$(samples deep2/deep24.wav)" "$(samples deep.wav)" 2 || fail "24-bit FLAC to WAV: not within the dither"
./sonvale-cli convert --to mp3 --output deep float.wav 2> err && ./sonvale-cli convert --to opus --output deep float.wav 2> err \
  || fail "float WAV to MP3 and Opus"
for f in deep/float.mp3 deep/float.opus; do ffmpeg -v error -i "$f" -f null - || fail "$f does not decode"; done

status=0
./sonvale-cli convert --to wma --output wma src1.data 2> err || status=$?
[ $status = 1 ] && grep -q "WMA is made from WAV files only" err || fail "WMA from FLAC"
echo "e2e convert any: ok"
