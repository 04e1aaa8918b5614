#!/usr/bin/env bash
# The station's status page in a real browser (headless Chromium): while a disc rips, the page
# shows its drive ripping, the track and a progress bar; once it is done, the drive idle and the
# disc in the history with its cover, verdicts ("not in database" for a disc AccurateRip does not
# know) and links to its log and cue sheet, and a disc that failed before it was named by its
# image's name. /api/status and /api/history are JSON (its paths below the output folder); the
# log and cue sheet come by the disc's history ID; a path or an ID that names nothing is 404,
# nothing but GET and HEAD is answered (405), and a Host of another site is 421. The screenshots
# stay in SHOTS (default: a folder beside this run's work, printed) for a person to look at.
#
# The rip is held where the test looks at it (SONVALE_IMAGE_HOLD: the image's reads wait at a
# sector while a file exists), so a machine of any speed shows it ripping. page_words.py asks the
# browser whether a word of the Album column is broken across lines.
#
#   station_page.sh SONVALE_CLI MKDISC [SHOTS]
set -euo pipefail

cli_src=$1
mkdisc=$2
work=$(mktemp -d)
shots=${3:-$work/shots}
mkdir -p "$shots"
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${3:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "station page: $*"; [ -f "$work/err" ] && tr '\r' '\n' < "$work/err" | tail -20; rm -f "$work/hold"; exit 1; }
command -v chromium >/dev/null || fail "chromium is not installed (scripts/install-deps.sh)"
cp "$cli_src" "$work/sonvale-cli"
mkdir -p "$work/t1"
# A cover a browser can show, served by the MusicBrainz stand-in as the release's front.
convert -size 120x120 gradient:steelblue-orange "$work/cover.jpg"
COVER_FILE=$work/cover.jpg /usr/bin/python3 "$(dirname "$0")/mb_server.py" one.json > "$work/mb.port" &
for _ in $(seq 1 100); do [ -s "$work/mb.port" ] && break; sleep 0.05; done
mb=http://127.0.0.1:$(head -n 1 "$work/mb.port")
# AccurateRip is the stand-in too, which knows no disc (404: "not in database").
printf '[SecureOptions]\nAccurateRipServer=%s\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=%s\nCoverArtServer=%s\nFetchCover=1\n' \
  "$mb" "$mb" "$mb" > "$work/options.ini"
# Two one-minute tracks: the rip is held where the page is looked at, so its length does not matter.
"$mkdisc" "$work/album.cue" 60 60 >/dev/null
# Unreadable: its sheet starts a third track after the end of its data.
head -c $((20 * 75 * 2352)) /dev/zero > "$work/bad.bin"
printf 'FILE "bad.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:15:00\n  TRACK 03 AUDIO\n    INDEX 01 00:30:00\n' \
  > "$work/bad.cue"

until_true() {
  local n=$(($1 * 10)); shift
  for _ in $(seq 1 "$n"); do eval "$@" && return 0; sleep 0.1; done
  return 1
}
browser() { chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,700 \
              --virtual-time-budget=3000 "$@" 2>/dev/null; }

export XDG_DATA_HOME=$work/data SONVALE_DISC_IMAGES=$work/t1/ SONVALE_IMAGE_HOLD=$work/hold
"$work/sonvale-cli" station --output "$work/music" --format flac --serve 0 > "$work/out" 2> "$work/err" &
station=$!
until_true 30 'grep -q "Status page: " "$work/err"' || fail "no page"
url=$(grep -o 'http://[^ ]*/' "$work/err" | head -n 1)
case $url in http://127.0.0.1:*) ;; *) fail "the page is not on 127.0.0.1 by default: $url" ;; esac
status() { curl -s --max-time 5 "${url}api/status"; }
state() { status | python3 -c "import json,sys; d=json.load(sys.stdin)['drives'][0]; print(d['state'], d.get('percent', 0))"; }
records() { curl -s --max-time 5 "${url}api/status" | python3 -c "import json,sys; print(json.load(sys.stdin)['discs'])" 2>/dev/null || echo 0; }

# The JSON of an idle station.
status | python3 -c "
import json, sys
s = json.load(sys.stdin)
assert s['discs'] == 0 and s['stopping'] is False and len(s['drives']) == 1, s
assert s['drives'][0]['state'] == 'idle' and 'Tray t1' in s['drives'][0]['name'], s
" || fail "/api/status of an idle station"

# A disc that cannot be read: failed, and named by its image.
cp "$work/bad.bin" "$work/t1/"; cp "$work/bad.cue" "$work/t1/"
until_true 60 '[ "$(records)" -ge 1 ] && [ -f "$work/t1/ejected/bad.cue" ]' || fail "the unreadable disc was not done: $(status)"

# The disc, held 20 s into its first track (sector 1500) until the page was looked at.
echo 1500 > "$work/hold"
cp "$work/album.bin" "$work/t1/"; cp "$work/album.cue" "$work/t1/"
until_true 60 '[[ "$(state)" =~ ^ripping\ [1-9] ]]' || fail "the rip did not show progress: $(status)"
browser --screenshot="$shots/ripping.png" "$url" >/dev/null
browser --dump-dom "$url" > "$work/ripping.html"
python3 - "$work/ripping.html" <<'PY' || fail "the page while ripping; the station said: $(status)"
import re, sys
html = open(sys.argv[1], encoding="utf-8").read()
card = re.search(r'<div class="drive" data-number="1" data-state="([^"]*)">(.*?)</section>', html, re.S)
assert card, "no drive on the page"
assert card.group(1) == "ripping", "the page shows the drive " + card.group(1)
card = card.group(2)
assert "Άννα" in card and "Νύχτα και μέρα" in card, card  # the release's names
assert re.search(r'class="line caption">(Extracting|Encoding)\(0[12]/02\)', card), card
percent = re.search(r'class="bar" data-percent="(\d+)"><div style="width: (\d+)%;', card)
assert percent and 0 < int(percent.group(1)) < 100 and percent.group(1) == percent.group(2), card
PY
rm "$work/hold"

until_true 120 '[[ "$(state)" =~ ^idle ]] && [ -n "$(find "$work/t1/ejected" -name album.cue 2>/dev/null)" ]' \
  || fail "the disc was not done"
browser --screenshot="$shots/done.png" "$url" >/dev/null
browser --dump-dom "$url" > "$work/done.html"
python3 - "$work/done.html" <<'PY' || fail "the page after the rip; the station said: $(status)"
import re, sys
html = open(sys.argv[1], encoding="utf-8").read()
assert re.search(r'data-number="1" data-state="idle"', html), "the drive is not idle on the page"
row = re.search(r'<tr data-id="2">(.*?)</tr>', html, re.S)
assert row, "no row of the ripped disc"
row = row.group(1)
assert '<img src="/cover/2"' in row, row
assert "Νύχτα και μέρα" in row and "Άννα" in row and ">ripped<" in row, row
assert "AccurateRip: not in database" in row and "CTDB: not checked" in row, row
assert 'href="/log/2"' in row and 'href="/cue/2"' in row, row
bad = re.search(r'<tr data-id="1">(.*?)</tr>', html, re.S)
assert bad, "no row of the unreadable disc"
assert '<div class="album">bad.cue</div>' in bad.group(1) and ">failed<" in bad.group(1), bad.group(1)
PY

# The Album column keeps its words whole, in a wide window and a narrow one.
for width in 1100 800; do
  words=$(python3 "$(dirname "$0")/page_words.py" "$url" $width) || fail "words broken in the Album column at $width px: $words"
done

# The APIs, and the disc's files by its ID only.
curl -s "${url}api/history" | python3 -c "
import json, sys
d = json.load(sys.stdin)['discs']
assert len(d) == 2 and d[1]['id'] == '2' and d[1]['result'] == 'ripped', d
# The paths below the output folder: none of this computer's folders.
for key in ('folder', 'log', 'cue', 'cover'):
    assert d[1][key].startswith('Άννα & The  Band/Νύχτα και μέρα/'), (key, d[1])
assert d[1]['cover'].endswith('/cover.jpg'), d
assert d[0]['result'] == 'failed' and d[0]['album'] == 'bad.cue', d
" || fail "/api/history"
status | python3 -c "
import json, sys
s = json.load(sys.stdin)
assert s['discs'] == 2 and s['drives'][0]['state'] == 'idle', s
" || fail "/api/status after the rip"
curl -s "${url}log/2" | grep -q "rip log" || fail "the log by its ID"
curl -s "${url}cue/2" | grep -q '^FILE "01 ' || fail "the cue sheet by its ID"
cmp -s <(curl -s "${url}cover/2") "$work/cover.jpg" || fail "the cover by its ID"
code() { curl -s -o /dev/null -w '%{http_code}' --path-as-is "$@"; }
for path in "../options.ini" "log/3" "log/../../options.ini" "log/2x" "log/%2e%2e%2foptions.ini" "cue/" \
            "api/statuses" "station.json"; do
  [ "$(code "${url}${path}")" = 404 ] || fail "/$path is not 404"
done
[ "$(code -X POST "${url}api/status")" = 405 ] || fail "a POST is answered"
[ "$(code -X DELETE "${url}log/2")" = 405 ] || fail "a DELETE is answered"
[ "$(code -H 'Host: evil.example' "${url}api/history")" = 421 ] || fail "another site's Host is answered"
port=${url##*:}; port=${port%/}
[ "$(code -H "Host: localhost:$port" "${url}api/history")" = 200 ] || fail "localhost is not answered"
head=$(curl -s -I "${url}") && grep -q '^HTTP/1.1 200' <<<"$head" && grep -qi '^content-type: text/html' <<<"$head" \
  || fail "HEAD: $head"
curl -s --max-time 10 --http1.0 "${url}api/status" | grep -q '"drives"' || fail "an HTTP/1.0 client reading to the end"
[ -f "$(curl -s "${url}api/history" | python3 -c "import json,sys; print(json.load(sys.stdin)['discs'][1]['log'])" \
        | sed "s|^|$work/music/|")" ] || fail "a request changed the log"

kill -TERM $station
wait $station || fail "SIGTERM: exit status $?"
echo "e2e station page: ok (screenshots in $shots)"
