#!/usr/bin/env bash
# The Windows zip as its guide sets it up, under Wine: unzipped into %LOCALAPPDATA%\Programs, then
# foobar2000's and Exact Audio Copy's command lines (the guide's own), the guide's options lines,
# patterns, an options file that everyone may change, kelpa's own folder as the current one, and
# the by-name set-up beside the others. Each MP3 must be byte for byte the one that the zip's
# lame.exe makes when run directly with the options that kelpa was to choose.
# usage: tests/windows_zip_test.sh zip
set -euo pipefail
zip=$(realpath "$1")
name=$(basename "$zip" .zip)
scratch=$(mktemp -d)
# The Wine prefix of the caller's, else one of the test's own, ended with it.
stop=true
[ -n "${WINEPREFIX:-}" ] || { export WINEPREFIX=$scratch/wine; stop='wineserver -k'; }
export WINEDEBUG=-all
# (A new prefix is made on the way, with Wine's notes on standard error.)
programs=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')")/Programs
folder=$programs/$name
byname=$programs/kelpa-as-lame
trap '$stop; rm -rf "$scratch" "$folder" "$byname"' EXIT
rm -rf "$folder" "$byname"
mkdir -p "$programs"
unzip -q "$zip" -d "$programs"
guide=$(tr -d '\r' <"$folder/README.txt")
win() { winepath -w "$1"; }
fail() { echo "windows zip: $*" >&2; exit 1; }
# A run whose output matters only when it fails: then its status and standard error are shown.
quiet() {  # what it is, then the command
	local what=$1 status=0
	shift
	"$@" >/dev/null 2>"$scratch/stderr" || status=$?
	[ "$status" -eq 0 ] || fail "$what: status $status: $(tr -d '\r' <"$scratch/stderr")"
}

# Where a ripper keeps its files: a name that cmd.exe would split, were it not quoted.
music=$scratch/music
mkdir -p "$music"
track="01 Caf$(printf '\303\251') & Co (100%)"
sox -n -r 44100 -c 2 -b 16 "$music/$track.wav" synth 2 sine 440
wav=$(win "$music/$track.wav")
path="$(win "$byname");$(win "$folder");C:\\windows\\system32;C:\\windows"

# The MP3 that lame.exe makes of the track when run directly: direct.mp3. "-" reads it from
# standard input, as foobar2000 hands it over.
direct() {  # input, then lame's options
	local input=$1
	shift
	rm -f "$music/direct.mp3"
	quiet "lame.exe $*" wine "$folder/lame.exe" "$@" "$input" "$(win "$music/direct.mp3")" <"$music/$track.wav"
}
# What a run made, as out.mp3, against direct.mp3.
same() {  # what the run was
	cmp -s "$music/out.mp3" "$music/direct.mp3" || fail "$1: not the MP3 that lame.exe makes directly"
	rm -f "$music/out.mp3"
	echo "$1: the MP3 that lame.exe makes directly"
}
in_guide() {
	grep -qF -- "$1" <<<"$guide" || fail "the guide does not show: $1"
}
# The guide's line for a ripper, with its placeholders filled in as the ripper fills them.
guide_line() {  # label, then %placeholder=value pairs
	local line
	line=$(grep -F -- "$1" <<<"$guide" | head -n 1 | sed 's/^ *//')
	line=$(sed 's/^ *//' <<<"${line#"$1"}")
	shift
	for pair in "$@"; do
		line=${line//"${pair%%=*}"/"${pair#*=}"}
	done
	echo "$line"
}

out=$(win "$music/out.mp3")
cd "$music"

# foobar2000: the sound on standard input, its parameters from the guide.
in_guide '-b 320'
echo '-b 320' >"$folder/kelpa.cfg"
parameters=$(guide_line 'Parameters:' %d="$out")
read -r -a words <<<"$parameters"
quiet "foobar2000's lame-kelpa.exe" wine "$folder/lame-kelpa.exe" "${words[@]}" <"$music/$track.wav"
direct - -S -b 320
same "foobar2000 (parameters: $parameters)"

# Exact Audio Copy, with lame-kelpa.exe and an options line from the guide: the tags are EAC's,
# the rest kelpa.cfg's, which lame-kelpa.exe shares.
options='-V 2 --tc "Ripped by Tom & Jerry"'
in_guide "$options"
echo "$options" >"$folder/kelpa.cfg"
line=$(guide_line '-V 2 --tt' %title%="Caf$(printf '\303\251') & Co" %artist%=Bj$(printf '\303\266')rk \
	%albumtitle%=Debut %year%=1993 %tracknr%=1 %source%="\"$wav\"" %dest%="\"$out\"")
eval "words=(-V 2 --tt $line)"
quiet "EAC's lame-kelpa.exe" wine "$folder/lame-kelpa.exe" "${words[@]}" </dev/null
tags=("${words[@]:2:${#words[@]}-4}")  # EAC's words but its -V 2 and the two names
direct "$wav" "${tags[@]}" -V 2 --tc "Ripped by Tom & Jerry"
same "Exact Audio Copy with lame-kelpa.exe ($options in kelpa.cfg)"

# Exact Audio Copy with kelpa.exe: the two names only.
in_guide '%source% %dest%'
in_guide '-V 0'
echo '-V 0' >"$folder/kelpa.cfg"
quiet "EAC's kelpa.exe" wine "$folder/kelpa.exe" "$wav" "$out" </dev/null
direct "$wav" -V 0
same "Exact Audio Copy with kelpa.exe"

# kelpa's own folder as the current one: its kelpa.cfg, trusted with cmd.exe's syntax.
echo '--tc %OS%' >"$folder/kelpa.cfg"
(cd "$folder" && quiet "kelpa.exe by bare name" wine cmd /c kelpa.exe "$wav" "$out" </dev/null)
direct "$wav" --tc Windows_NT
same "kelpa.exe by bare name in its own folder (--tc %OS%)"

# An options file that everyone may change runs nothing, and says what to do.
echo '-V 0 & echo pwned> canary' >"$folder/kelpa.cfg"
chmod o+w "$folder/kelpa.cfg"
status=0
err=$(wine "$folder/kelpa.exe" "$wav" "$out" </dev/null 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "an options file that Everyone may change: status $status"
grep -qF 'kelpa.cfg: Everyone may change it' <<<"$err" || fail "an options file that Everyone may change: $err"
[ ! -e canary ] && [ ! -e "$music/out.mp3" ] || fail "an options file that Everyone may change ran something"
echo '-V 0' >"$folder/kelpa.cfg"
chmod o-w "$folder/kelpa.cfg"
echo "an options file that Everyone may change: refused, status 2"

# A pattern reaches lame as typed, not expanded by the start-up code (which would make b.wav the
# output): whatever lame.exe makes of it, neither WAV is overwritten.
mkdir patterns
sox -n -r 44100 -c 2 -b 16 tone.wav synth 1 sine 440
for program in kelpa.exe lame.exe; do
	rm -f patterns/*
	cp tone.wav patterns/a.wav
	cp tone.wav patterns/b.wav
	(cd patterns && wine cmd /c "$(win "$folder/$program")" '*.wav' </dev/null >/dev/null 2>&1) || true
	for name in a b; do
		cmp -s tone.wav "patterns/$name.wav" || fail "$program *.wav overwrote $name.wav"
	done
	echo "$program *.wav: no WAV overwritten"
done

# The by-name set-up in a folder of its own, PATH as the guide has it: a program that runs lame.exe
# by name gets lame.cfg's options, and the foobar2000 set-up keeps working beside it. (Wine hands
# cmd.exe a quote inside its line as \": names without blanks, unquoted.)
mkdir -p "$byname"
cp "$folder/lame-kelpa.exe" "$byname/lame.exe"
echo '-b 128' >"$byname/lame.cfg"
cp "$music/$track.wav" plain.wav
quiet "lame.exe by name" wine cmd /c "set PATH=$path&& lame.exe -V 2 plain.wav out.mp3" </dev/null
direct plain.wav -b 128
same "lame.exe by name, the by-name set-up on PATH"
echo '-b 320' >"$folder/kelpa.cfg"
quiet "foobar2000 beside the by-name set-up" \
	wine cmd /c "set PATH=$path&& $(win "$folder/lame-kelpa.exe") -S --noreplaygain -V 2 - out.mp3" <"$music/$track.wav"
direct - -S -b 320
same "foobar2000 beside the by-name set-up"
