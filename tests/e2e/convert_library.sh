#!/usr/bin/env bash
# sonvale-cli convert over a library: a tree of WAV, FLAC, MP3, Ogg Vorbis and Opus files with
# nested folders, non-Latin names, full tags and covers (written by mutagen, the peer that reads
# them back) converted to Opus, MP3 and FLAC: the tree mirrored, every tag and the embedded cover
# carried (or scaled with --max-cover), FLAC to FLAC the same samples, R128 gains within 0.1 dB of
# ffmpeg's loudness measure; lossy sources skipped, converted or copied as asked; --update converts
# only what changed, --delete-stale removes only the outputs of sources that are gone, a corrupt
# FLAC is said and skipped, and Ctrl+C leaves no partial file.
#
#   convert_library.sh SONVALE_CLI
set -euo pipefail

cli_src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "convert library: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | tail -20; exit 1; }
py() { /usr/bin/python3 "$@"; }  # Debian's, which has mutagen (python3-mutagen)
cp "$cli_src" "$work/sonvale-cli"
cd "$work"
printf '[Tags]\nReplayGain=1\n' > options.ini

# The library: each file a tone of its own loudness, tagged by mutagen.
mkdir -p "lib/Άλμπουμ Ένα/CD 1" "lib/Mixed/sub"
sox -n -r 44100 -c 2 -b 16 a.wav synth 4 sine 440 gain -9
sox -n -r 44100 -c 2 -b 16 b.wav synth 4 sine 660 sine 990 gain -20
sox -n -r 44100 -c 2 -b 16 c.wav synth 4 pinknoise gain -14
flac -s -f -o "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" a.wav
cp b.wav "lib/Άλμπουμ Ένα/CD 1/02 second.wav"
lame --quiet -b 192 c.wav "lib/Mixed/03 three.mp3"
oggenc -Q -q 4 -o "lib/Mixed/sub/04 four.ogg" a.wav
opusenc --quiet b.wav "lib/Mixed/sub/05 five.opus"
convert -size 600x400 gradient:navy-gold cover600.jpg
convert -size 300x300 xc:teal "lib/Άλμπουμ Ένα/cover.jpg"
echo "liner notes" > "lib/Mixed/readme.txt"

cat > tags.py <<'PY'
# tags.py write ROOT COVER | tags.py check ROOT OUT EXT COVER [MAXPIXELS]
import base64, io, os, struct, sys
import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, APIC, TPE1, TPE2, TALB, TIT2, TRCK, TPOS, TDRC, TCON, TSRC, TXXX, UFID, COMM
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen.wave import WAVE

def tags_for(name):
    n = name.split(" ")[0]
    return {"title": "Τίτλος " + n, "artist": ["Άννα", "The Band " + n], "albumartist": "Άννα & Co",
            "album": "Νύχτα", "tracknumber": n.lstrip("0") + "/12", "discnumber": "1/2", "date": "1997-05-12",
            "genre": "Λαϊκό", "comment": "σχόλιο " + n, "isrc": "GRA01970000" + n[-1],
            "musicbrainz_trackid": "0d8e6b8a-1f0f-4c1f-9b4e-7b1e7d0c2a1" + n[-1],
            "musicbrainz_albumid": "5f3a1c2e-8b7d-4e6f-a1b2-c3d4e5f60718",
            "musicbrainz_artistid": "a1b2c3d4-0000-4000-8000-00000000000" + n[-1]}

def picture(data):
    p = Picture(); p.type = 3; p.mime = "image/jpeg"; p.data = data
    return p

def write(root, cover):
    data = open(cover, "rb").read()
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            t = tags_for(name)
            if name.endswith((".flac", ".ogg", ".opus")):
                f = {"flac": FLAC, "ogg": OggVorbis, "opus": OggOpus}[name.rsplit(".", 1)[1]](path)
                for k, v in t.items():
                    f[k] = v
                f["replaygain_track_gain"] = "-9.99 dB"  # not carried: measured again
                if name.endswith(".flac"):
                    f.add_picture(picture(data))
                else:
                    f["metadata_block_picture"] = [base64.b64encode(picture(data).write()).decode()]
                f.save()
            elif name.endswith((".mp3", ".wav")):
                if name.endswith(".wav"):
                    f = WAVE(path); f.add_tags(); tag = f.tags
                else:
                    tag = ID3()
                tag.add(TIT2(encoding=3, text=t["title"])); tag.add(TPE1(encoding=3, text=t["artist"]))
                tag.add(TPE2(encoding=3, text=t["albumartist"])); tag.add(TALB(encoding=3, text=t["album"]))
                tag.add(TRCK(encoding=3, text=t["tracknumber"])); tag.add(TPOS(encoding=3, text=t["discnumber"]))
                tag.add(TDRC(encoding=3, text=t["date"])); tag.add(TCON(encoding=3, text=t["genre"]))
                tag.add(TSRC(encoding=3, text=t["isrc"])); tag.add(COMM(encoding=3, lang="eng", desc="", text=t["comment"]))
                tag.add(UFID(owner="http://musicbrainz.org", data=t["musicbrainz_trackid"].encode()))
                tag.add(TXXX(encoding=3, desc="MusicBrainz Album Id", text=t["musicbrainz_albumid"]))
                tag.add(TXXX(encoding=3, desc="MusicBrainz Artist Id", text=t["musicbrainz_artistid"]))
                tag.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-9.99 dB"))
                tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=data))
                if name.endswith(".wav"):
                    f.save()
                else:
                    tag.save(path, v2_version=4)

def read(path):
    """The fields as the test wrote them, whatever the format, and the embedded pictures."""
    f = mutagen.File(path)
    if isinstance(f.tags, ID3):
        g = lambda k: [str(x) for x in f.tags[k].text] if k in f.tags else None
        ufid = f.tags.get("UFID:http://musicbrainz.org")
        comm = [x for x in f.tags.getall("COMM") if x.desc == ""]
        got = {"title": g("TIT2"), "artist": g("TPE1"), "albumartist": g("TPE2"), "album": g("TALB"),
               "tracknumber": g("TRCK"), "discnumber": g("TPOS"), "date": g("TDRC"), "genre": g("TCON"),
               "isrc": g("TSRC"), "comment": [str(x) for x in comm[0].text] if comm else None,
               "musicbrainz_trackid": [ufid.data.decode()] if ufid else None,
               "musicbrainz_albumid": g("TXXX:MusicBrainz Album Id"),
               "musicbrainz_artistid": g("TXXX:MusicBrainz Artist Id")}
        pictures = [x.data for x in f.tags.getall("APIC")]
        extra = [k for k in f.tags.keys() if k.startswith("TXXX:")]
    else:
        c = {k.lower(): v for k, v in f.tags.items()}
        def number(k, total):
            if k not in c:
                return None
            return [c[k][0] + ("/" + c[total][0] if total in c and "/" not in c[k][0] else "")]
        got = {k: c.get(k) for k in ("title", "artist", "albumartist", "album", "date", "genre", "comment", "isrc",
                                     "musicbrainz_trackid", "musicbrainz_albumid", "musicbrainz_artistid")}
        got["tracknumber"] = number("tracknumber", "tracktotal")
        got["discnumber"] = number("discnumber", "disctotal")
        pictures = [p.data for p in f.pictures] if hasattr(f, "pictures") else \
            [Picture(base64.b64decode(b)).data for b in c.get("metadata_block_picture", [])]
        extra = list(c.keys())
    return got, pictures, extra

def check(root, out, ext, cover, maxpixels=None):
    data = open(cover, "rb").read()
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".txt") or name.endswith(".jpg"):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root)
            target = os.path.join(out, rel.rsplit(".", 1)[0] + "." + ext)
            assert os.path.isfile(target), ("missing", target)
            want = tags_for(name)
            want = {k: v if isinstance(v, list) else [v] for k, v in want.items()}
            got, pictures, extra = read(target)
            assert got == want, (target, {k: (got[k], want[k]) for k in want if got[k] != want[k]})
            assert len(pictures) == 1, (target, len(pictures))
            if maxpixels is None:
                assert pictures[0] == data, (target, "the cover's bytes")
            else:
                w, h = struct.unpack(">HH", pictures[0][pictures[0].index(b"\xff\xc0") + 5:][:4])[::-1] \
                    if b"\xff\xc0" in pictures[0] else (0, 0)
                assert max(w, h) == maxpixels and abs(w / h - 1.5) < 0.02, (target, w, h)
            keys = [k.lower() for k in extra]
            assert any("sonvale_source" in k for k in keys), (target, "no SONVALE_SOURCE")
            if ext == "opus":
                assert not any("replaygain" in k for k in keys), (target, keys)
                assert "r128_track_gain" in keys and "r128_album_gain" in keys, (target, keys)
            else:
                assert any("replaygain_track_gain" in k for k in keys), (target, keys)
                assert any("replaygain_album_gain" in k for k in keys), (target, keys)
                gain = mutagen.File(target, easy=False).tags
                text = str(gain["TXXX:REPLAYGAIN_TRACK_GAIN"] if ext == "mp3" else gain["REPLAYGAIN_TRACK_GAIN"][0])
                assert text != "-9.99 dB", (target, "the source's gain was carried")

if sys.argv[1] == "write":
    write(sys.argv[2], sys.argv[3])
else:
    check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]) if len(sys.argv) > 6 else None)
PY
py tags.py write lib cover600.jpg
find lib -type f -exec touch -d "2026-01-01 10:00" {} +
tree() { (cd "$1" && find . -type f | LC_ALL=C sort); }
json() { py -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$@"; }

# Lossy sources to a lossy format: skipped and said unless asked.
./sonvale-cli convert --to opus --output plain lib --json > plain.json 2> err || fail "to Opus without --allow-lossy"
grep -q "Summary: 2 converted, 0 skipped as up to date, 0 failed, 0 removed, 3 lossy sources skipped" err \
  || fail "the summary does not say the lossy sources: $(grep Summary err)"
[ "$(json plain.json 'sorted(r["result"] for r in d["results"])')" = "['done', 'done', 'lossy', 'lossy', 'lossy']" ] \
  || fail "the JSON results: $(json plain.json 'd["results"]')"
./sonvale-cli convert --to mp3 --copy-lossy --output copies lib 2> err || fail "--copy-lossy"
cmp -s "lib/Mixed/sub/04 four.ogg" "copies/Mixed/sub/04 four.ogg" && cmp -s "lib/Mixed/03 three.mp3" "copies/Mixed/03 three.mp3" \
  || fail "a lossy source was not copied as it is"
[ -s "copies/Άλμπουμ Ένα/CD 1/01 Πρώτο.mp3" ] || fail "--copy-lossy did not convert the lossless files"

# Every kind to Opus, MP3 and FLAC: the tree, the tags, the cover.
for ext in opus mp3 flac; do
  ./sonvale-cli convert --to $ext --allow-lossy --covers --jobs 2 --output out-$ext lib 2> err || fail "to $ext"
  tree out-$ext > got
  printf '%s\n' "./Mixed/03 three.$ext" "./Mixed/sub/04 four.$ext" "./Mixed/sub/05 five.$ext" \
    "./Άλμπουμ Ένα/CD 1/01 Πρώτο.$ext" "./Άλμπουμ Ένα/CD 1/02 second.$ext" "./Άλμπουμ Ένα/cover.jpg" \
    | LC_ALL=C sort | diff - got || fail "the tree to $ext"
  py tags.py check lib out-$ext $ext cover600.jpg || fail "the tags to $ext"
done
cmp -s "lib/Άλμπουμ Ένα/cover.jpg" "out-opus/Άλμπουμ Ένα/cover.jpg" || fail "the folder's cover"
ffmpeg -v error -i "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" -f s16le a.raw
ffmpeg -v error -i "out-flac/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" -f s16le b.raw
cmp -s a.raw b.raw || fail "FLAC to FLAC is not the same samples"
./sonvale-cli convert --to opus --allow-lossy --max-cover 300 --output scaled lib 2> err || fail "--max-cover"
py tags.py check lib scaled opus cover600.jpg 300 || fail "the cover scaled to 300 pixels"

# R128 gains: each Opus file's against ffmpeg's measure of its audio (integrated, -23 LUFS).
for f in out-opus/Mixed/sub/*.opus out-opus/Mixed/*.opus out-opus/Άλμπουμ*/CD*/*.opus; do
  lufs=$(ffmpeg -hide_banner -nostats -i "$f" -af loudnorm=print_format=json -f null - 2>&1 \
         | py -c "import json,sys; t=sys.stdin.read(); print(json.loads(t[t.rindex('{'):])['input_i'])")
  py - "$f" "$lufs" <<'PY' || fail "the R128 gain of $f"
import sys
from mutagen.oggopus import OggOpus
gain = int(OggOpus(sys.argv[1])["R128_TRACK_GAIN"][0]) / 256
want = -23 - float(sys.argv[2])
assert abs(gain - want) <= 0.1, (gain, want)
PY
done

# --update: a second run converts only a changed and a new file.
sleep 1.1
py - "lib/Mixed/03 three.mp3" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2
t = ID3(sys.argv[1]); t.add(TIT2(encoding=3, text="Τίτλος 03")); t.save(sys.argv[1], v2_version=4, padding=lambda info: 7)
PY
cp "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" "lib/Mixed/sub/06 new.flac"
before=$(stat -c %Y "out-opus/Άλμπουμ Ένα/CD 1/02 second.opus")
./sonvale-cli convert --to opus --allow-lossy --update --output out-opus lib --json > update.json 2> err || fail "--update"
[ "$(json update.json 'd["summary"]["converted"], d["summary"]["up_to_date"]')" = "(2, 4)" ] \
  || fail "--update: $(json update.json 'd["summary"]')"
[ "$(json update.json 'sorted(r["item"].split("/")[-1] for r in d["results"] if r["result"] == "done")')" \
  = "['03 three.mp3', '06 new.flac']" ] || fail "--update converted others: $(json update.json 'd["results"]')"
[ "$(stat -c %Y "out-opus/Άλμπουμ Ένα/CD 1/02 second.opus")" = "$before" ] || fail "an up-to-date file was written"

# --delete-stale: the output of a deleted source goes; a file Sonvale did not make stays.
rm "lib/Mixed/sub/04 four.ogg"
mkdir -p "lib/Gone/CD 2" && cp "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" "lib/Gone/CD 2/01 Πρώτο.flac"
./sonvale-cli convert --to opus --update --output out-opus lib 2> err || fail "an album to remove"
rm -r lib/Gone
opusenc --quiet a.wav "out-opus/Mixed/sub/mine.opus"
echo keep > "out-opus/Mixed/notes.txt"
./sonvale-cli convert --to opus --allow-lossy --update --delete-stale --output out-opus lib --json > stale.json 2> err \
  || fail "--delete-stale"
[ "$(json stale.json 'd["summary"]["removed"], d["summary"]["converted"]')" = "(2, 0)" ] || fail "--delete-stale: $(json stale.json 'd["summary"]')"
[ ! -e out-opus/Gone ] || fail "the folders the removed album left empty stayed"
[ -d out-opus/Mixed/sub ] || fail "a folder that still holds files went"
[ ! -e "out-opus/Mixed/sub/04 four.opus" ] || fail "the stale output stayed"
[ -e "out-opus/Mixed/sub/mine.opus" ] && [ -e "out-opus/Mixed/notes.txt" ] && [ -e "out-opus/Άλμπουμ Ένα/cover.jpg" ] \
  || fail "a file Sonvale did not make was removed"
[ "$(tree out-opus | wc -l)" = 8 ] || fail "files went: $(tree out-opus)"

# Two sources of one name in a folder: the first makes the output, the second is said and
# skipped, and a second run leaves both as they are.
mkdir -p twins
cp "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" twins/song.flac
cp "lib/Mixed/03 three.mp3" twins/song.mp3
status=0
./sonvale-cli convert --to opus --allow-lossy --output twins-out twins 2> err || status=$?
[ $status = 1 ] && grep -q "song.mp3: skipped, as .*song.opus is made from .*song.flac" err || fail "twins (status $status)"
./sonvale-cli convert --to opus --allow-lossy --update --output twins-out twins --json > twins.json 2> err || true
[ "$(json twins.json 'd["summary"]["converted"], d["summary"]["up_to_date"]')" = "(0, 1)" ] \
  || fail "twins on the second run: $(json twins.json 'd["summary"]')"

# A corrupt FLAC in the tree: said with where, skipped, the rest converted.
mkdir -p bad/x
sox -n -r 44100 -c 2 -b 16 long.wav synth 20 pinknoise gain -6
flac -s -f -o bad/x/broken.flac long.wav
py - bad/x/broken.flac <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
for i in range(len(b) // 2, len(b) // 2 + 6000):
    b[i] = (i * 13) & 0xFF
open(sys.argv[1], "wb").write(b)
PY
cp "lib/Άλμπουμ Ένα/CD 1/01 Πρώτο.flac" bad/good.flac
status=0
./sonvale-cli convert --to opus --output bad-out bad 2> err || status=$?
[ $status = 1 ] && grep -q "broken.flac" err || fail "the corrupt FLAC was not said (status $status)"
# ... with where its decoding failed: the damage is in the middle of 20 s.
grep -q "Cannot decode .*/bad/x/broken.flac: the file is damaged at 00:[01][0-9] (sample [0-9]*) (" err ||
  fail "the corrupt FLAC's position: $(grep broken.flac err)"
[ -s bad-out/good.opus ] && [ ! -e bad-out/x/broken.opus ] || fail "the good file: $(tree bad-out)"
grep -q "Summary: 1 converted, 0 skipped as up to date, 1 failed" err || fail "the summary: $(grep Summary err)"

# Ctrl+C halfway: every file left is whole; no partial file under any name.
mkdir -p big
for i in 1 2 3 4; do flac -s -f -o big/$i.flac long.wav; done
./sonvale-cli convert --to opus --jobs 2 --output big-out big 2> err &
pid=$!
for _ in $(seq 1 200); do [ -n "$(find big-out -name '.sonvale-*' 2>/dev/null)" ] && break; sleep 0.05; done
kill -INT $pid
status=0; wait $pid || status=$?
[ $status = 130 ] || fail "Ctrl+C: exit status $status"
[ -z "$(find big-out -name '.sonvale-*')" ] || fail "a partial file was left: $(ls -a big-out)"
grep -q "Summary: .* not done (the run was stopped)" err || fail "the summary after Ctrl+C: $(grep Summary err)"
for f in big-out/*.opus; do
  [ -e "$f" ] || continue
  seconds=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$f")
  py -c "import sys; assert abs(float(sys.argv[1]) - 20) < 0.1, sys.argv[1]" "$seconds" || fail "$f is cut: $seconds s"
done
echo "e2e convert library: ok"
