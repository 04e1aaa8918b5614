#!/usr/bin/env bash
# Builds the Debian package and tries the programs it holds as installed: unpacked into a
# temporary root, run with a fresh home. Fails on the first thing that is not as a user expects.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(./scripts/make-deb.sh | tail -n 1)
sample=$PWD/build/deb/sample-disc/sample.cue

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME"
export PATH=$root/usr/bin:$PATH
export SONVALE_DISC_IMAGES=$sample
fail() { echo "check-deb: $*" >&2; exit 1; }
before=$(cd "$root" && find usr/bin usr/libexec | sort)

# A settings file an earlier version kept in the data folder.
mkdir -p "$HOME/.local/share/sonvale"
printf '[WMAOptions]\nBitRate=3\n' > "$HOME/.local/share/sonvale/options.ini"

[ "$(sonvale-cli --version)" = "sonvale-cli 2.1" ] || fail "sonvale-cli --version: $(sonvale-cli --version)"
tracks=$(sonvale-cli tracks)
grep -q "Morning Light" <<<"$tracks" || fail "sonvale-cli tracks does not list the sample disc: $tracks"
[ -f "$HOME/.config/sonvale/options.ini" ] || fail "the settings were not moved to ~/.config/sonvale"
[ ! -e "$HOME/.local/share/sonvale/options.ini" ] || fail "the old settings file was left behind"
grep -q '^BitRate=3' "$HOME/.config/sonvale/options.ini" || fail "the moved settings lost what they held"

# WMA needs the encoder from libexec/sonvale. A new account has no music folder: the first rip
# makes ~/Music/Sonvale and puts the files there, and the next rip writes there too.
sonvale-cli rip --tracks 1 --format wma --jobs 1 2>"$work/rip.err" || fail "rip to WMA: $(cat "$work/rip.err")"
wma=("$HOME"/Music/Sonvale/*.wma)
[ -f "${wma[0]}" ] || fail "no WMA file in ~/Music/Sonvale: $(cat "$work/rip.err")"
sonvale-cli rip --tracks 1 --format wav --jobs 1 2>"$work/rip.err" || fail "rip to WAV: $(cat "$work/rip.err")"
wav=("$HOME"/Music/Sonvale/*.wav)
[ -f "${wav[0]}" ] || fail "the second rip did not write into ~/Music/Sonvale: $(cat "$work/rip.err")"
format=$(ffprobe -v error -show_entries format=format_name -of csv=p=0 "${wma[0]}")
[ "$format" = asf ] || fail "the WMA file is not ASF: $format"

# The window starts, paints and quits (offscreen: no display here). Outputs go to files, not to
# "grep -q", whose early exit could end the writer with SIGPIPE and fail the pipe.
QT_QPA_PLATFORM=offscreen SONVALE_REPORT_FIRST_PAINT=1 SONVALE_AUDIO=null timeout 60 sonvale \
  >"$work/window.out" 2>"$work/window.err" || fail "sonvale failed: $(cat "$work/window.err")"
grep -q paint_ns "$work/window.out" || fail "sonvale did not paint its window: $(cat "$work/window.err")"
[ -f "$HOME/.local/share/sonvale/cdinfo.dat" ] || fail "no cdinfo.dat in ~/.local/share/sonvale"

# The ripping station as a user service: its unit runs the installed program with the page, and
# the package depends on the HTTP server's library. The unit's command is tried as it stands (on
# a free port instead of 8650, which may be taken here).
unit=$root/usr/lib/systemd/user/sonvale-station.service
grep -qx 'ExecStart=/usr/bin/sonvale-cli station --serve 8650' "$unit" || fail "the station's unit: $(cat "$unit")"
dpkg-deb -f "$deb" Depends | grep -q libmicrohttpd12 || fail "no dependency on libmicrohttpd12"
command=$(sed -n 's|^ExecStart=/usr/bin/||p' "$unit" | sed 's/--serve 8650/--serve 0 --no-eject/')
# Nothing asked of a real host: MusicBrainz is the tests' stand-in, the databases nobody.
python3 tests/e2e/mb_server.py one.json > "$work/mb.port" &
mb_server=$!
for _ in $(seq 1 100); do [ -s "$work/mb.port" ] && break; sleep 0.05; done
mb=http://127.0.0.1:$(head -n 1 "$work/mb.port")
mkdir -p "$work/station/config/sonvale"
printf '[SecureOptions]\nAccurateRipServer=http://127.0.0.1:1\n[CTDB]\nServer=http://127.0.0.1:1\n[MusicBrainz]\nServer=%s\nCoverArtServer=%s\n' \
  "$mb" "$mb" > "$work/station/config/sonvale/options.ini"
XDG_DATA_HOME=$work/station XDG_CONFIG_HOME=$work/station/config $command --output "$work/station/music" \
  2>"$work/station.err" &
station=$!
for _ in $(seq 1 100); do grep -q "Status page: " "$work/station.err" && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*/' "$work/station.err" | head -n 1)
for _ in $(seq 1 300); do
  curl -s "${url}api/status" | grep -q '"discs":1' && break; sleep 0.2
done
curl -s "${url}api/history" | grep -q '"result": "ripped"' || fail "the station did not rip the sample disc: $(cat "$work/station.err")"
kill -TERM $station
wait $station || fail "the station did not end on SIGTERM with 0"
kill $mb_server

# Nothing was written beside the executables.
after=$(cd "$root" && find usr/bin usr/libexec | sort)
[ "$before" = "$after" ] || fail "files appeared beside the programs: $(diff <(echo "$before") <(echo "$after") || true)"
MANWIDTH=200 man -l "$root/usr/share/man/man1/sonvale-cli.1.gz" >"$work/man.txt" 2>&1 || true
grep -q "sonvale-cli - rip audio CDs" "$work/man.txt" || fail "man sonvale-cli does not show the page: $(head -3 "$work/man.txt")"
# The documents beside the manual, compressed as Debian wants them: the README, the program's own
# changelog and the package's.
doc=$root/usr/share/doc/sonvale
for file in README.md.gz changelog.gz changelog.Debian.gz; do
  gzip -t "$doc/$file" 2>/dev/null || fail "no $file (gzip) in /usr/share/doc/sonvale: $(ls "$doc")"
done
zgrep -q "^# Sonvale" "$doc/README.md.gz" || fail "README.md.gz is not the README"
zgrep -q "^2\.1 " "$doc/changelog.gz" || fail "changelog.gz does not tell version 2.1"
echo "check-deb: $deb installs and runs"
